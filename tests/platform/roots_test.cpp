// Machine root, target user and the user's folders, with the environment of
// each case set up in this process (each test runs in its own process).
#include "platform/roots.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>

#include "support/test_env.hpp"

namespace mw::platform {
namespace {

// Sets environment variables for one case and puts the old values back.
class Env {
public:
    // Saves each variable's current value before changing it, then sets it, or removes it when the
    // case gives nullopt, so one table row can describe both "set to this" and "unset".
    Env(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
        for (auto& [name, value] : vars) {
            const char* old = getenv(name);
            // An unset variable is saved as nullopt rather than as an empty string, so the
            // destructor removes it again; the cases below expect empty and unset to give
            // different results for some variables.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
        // Clears what the roots code read from the previous environment, so the next call of
        // MachineRoot, TempFolder or CurrentTargetUser reads the values just set.
        ResetRootsForTesting();
    }
    // Puts back every saved value in map order; each name has a single entry, so the order does
    // not matter.
    ~Env() {
        for (auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        // Resets again so later cases and tests do not see roots derived from this case's
        // environment.
        ResetRootsForTesting();
    }

private:
    // Keyed by variable name; nullopt marks a variable that was unset before the case.
    std::map<std::string, std::optional<std::string>> saved_;
};

// A relative value once meant "/": it stays relative now, so that every path
// made from it is refused (the programs refuse it at start).
TEST(MachineRoot, FollowsMwRootAndNeverTurnsARelativeOneIntoTheRealRoot) {
    // mwRoot is the MW_ROOT value (nullopt means unset), root the expected MachineRoot and
    // optFolder what UnderMachineRoot makes of "opt"; e.g. "/srv/stage//" loses both trailing
    // slashes and gives "/srv/stage/opt", and "stage/" stays relative as "stage".
    struct Case {
        std::optional<std::string> mwRoot;
        std::string root, optFolder;
    } cases[] = {
        {std::nullopt, "/", "/opt"},
        {"", "/", "/opt"},
        {"relative/dir", "relative/dir", "relative/dir/opt"},
        {"stage/", "stage", "stage/opt"},
        {"/srv/stage", "/srv/stage", "/srv/stage/opt"},
        {"/srv/stage//", "/srv/stage", "/srv/stage/opt"},
        {"/", "/", "/opt"},
    };
    for (const auto& c : cases) {
        // The Env lives for one iteration, so its destructor restores MW_ROOT before the next case
        // sets it.
        Env env{{"MW_ROOT", c.mwRoot}};
        SCOPED_TRACE(c.mwRoot.value_or("<unset>"));
        EXPECT_EQ(MachineRoot(), c.root);
        EXPECT_EQ(UnderMachineRoot("opt"), c.optFolder);
        // A leading slash on the argument makes no difference: both forms land below the root,
        // never at the real "/opt" unless the root is "/".
        EXPECT_EQ(UnderMachineRoot("/opt"), c.optFolder);
    }
}

// An absolute TMPDIR is taken with its trailing slash dropped; a relative or empty one falls back
// to tmp below the machine root, e.g. "tmp-relative" with MW_ROOT "/stage" gives "/stage/tmp".
TEST(TempFolder, TmpdirWhenAbsoluteElseTmpBelowMachineRoot) {
    struct Case {
        std::optional<std::string> tmpdir, mwRoot;
        std::string expected;
    } cases[] = {
        {std::nullopt, std::nullopt, "/tmp"},
        {"/var/tmp/", std::nullopt, "/var/tmp"},
        {"tmp-relative", "/stage", "/stage/tmp"},
        {"", "/stage", "/stage/tmp"},
        // Root takes no folder it cannot check.
        {"/scratch/t", "/stage", geteuid() == 0 ? "/stage/tmp" : "/scratch/t"},
    };
    for (const auto& c : cases) {
        Env env{{"TMPDIR", c.tmpdir}, {"MW_ROOT", c.mwRoot}};
        EXPECT_EQ(TempFolder(), c.expected) << c.tmpdir.value_or("<unset>");
    }
}

// A TMPDIR that another user could change would have held root's private
// work folders (the journal's backups of root's files).
TEST(TempFolder, RootTakesTmpdirOnlyWhenNoOtherUserCouldChangeIt) {
    if (geteuid() != 0) GTEST_SKIP() << "giving folders to another user needs root";
    mwtest::ScratchDir scratch;
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    // mode and owner are given to a fresh folder; taken says whether TempFolder must return it.
    // Root's 0777 folder without the sticky bit is refused while 01777 is taken, and a folder
    // owned by 65534 is refused whatever its mode.
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        bool taken;
    } cases[] = {
        {"root's", 0700, 0, true},
        {"root's, sticky and open to all", 01777, 0, true},
        {"root's, open to all", 0777, 0, false},
        {"nobody's", 0700, 65534, false},
        {"nobody's, sticky and open to all", 01777, 65534, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new folder named by its index, so an earlier case's mode or owner
        // cannot carry over.
        const std::string tmp = scratch / std::to_string(n++);
        // Made 0700 and then changed with chmod, because mkdir's mode is narrowed by the umask and
        // could not yield 0777 or 01777 directly.
        ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
        ASSERT_EQ(chmod(tmp.c_str(), c.mode), 0);
        // The group is set to the same id as the owner.
        ASSERT_EQ(chown(tmp.c_str(), c.owner, c.owner), 0);
        Env env{{"TMPDIR", tmp}, {"MW_ROOT", "/stage"}};
        EXPECT_EQ(TempFolder(), c.taken ? tmp : "/stage/tmp");
    }
    // Below a folder of nobody's, root's own folder is no safer.
    const std::string theirs = scratch / "theirs";
    // The inner tmp stays root's and 0700, as in the first case; the only difference is the owner
    // of its parent, so the refusal comes from checking the parent too.
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((theirs + "/tmp").c_str(), 0700), 0);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    // This Env is outside the loop and restores both variables when the test ends.
    Env env{{"TMPDIR", theirs + "/tmp"}, {"MW_ROOT", "/stage"}};
    EXPECT_EQ(TempFolder(), "/stage/tmp");
}

// PKEXEC_UID is taken when it is a whole decimal uid, else SUDO_UID is tried: "abc" falls through
// to 65534, "65534x" and "4294967295" alone leave root, and "0" is taken even when SUDO_UID names
// another user.
TEST(TargetUser, RootActsForTheUserWhoAskedForElevation) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    struct Case {
        std::optional<std::string> pkexec, sudo;
        uid_t uid;
        std::string home;  // empty: the home of the passwd entry
    } cases[] = {
        {"65534", std::nullopt, 65534, "/nonexistent"},
        {std::nullopt, "65534", 65534, "/nonexistent"},
        {"65534", "0", 65534, "/nonexistent"},
        {"0", "65534", 0, "/scratch/roothome"},  // root asked for itself
        {"abc", "65534", 65534, "/nonexistent"},
        {"65534x", std::nullopt, 0, "/scratch/roothome"},
        {"4294967295", std::nullopt, 0, "/scratch/roothome"},
        {"", "", 0, "/scratch/roothome"},
        {std::nullopt, std::nullopt, 0, "/scratch/roothome"},
    };
    // HOME is given with a trailing slash; root's own cases expect it trimmed, while cases
    // targeting 65534 get the passwd home "/nonexistent" instead.
    for (const auto& c : cases) {
        // HOME belongs to the process's own user (root here): it must not
        // become the home of another target user.
        Env env{{"PKEXEC_UID", c.pkexec}, {"SUDO_UID", c.sudo}, {"HOME", "/scratch/roothome/"}};
        SCOPED_TRACE(c.pkexec.value_or("-") + " / " + c.sudo.value_or("-"));
        const TargetUser& u = CurrentTargetUser();
        EXPECT_EQ(u.uid, c.uid);
        EXPECT_EQ(u.home, c.home);
        // Name and gid are checked only for the other-user cases, where the expectations are those
        // of the passwd entry for 65534.
        if (c.uid == 65534) {
            EXPECT_EQ(u.name, "nobody");
            EXPECT_EQ(u.gid, 65534u);
        }
    }
}

TEST(TargetUser, PlainUserIsItsOwnTargetAndHomeFollowsHOME) {
    // A child that drops root, as a normal user's run would be.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    // Runs in a forked child because dropping to 65534 cannot be undone; each failed check exits
    // with its own code from 10 to 13, and the parent sees any of them as a nonzero status.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group is changed first: after setuid the process would no longer be allowed to
        // change it.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        setenv("PKEXEC_UID", "0", 1);  // ignored: not root
        setenv("HOME", "/home/else/", 1);
        ResetRootsForTesting();
        const TargetUser& u = CurrentTargetUser();
        if (u.uid != 65534) _exit(11);
        if (u.home != "/home/else") _exit(12);
        // A relative HOME is not used; the home falls back to the passwd entry's "/nonexistent".
        setenv("HOME", "not/absolute", 1);
        ResetRootsForTesting();
        if (CurrentTargetUser().home != "/nonexistent") _exit(13);
        // _exit skips the exit handlers and static destructors inherited from the test process, so
        // the child does not run them.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The cases show the rules: only lines with exactly this key count, spaces around "=" and a
// trailing "#" comment are allowed, the value must be quoted and start with $HOME or "/", and the
// last valid line wins; an empty result means no value.
TEST(UserDirs, ParsedNotRunLastCountingLineWins) {
    const std::string home = "/home/ann";
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"plain", "XDG_DESKTOP_DIR=\"$HOME/Desk\"\n", "/home/ann/Desk"},
        {"absolute", "XDG_DESKTOP_DIR=\"/data/desk/\"\n", "/data/desk"},
        {"home itself", "XDG_DESKTOP_DIR=\"$HOME/\"\n", "/home/ann"},
        {"home bare", "XDG_DESKTOP_DIR=\"$HOME\"\n", "/home/ann"},
        {"last wins", "XDG_DESKTOP_DIR=\"$HOME/A\"\nXDG_DESKTOP_DIR=\"$HOME/B\"\n", "/home/ann/B"},
        {"comment and blanks",
         "# XDG_DESKTOP_DIR=\"$HOME/No\"\n\n  XDG_DESKTOP_DIR = \"$HOME/Yes\"  # note\n",
         "/home/ann/Yes"},
        {"escapes", "XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\"\"\n", "/home/ann/My \"Desk\""},
        {"crlf", "XDG_DESKTOP_DIR=\"$HOME/Win\"\r\n", "/home/ann/Win"},
        {"no newline at end", "XDG_DESKTOP_DIR=\"$HOME/End\"", "/home/ann/End"},
        {"other key only", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", ""},
        {"key prefix of another", "XDG_DESKTOP_DIRX=\"$HOME/X\"\n", ""},
        {"empty file", "", ""},
        // Hostile or malformed lines never count; an earlier good line stands.
        {"command substitution",
         "XDG_DESKTOP_DIR=\"$HOME/Ok\"\nXDG_DESKTOP_DIR=\"$(touch /tmp/pwned)\"\n", "/home/ann/Ok"},
        {"backticks", "XDG_DESKTOP_DIR=\"`id`\"\n", ""},
        {"other variable", "XDG_DESKTOP_DIR=\"$USER/x\"\n", ""},
        {"relative", "XDG_DESKTOP_DIR=\"Desktop\"\n", ""},
        {"unquoted", "XDG_DESKTOP_DIR=$HOME/Desk\n", ""},
        {"unterminated", "XDG_DESKTOP_DIR=\"$HOME/Desk\n", ""},
        {"trailing command", "XDG_DESKTOP_DIR=\"$HOME/Desk\"; rm -rf ~\n", ""},
        {"dot dot escape", "XDG_DESKTOP_DIR=\"$HOME/Ok\"\nXDG_DESKTOP_DIR=\"$HOME/../../etc\"\n",
         "/home/ann/Ok"},
        {"dot element", "XDG_DESKTOP_DIR=\"/data/./x\"\n", ""},
        {"control character", std::string("XDG_DESKTOP_DIR=\"$HOME/a\x01\"\n"), ""},
        {"export prefix", "export XDG_DESKTOP_DIR=\"$HOME/Exp\"\n", ""},
    };
    // ParseUserDir takes the text and the home as arguments, so these cases need no files or
    // environment.
    for (const auto& c : cases)
        EXPECT_EQ(ParseUserDir(c.text, "XDG_DESKTOP_DIR", home), c.expected) << c.name;
}

TEST(SpecialFolders, TableOfTheLinuxCounterparts) {
    mwtest::ScratchDir scratch(mwtest::ScratchPlace::OutsideMachineFolders);
    std::string home = scratch / "home";
    std::filesystem::create_directories(home + "/.config");
    // A documents folder outside the home that the user (this process's own)
    // owns.
    const std::string docs = scratch / "docs";
    std::filesystem::create_directories(docs);
    // The desktop is written relative to $HOME and the documents folder as an absolute path
    // outside the home.
    mwtest::WriteFile(
        home + "/.config/user-dirs.dirs",
        "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOCUMENTS_DIR=\"" + docs + "\"\n");
    // Both elevation variables are unset so this process is its own target and HOME is used;
    // XDG_DATA_HOME is unset so AppData falls back to home/.local/share.
    Env env{{"MW_ROOT", "/stage"},
            {"HOME", home},
            {"XDG_DATA_HOME", std::nullopt},
            {"PKEXEC_UID", std::nullopt},
            {"SUDO_UID", std::nullopt}};
    // csidl is the folder id and expected its path; an empty string means no counterpart, as for
    // the common documents, Windows and System ids and for the unknown ids 0, -1 and 9999.
    struct Case {
        int csidl;
        std::string expected;
    } cases[] = {
        {csidl::ProgramFiles, "/stage/opt"},
        {csidl::ProgramFilesCommon, "/stage/usr/local/lib"},
        {csidl::CommonAppData, "/stage/var/opt"},
        {csidl::AppData, home + "/.local/share"},
        {csidl::Personal, docs},
        {csidl::DesktopDirectory, home + "/Schreibtisch"},
        {csidl::CommonStartMenu, "/stage/usr/local/share"},
        {csidl::CommonPrograms, "/stage/usr/local/share/applications"},
        {csidl::StartMenu, home + "/.local/share"},
        {csidl::Programs, home + "/.local/share/applications"},
        {csidl::CommonDocuments, ""},
        {csidl::CommonDesktopDirectory, ""},
        {csidl::Windows, ""},
        {csidl::System, ""},
        {0, ""},
        {-1, ""},
        {9999, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(SpecialFolder(c.csidl), c.expected) << c.csidl;
    EXPECT_EQ(DocumentsFolder(), docs);
    // SpecialFolder only computes paths; the desktop folder named in user-dirs.dirs was never
    // created.
    EXPECT_FALSE(std::filesystem::exists(home + "/Schreibtisch")) << "folders are not created";

    // The user's own folders count as the user's, the machine's do not.
    EXPECT_TRUE(IsBelowTargetHome(home));
    // Repeated and trailing slashes are ignored, while home + "x" is a sibling folder, not one
    // below the home.
    EXPECT_TRUE(IsBelowTargetHome(home + "//x/"));
    EXPECT_FALSE(IsBelowTargetHome(home + "x"));
    // docs lies outside the home, so a path below it counts as below the user's folders but not
    // below the home.
    EXPECT_FALSE(IsBelowTargetHome(docs + "/a"));
    EXPECT_TRUE(IsBelowTargetUserFolders(docs + "/a"));
    EXPECT_FALSE(IsBelowTargetUserFolders(docs + "x"));
    EXPECT_FALSE(IsBelowTargetUserFolders("/stage/opt"));
}

TEST(SpecialFolders, DefaultsWithoutUserDirsAndDataHomeFromEnvironment) {
    mwtest::ScratchDir scratch;
    std::string home = scratch / "home";
    std::filesystem::create_directories(home);
    struct Case {
        std::optional<std::string> dataHome;
        std::string expected;
    } cases[] = {
        {std::nullopt, home + "/.local/share"},
        {"/xdg/data/", "/xdg/data"},
        {"relative/data", home + "/.local/share"},
        {"/xdg/../etc", home + "/.local/share"},
    };
    for (const auto& c : cases) {
        Env env{{"HOME", home},
                {"XDG_DATA_HOME", c.dataHome},
                {"PKEXEC_UID", std::nullopt},
                {"SUDO_UID", std::nullopt}};
        EXPECT_EQ(SpecialFolder(csidl::AppData), c.expected);
        // Without user-dirs.dirs the desktop and documents fall back to home/Desktop and
        // home/Documents.
        EXPECT_EQ(SpecialFolder(csidl::DesktopDirectory), home + "/Desktop");
        EXPECT_EQ(DocumentsFolder(), home + "/Documents");
    }
}

TEST(SpecialFolders, UserDirsThatIsALinkIsNotRead) {
    mwtest::ScratchDir scratch;
    std::string home = scratch / "home";
    std::filesystem::create_directories(home + "/.config");
    mwtest::WriteFile(scratch / "elsewhere", "XDG_DESKTOP_DIR=\"/planted\"\n");
    // The home's user-dirs.dirs is a symbolic link to a file with a valid line; the expected
    // default shows the link is not read.
    std::filesystem::create_symlink(scratch / "elsewhere", home + "/.config/user-dirs.dirs");
    Env env{{"HOME", home}, {"PKEXEC_UID", std::nullopt}, {"SUDO_UID", std::nullopt}};
    EXPECT_EQ(SpecialFolder(csidl::DesktopDirectory), home + "/Desktop");
}

TEST(SpecialFolders, ForAnotherTargetUserTheEnvironmentDoesNotCount) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // PKEXEC_UID makes 65534 the target, so root's HOME and XDG_DATA_HOME are ignored and the
    // folders come from the passwd home "/nonexistent".
    Env env{{"PKEXEC_UID", "65534"}, {"HOME", "/root"}, {"XDG_DATA_HOME", "/root/.data"}};
    EXPECT_EQ(SpecialFolder(csidl::AppData), "/nonexistent/.local/share");
    EXPECT_EQ(SpecialFolder(csidl::DesktopDirectory), "/nonexistent/Desktop");
}

// A user folder that user-dirs.dirs (a file the user writes) places outside
// the home would have made root act as the user there and take what stands
// there for the user's: the temporary folder, a machine folder, root's own.
TEST(SpecialFolders, UserFoldersOutsideTheHomeCountOnlyWhenTheUsersOwn) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act for another user";
    mwtest::ScratchDir scratch(mwtest::ScratchPlace::OutsideMachineFolders);
    // Opened to 0755 so that 65534 can enter the folders below it.
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    const std::string home = scratch / "home", stage = scratch / "stage";
    const std::string tmp = scratch / "tmp", own = scratch / "own", roots = scratch / "roots";
    for (const std::string& d : {home + "/.config", stage + "/opt", tmp, own, roots})
        std::filesystem::create_directories(d);
    // Open to all with the sticky bit, like a system temporary folder, and named as TMPDIR in each
    // case.
    ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
    // The home, its .config, own and stage/opt go to 65534; tmp, roots and stage itself stay
    // root's.
    for (const std::string& d : {home, home + "/.config", own, stage + "/opt"})
        ASSERT_EQ(chown(d.c_str(), 65534, 65534), 0);
    struct Case {
        std::string value;
        // honoured says whether the value is taken for both the desktop and the documents folder.
        bool honoured;
    } cases[] = {
        {own, true},
        {own + "/missing", false},
        {tmp, false},  // the temporary folder, though open to nobody
        {tmp + "/desk", false},
        {roots, false},           // root's
        {stage + "/opt", false},  // a system folder of the machine root, though nobody's
        {stage, false},           // holds the machine root
        {"/", false},
        {"/tmp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        mwtest::WriteFile(
            home + "/.config/user-dirs.dirs",
            "XDG_DESKTOP_DIR=\"" + c.value + "\"\nXDG_DOCUMENTS_DIR=\"" + c.value + "\"\n");
        Env env{{"TMPDIR", tmp}, {"MW_ROOT", stage}};
        // Comes after the Env is made, so the reset in Env's constructor cannot clear the target
        // user set here.
        SetTargetUserForTesting({65534, 65534, "nobody", home});
        EXPECT_EQ(SpecialFolder(csidl::DesktopDirectory), c.honoured ? c.value : home + "/Desktop");
        EXPECT_EQ(DocumentsFolder(), c.honoured ? c.value : home + "/Documents");
        // A value that is not honoured also does not make paths below it count as the user's
        // folders.
        EXPECT_EQ(IsBelowTargetUserFolders(c.value + "/x"), c.honoured);
    }
}

}  // namespace
}  // namespace mw::platform
