/*
 * Checks, as root in a private folder under /tmp, three path checks: whether only root could have
 * written a file, whether only root could change a folder, and which folder above an install
 * folder another user could change. Each test walks a table of cases, gives each case its own
 * numbered subfolder of `base`, sets owners, modes, access lists and links, and compares the
 * function's answer with the expected one. `SetUp` skips unless the effective user is root and
 * makes `base`; `TearDown` removes it with everything in it.
 */
#include "platform/trusted_path.hpp"

#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/acl_handles.hpp"
#include "support/test_env.hpp"

namespace {

namespace fs = std::filesystem;

// A private folder in /tmp: the build tree may belong to another user than
// the one running the tests, and this test is about who owns the folders.
class TrustedPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only root can give files to uid 1234; a skipped test leaves `base` empty, so `TearDown`
        // has nothing to remove.
        if (geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
        // `mkdtemp` overwrites the six X characters in place, so the template must be a writable
        // array and not a string literal.
        char templ[] = "/tmp/mw-trust-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        base = templ;
    }
    void TearDown() override {
        // Empty when `SetUp` skipped or `mkdtemp` failed, since the assertion returns before
        // `base` is set.
        if (!base.empty()) fs::remove_all(base);
    }
    std::string base;
};

TEST_F(TrustedPathTest, WhoCouldHaveWrittenTheFileOrAFolderAboveIt) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> arrange;  // gets the case's folder
        std::string file;                                 // relative to it
        bool trusted;
    };
    auto file = [](const std::string& p) { mwtest::WriteFile(p, "log"); };
    const Case cases[] = {
        {"root's file in root's folders",
         [&](const std::string& d) {
             fs::create_directories(d + "/a");
             file(d + "/a/log");
         },
         "a/log", true},
        {"file of another user",
         [&](const std::string& d) {
             file(d + "/log");
             // The mode stays as written; only the owner changes, to uid 1234 and group 0, and
             // that alone must make the file untrusted.
             ASSERT_EQ(chown((d + "/log").c_str(), 1234, 0), 0);
         },
         "log", false},
        {"file writable by its group",
         [&](const std::string& d) {
             file(d + "/log");
             // Group write bit set (0664): the group could write even though the owner is root.
             ASSERT_EQ(chmod((d + "/log").c_str(), 0664), 0);
         },
         "log", false},
        {"file writable by all",
         [&](const std::string& d) {
             file(d + "/log");
             // 0646 sets the write bit for others but not for the group, so this case checks the
             // others bit on its own.
             ASSERT_EQ(chmod((d + "/log").c_str(), 0646), 0);
         },
         "log", false},
        {"file another user may write through its access list",
         [&](const std::string& d) {
             file(d + "/log");
             const mw::platform::AclHandle acl(
                 acl_from_text("u::rw-,u:1234:rw-,g::r--,m::rw-,o::r--"));
             ASSERT_TRUE(acl);
             ASSERT_EQ(acl_set_file((d + "/log").c_str(), ACL_TYPE_ACCESS, acl.get()), 0);
         },
         "log", false},
        {"folder above belongs to another user",
         [&](const std::string& d) {
             fs::create_directories(d + "/u/inner");
             file(d + "/u/inner/log");
             // Only the top folder `u` changes hands; `inner` and `log` stay root's, so the
             // refusal must come from the walk up the path.
             ASSERT_EQ(chown((d + "/u").c_str(), 1234, 1234), 0);
         },
         "u/inner/log", false},
        {"folder above writable by all",
         [&](const std::string& d) {
             fs::create_directories(d + "/w/inner");
             file(d + "/w/inner/log");
             // Without the sticky bit, anyone may rename or remove `inner` and put their own
             // folder in its place.
             ASSERT_EQ(chmod((d + "/w").c_str(), 0777), 0);
         },
         "w/inner/log", false},
        {"sticky folder holding root's folder",
         [&](const std::string& d) {
             fs::create_directories(d + "/s/inner");
             file(d + "/s/inner/log");
             // With the sticky bit (01777), only the owner of an entry may rename or remove it, so
             // root's `inner` stays root's.
             ASSERT_EQ(chmod((d + "/s").c_str(), 01777), 0);
         },
         "s/inner/log", true},
        {"sticky folder holding another user's folder",
         [&](const std::string& d) {
             fs::create_directories(d + "/s/inner");
             file(d + "/s/inner/log");
             ASSERT_EQ(chmod((d + "/s").c_str(), 01777), 0);
             // Under the sticky folder, the owner of `inner` may swap it, and here that owner is
             // uid 1234.
             ASSERT_EQ(chown((d + "/s/inner").c_str(), 1234, 1234), 0);
         },
         "s/inner/log", false},
        {"root's link to root's file",
         [&](const std::string& d) {
             fs::create_directories(d + "/real");
             file(d + "/real/log");
             // An absolute target; the link itself belongs to root because the test creates it as
             // root.
             fs::create_directory_symlink(d + "/real", d + "/link");
         },
         "link/log", true},
        {"link owned by another user",
         [&](const std::string& d) {
             fs::create_directories(d + "/real");
             file(d + "/real/log");
             fs::create_directory_symlink("real", d + "/link");
             // `lchown` changes the link itself, not the folder it points to, so only the link's
             // owner differs.
             ASSERT_EQ(lchown((d + "/link").c_str(), 1234, 1234), 0);
         },
         "link/log", false},
        {"root's link into a folder others may write",
         [&](const std::string& d) {
             fs::create_directories(d + "/open/x");
             file(d + "/open/x/log");
             ASSERT_EQ(chmod((d + "/open").c_str(), 0777), 0);
             // The link and its folder are root's, but the file it reaches sits below the 0777
             // folder `open`; the check must judge the target's path.
             fs::create_symlink(d + "/open/x/log", d + "/log");
         },
         "log", false},
        {"a folder is no log", [&](const std::string& d) { fs::create_directories(d + "/log"); },
         "log", false},
        {"nothing there", [](const std::string&) {}, "log", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One folder per case, so no case sees another's files; for example the third case uses
        // `base + "/2"`.
        std::string dir = base + "/" + std::to_string(n++);
        fs::create_directories(dir);
        c.arrange(dir);
        EXPECT_EQ(mw::platform::OnlyAdministratorCouldWrite(dir + "/" + c.file), c.trusted);
    }
    // A relative path and an empty path both give false.
    EXPECT_FALSE(mw::platform::OnlyAdministratorCouldWrite("relative/log"));
    EXPECT_FALSE(mw::platform::OnlyAdministratorCouldWrite(""));
}

TEST_F(TrustedPathTest, FoldersRootWorksInMustBeRootsAlone) {
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        bool trusted;        // as a folder root writes in
        // The value the second argument `true` should give.
        bool trustedSticky;  // when a sticky folder open to all counts
    };
    const Case cases[] = {
        {"root's folder", 0755, 0, true, true},
        {"open to all", 0777, 0, false, false},
        {"open to its group", 0775, 0, false, false},
        {"root's sticky folder open to all", 01777, 0, false, true},
        {"another user's folder", 0755, 1234, false, false},
        {"another user's sticky folder", 01777, 1234, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = base + "/" + std::to_string(n++);
        fs::create_directories(dir + "/inner");
        ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
        ASSERT_EQ(chown(dir.c_str(), c.owner, 0), 0);
        EXPECT_EQ(mw::platform::OnlyAdministratorCouldChange(dir), c.trusted);
        // With `true`, a sticky folder open to all is accepted, but per the table only when root
        // owns it.
        EXPECT_EQ(mw::platform::OnlyAdministratorCouldChange(dir, true), c.trustedSticky);
        // Whatever the folder, one below it is only as safe as the way to it.
        EXPECT_EQ(mw::platform::OnlyAdministratorCouldChange(dir + "/inner"),
                  c.owner == 0 && ((c.mode & 022) == 0 || (c.mode & 01000) != 0));
    }
    // Assumes the test machine's `/` is root's and not writable by others.
    EXPECT_TRUE(mw::platform::OnlyAdministratorCouldChange("/"));
    mwtest::WriteFile(base + "/file", "x");
    // A regular file and a missing path are both refused as folders.
    EXPECT_FALSE(mw::platform::OnlyAdministratorCouldChange(base + "/file"));
    EXPECT_FALSE(mw::platform::OnlyAdministratorCouldChange(base + "/missing"));
}

// An install folder in a folder other users may write was accepted: a user
// could swap it, and the shortcut and the uninstall entry would start the
// user's program. The folder named is the one another user could change.
TEST_F(TrustedPathTest, AnInstallFolderWhereAnotherUserCouldChangeItNamesThatFolder) {
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        bool refused;  // an install folder below it, existing or to be made
    };
    const Case cases[] = {
        {"root's folder", 0755, 0, false},
        {"open to all", 0777, 0, true},
        {"open to its group", 0775, 0, true},
        {"root's sticky folder open to all", 01777, 0, true},
        {"another user's folder", 0755, 1234, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = base + "/" + std::to_string(n++);
        fs::create_directories(dir);
        ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
        ASSERT_EQ(chown(dir.c_str(), c.owner, 0), 0);
        // The function returns the folder another user could change, or an empty string if there
        // is none; for example, case "open to all" expects `base + "/1"`.
        const std::string expected = c.refused ? dir : "";
        // Neither `Arbolux 7` nor `a/b` exists, so the check must walk up to the first existing
        // folder and judge from there.
        EXPECT_EQ(mw::platform::FolderOthersCouldChange(dir + "/Arbolux 7"), expected) << "to make";
        EXPECT_EQ(mw::platform::FolderOthersCouldChange(dir + "/a/b/Arbolux 7"), expected);
        fs::create_directories(dir + "/App");
        // `App` is root's with mode 0755; what decides the next check is whether `dir` can let
        // someone swap it.
        ASSERT_EQ(chmod((dir + "/App").c_str(), 0755), 0);
        // Root's own folder in a sticky one stays root's: nobody can swap it.
        EXPECT_EQ(mw::platform::FolderOthersCouldChange(dir + "/App/Arbolux 7"),
                  c.refused && (c.mode & 01000) == 0 ? dir : "")
            << "below a folder of root's";
    }
    // The temporary folder itself: anybody could make the name first.
    EXPECT_EQ(mw::platform::FolderOthersCouldChange("/tmp/mw-no-such-folder/Arbolux 7"), "/tmp");
    // The user's own folder below a sticky one is the user's to swap.
    const std::string theirs = base + "/theirs";
    fs::create_directories(theirs + "/App");
    // `theirs` belongs to uid 1234 while `App` stays root's, yet the owner of `theirs` could
    // rename `App`, so `theirs` is named.
    ASSERT_EQ(chown(theirs.c_str(), 1234, 1234), 0);
    EXPECT_EQ(mw::platform::FolderOthersCouldChange(theirs + "/App"), theirs);
    // Expects the machine's own `/opt` to be root's and closed to others.
    EXPECT_EQ(mw::platform::FolderOthersCouldChange("/opt/Meridan Works/Arbolux 7"), "");
    // A relative path is refused by returning the path itself as the folder named.
    EXPECT_EQ(mw::platform::FolderOthersCouldChange("relative"), "relative");
}

}  // namespace
