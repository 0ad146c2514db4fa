// The uninstaller on a scratch machine holding an installation that the
// test lays out itself: its files and folders, a shortcut, the uninstall key,
// the program's registration and the install log listing all of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/identity.hpp"
#include "app/preconditions.hpp"
#include "engine/shortcuts.hpp"
#include "journal/install_log.hpp"
#include "journal/journal.hpp"
#include "platform/file_system.hpp"
#include "platform/registry.hpp"
#include "product/registration.hpp"
#include "product_fixture.hpp"
#include "support/helper_process.hpp"
#include "support/test_env.hpp"

namespace {

using mw::JournalEntry;
using mw::JournalEntryKind;
using producttest::ScratchMachine;

const std::string kApp = "opt/Meridan Works/Arbolux 7";
const std::string kMenu = "usr/local/share/applications/Meridan Works/Arbolux 7";
const std::string kData = "var/opt/Meridan Works/Arbolux";
const std::string kTextures = "var/opt/Meridan Works/Textures/Arbolux";

class Installation {
public:
    explicit Installation(ScratchMachine& m) : m_(m) {
        before_ = m.Snapshot();
        for (const std::string& rel :
             {std::string("opt"), std::string("opt/Meridan Works"), kApp, kApp + "/Lang"})
            Folder(rel);
        File(kApp + "/Uninstall", 2, "Uninstall");
        File(kApp + "/Lang/Arbolux.en.dll", 0);
        for (const std::string& rel :
             {std::string("var/opt"), std::string("var/opt/Meridan Works"), kData})
            Folder(rel);
        File(kData + "/Trees.ax-lib", 3);
        Folder("var/opt/Meridan Works/Textures");
        Folder(kTextures);
        File(kTextures + "/Bark.jpg", 4);
        File(kApp + "/Arbolux", 1, "Arbolux");
        for (const std::string& rel :
             {std::string("usr"), std::string("usr/local"), std::string("usr/local/share"),
              std::string("usr/local/share/applications"),
              std::string("usr/local/share/applications/Meridan Works"), kMenu})
            Folder(rel);
        const std::string shortcut = m / (kMenu + "/Arbolux 7.13c.desktop");
        mwtest::WriteFile(shortcut, *mw::DesktopEntryText(program(), m / kApp, "Arbolux 7.13c"));
        Add(JournalEntryKind::ProgramShortcut, shortcut);

        if (auto store = m.Store()) {
            EXPECT_FALSE(store->CreateKey(mw::uninstallKey));
            EXPECT_FALSE(store->SetValue(mw::uninstallKey, "UninstallString",
                                         mw::platform::RegValue::String(uninstaller())));
            EXPECT_FALSE(store->SetValue(mw::uninstallKey, "DisplayName",
                                         mw::platform::RegValue::String("Arbolux 7.13c")));
            EXPECT_FALSE(
                store->SetValue(mw::uninstallKey, "MwLanguage", mw::platform::RegValue::Dword(1)));
        }
        Add(JournalEntryKind::UninstallKey, "");
        EXPECT_EQ(mwtest::RunProgram(m / (kApp + "/Arbolux"), {"/Register", "/Background"}).code,
                  246);
        Add(JournalEntryKind::ApplicationRegistration, "");
        WriteLog();
    }

    void WriteLog() {
        ::chmod(log().c_str(), 0644);
        ASSERT_TRUE(
            mw::InstallLogFile::Write(log(), "Arbolux 7.13c", m_ / kApp, m_ / kMenu, entries_));
    }
    std::string log() const { return m_ / (kApp + "/Uninstall.ulog"); }
    std::string uninstaller() const { return m_ / (kApp + "/Uninstall"); }
    std::string program() const { return m_ / (kApp + "/Arbolux"); }
    std::string shortcut() const { return m_ / (kMenu + "/Arbolux 7.13c.desktop"); }
    const mwtest::TreeSnapshot& before() const { return before_; }
    std::list<JournalEntry>& entries() { return entries_; }

    void Folder(const std::string& rel) {
        std::filesystem::create_directory(m_ / rel);
        Add(JournalEntryKind::CreatedFolder, m_ / rel);
    }
    void File(const std::string& rel, int32_t kind, const std::string& program = {}) {
        if (program.empty())
            mwtest::WriteFile(m_ / rel, rel);
        else
            m_.Install(program, rel);
        Add(JournalEntryKind::InstalledFile, m_ / rel, kind);
    }
    void Add(JournalEntryKind kind, const std::string& path, int32_t fileKind = -1) {
        JournalEntry e;
        e.kind = kind;
        e.path = path;
        e.fileKind = fileKind;
        e.succeeded = true;
        entries_.push_back(e);
    }

private:
    ScratchMachine& m_;
    mwtest::TreeSnapshot before_;
    std::list<JournalEntry> entries_;
};

mwtest::TreeSnapshot WithoutKeptData(mwtest::TreeSnapshot tree) {
    std::erase_if(tree, [](const auto& item) {
        return item.first == "var" || item.first == "var/opt" ||
               item.first == "var/opt/Meridan Works" || item.first == kData ||
               item.first == kData + "/Trees.ax-lib";
    });
    return tree;
}

TEST(Uninstaller, RemovesWhatTheLogListsAndKeepsTheDataFiles) {
    ScratchMachine m;
    Installation install(m);
    const auto r = mwtest::RunProgram(install.uninstaller(), {"--quiet"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("kept\t" + m / (kData + "/Trees.ax-lib")), std::string::npos) << r.out;
    // Only the data file and the folders holding it are left.
    const auto after = m.Snapshot();
    EXPECT_EQ(mwtest::DiffTrees(install.before(), WithoutKeptData(after)), "");
    EXPECT_EQ(mwtest::ReadFile(m / (kData + "/Trees.ax-lib")), kData + "/Trees.ax-lib");
    EXPECT_FALSE(m.KeyExists(std::string(mw::uninstallKey)));
    EXPECT_FALSE(m.KeyExists(std::string(mw::makerKey)));
}

// An update killed half-way (a module moved aside, a new one begun) left its
// journal: the uninstaller undoes it before it reads its log, says so on
// standard error, and then removes the installation whole.
TEST(Uninstaller, UndoesAnInterruptedInstallationFirst) {
    ScratchMachine m;
    // The machine's temporary folder, where the backups go, as on a machine.
    std::filesystem::create_directories(m / "tmp");
    ::chmod((m / "tmp").c_str(), 01777);
    Installation install(m);
    const std::string module = m / (kApp + "/Lang/Arbolux.en.dll");
    const std::string extra = m / (kApp + "/Lang/Arbolux.fr.dll");
    const pid_t pid = fork();
    if (pid == 0) {
        mw::InstallJournal journal("Arbolux 7", "Arbolux 7.13c");
        if (journal.KeepOnDisk(mw::platform::Files(), mw::DefaultJournalFolder())) _exit(1);
        if (!journal.RecordFile(module, 0, false)) _exit(2);
        mwtest::WriteFile(module, "new module");
        if (!journal.RecordFile(extra, 0, false)) _exit(3);
        mwtest::WriteFile(extra, "half a mod");
        raise(SIGKILL);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    ASSERT_EQ(mwtest::ReadFile(module), "new module");

    const auto r = mwtest::RunProgram(install.uninstaller(), {"--quiet"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(
        r.err.find("Uninstall: an interrupted installation of Arbolux 7.13c was rolled back\n"),
        std::string::npos)
        << r.err;
    // The module not in the log went with the rollback, so its folder could go.
    EXPECT_EQ(mwtest::DiffTrees(install.before(), WithoutKeptData(m.Snapshot())), "");
    EXPECT_FALSE(std::filesystem::exists(mw::DurableJournalPath(m / "var/lib/mw/journal")));
}

TEST(Uninstaller, RemoveDataLeavesNothingBehind) {
    ScratchMachine m;
    Installation install(m);
    const auto r = mwtest::RunProgram(install.uninstaller(), {"--quiet", "--remove-data"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(mwtest::DiffTrees(install.before(), m.Snapshot()), "");
}

TEST(Uninstaller, NeverFollowsAPlantedLinkOrDotDotAndGoesOnWithTheRest) {
    ScratchMachine m;
    Installation install(m);
    // The language folder becomes another user's link to a folder with a
    // file of the same name; the log also names a file through "..".
    std::filesystem::create_directories(m / "outside");
    mwtest::WriteFile(m / "outside/Arbolux.en.dll", "precious");
    mwtest::WriteFile(m / "outside/victim", "precious");
    std::filesystem::remove_all(m / (kApp + "/Lang"));
    std::filesystem::create_symlink(m / "outside", m / (kApp + "/Lang"));
    // Planted by someone else: a link that root itself made would be trusted.
    if (geteuid() == 0) {
        ASSERT_EQ(::lchown((m / (kApp + "/Lang")).c_str(), 65534, 65534), 0);
    }
    install.Add(JournalEntryKind::InstalledFile, m / (kApp + "/../../../outside/victim"), 0);
    install.WriteLog();

    const auto r = mwtest::RunProgram(install.uninstaller(), {"--quiet"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(mwtest::ReadFile(m / "outside/Arbolux.en.dll"), "precious");
    EXPECT_EQ(mwtest::ReadFile(m / "outside/victim"), "precious");
    EXPECT_NE(r.err.find("not removed\t" + m / (kApp + "/Lang/Arbolux.en.dll")), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("outside/victim"), std::string::npos) << r.err;
    // Everything else went all the same, but for what the next run needs:
    // the log (with what is left), the uninstall key and the uninstaller.
    EXPECT_FALSE(std::filesystem::exists(install.program()));
    EXPECT_FALSE(std::filesystem::exists(install.shortcut()));
    EXPECT_TRUE(std::filesystem::exists(install.uninstaller()));
    EXPECT_TRUE(m.KeyExists(std::string(mw::uninstallKey)));
    EXPECT_NE(r.err.find("kept for the next run\t" + install.log()), std::string::npos) << r.err;
    const mw::InstallLogContents left = mw::InstallLogFile::Read(install.log(), 1252);
    ASSERT_EQ(left.end, mw::InstallLogContents::End::EndOfFile);
    std::vector<std::string> paths;
    for (const JournalEntry& e : left.entries) paths.push_back(e.path);
    EXPECT_NE(std::find(paths.begin(), paths.end(), m / (kApp + "/Lang/Arbolux.en.dll")),
              paths.end());
    EXPECT_NE(std::find(paths.begin(), paths.end(), install.uninstaller()), paths.end());
    // What went is not listed but for the program, gone too: it names whose
    // registration and shortcuts these were.
    EXPECT_NE(std::find(paths.begin(), paths.end(), install.program()), paths.end());
    EXPECT_EQ(std::find(paths.begin(), paths.end(), m / (kTextures + "/Bark.jpg")), paths.end());
    EXPECT_EQ(std::find(paths.begin(), paths.end(), install.shortcut()), paths.end());
}

// A program that another user could have replaced is not run, and one that
// is gone cannot be: either way the uninstaller undoes the registration
// itself, with the program's own code.
TEST(Uninstaller, UndoesTheRegistrationOfAProgramItMayNotRun) {
    struct Case {
        const char* name;
        bool rootOnly;
        void (*arrange)(const std::string& program, const std::string& marker);
    };
    const Case cases[] = {
        {"writable by others", true,
         [](const std::string& program, const std::string& marker) {
             // Would leave a mark if it ran.
             std::filesystem::remove(program);
             mwtest::WriteFile(program, "#!/bin/sh\ntouch '" + marker + "'\nexit 246\n");
             ASSERT_EQ(::chmod(program.c_str(), 0757), 0);
         }},
        {"gone", false,
         [](const std::string& program, const std::string&) { std::filesystem::remove(program); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rootOnly && geteuid() != 0) continue;
        ScratchMachine m;
        Installation install(m);
        const std::string marker = m / "out/ran";
        c.arrange(install.program(), marker);
        const auto r = mwtest::RunProgram(install.uninstaller(), {"--quiet"});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_FALSE(std::filesystem::exists(marker));
        EXPECT_FALSE(m.Text(std::string(mw::makerKey), "Arbolux 7 Path"));
        EXPECT_FALSE(std::filesystem::exists(m / "usr/local/share/mime/packages"));
        EXPECT_FALSE(std::filesystem::exists(install.program()));
        EXPECT_FALSE(m.KeyExists(std::string(mw::uninstallKey)));
    }
}

TEST(Uninstaller, RefusesAndChangesNothing) {
    struct Case {
        const char* name;
        bool rootOnly;
        // Returns what must stay alive while the uninstaller runs.
        std::shared_ptr<void> (*arrange)(Installation&);
    };
    const Case cases[] = {
        {"a damaged log", false,
         [](Installation& i) -> std::shared_ptr<void> {
             ::chmod(i.log().c_str(), 0644);
             std::ofstream(i.log(), std::ios::app | std::ios::binary)
                 .write("o\0\r\0\n\0", 6);  // an entry line that does not parse
             return nullptr;
         }},
        {"a log cut short", false,
         [](Installation& i) -> std::shared_ptr<void> {
             const std::string whole = mwtest::ReadFile(i.log());
             ::chmod(i.log().c_str(), 0644);
             mwtest::WriteFile(i.log(), whole.substr(0, whole.size() - 2));
             ::chmod(i.log().c_str(), 0444);
             return nullptr;
         }},
        {"no log", false,
         [](Installation& i) -> std::shared_ptr<void> {
             std::filesystem::remove(i.log());
             return nullptr;
         }},
        {"a log another user could have written", true,
         [](Installation& i) -> std::shared_ptr<void> {
             ::chmod(i.log().c_str(), 0646);
             return nullptr;
         }},
        {"the product running", false,
         [](Installation&) -> std::shared_ptr<void> {
             auto helper = std::make_shared<mwtest::HelperProcess>(
                 std::vector<std::string>{"count", mw::InstanceCounterName("Arbolux7")});
             EXPECT_EQ(helper->ReadLine(), "counted 1");
             return helper;
         }},
        {"another installer running", false,
         [](Installation&) -> std::shared_ptr<void> {
             auto helper = std::make_shared<mwtest::HelperProcess>(
                 std::vector<std::string>{"mutex", mw::InstanceMutexName("Arbolux7")});
             EXPECT_EQ(helper->ReadLine(), "owned");
             return helper;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rootOnly && geteuid() != 0) continue;
        ScratchMachine m;
        Installation install(m);
        std::shared_ptr<void> held = c.arrange(install);
        const auto arranged = m.Snapshot();
        const auto r = mwtest::RunProgram(install.uninstaller(), {"--quiet"});
        EXPECT_EQ(r.code, 3) << r.out << r.err;
        EXPECT_NE(r.err, "");
        EXPECT_EQ(mwtest::DiffTrees(arranged, m.Snapshot()), "");
        EXPECT_TRUE(m.KeyExists(std::string(mw::uninstallKey)));
        EXPECT_TRUE(m.Text(std::string(mw::makerKey), "Arbolux 7 Path"));
    }
}

TEST(Uninstaller, AsksInBoxesAndTakesNoForAnAnswer) {
    // Without --quiet the questions are boxes: "No" to the confirmation, or
    // Retry then Cancel while the product runs, leaves everything in place.
    struct Case {
        const char* name;
        const char* answers;
        bool productRunning;
        std::vector<std::string> boxes;  // the first line of each box shown
    };
    const Case cases[] = {
        {"no to the confirmation",
         "7",
         false,
         {"Do you want to remove Arbolux 7.13c and all of its components from this computer?"}},
        {"retry, then cancel while the product runs",
         "4,2",
         true,
         {"You must close 'Arbolux 7.13c' before continuing the uninstallation.",
          "You must close 'Arbolux 7.13c' before continuing the uninstallation."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchMachine m;
        Installation install(m);
        mwtest::EnvGuard env;
        env.Set("MW_MSGBOX_ANSWERS", c.answers);
        env.Set("MW_UI_DUMP", m / "dump");
        std::unique_ptr<mwtest::HelperProcess> product;
        if (c.productRunning) {
            product = std::make_unique<mwtest::HelperProcess>(
                std::vector<std::string>{"count", mw::InstanceCounterName("Arbolux7")});
            EXPECT_EQ(product->ReadLine(), "counted 1");
        }
        const auto arranged = m.Snapshot();
        const auto r = mwtest::RunProgram(install.uninstaller(), {});
        EXPECT_EQ(r.code, 3) << r.out << r.err;
        std::vector<std::string> boxes;
        std::stringstream dump(mwtest::ReadFile(m / "dump"));
        for (std::string line; std::getline(dump, line);) {
            if (line.rfind("window\tMessageBox\tUninstall Arbolux 7.13c\t", 0) == 0)
                boxes.push_back({});
            if (line.rfind("control\tStatic\t", 0) == 0 && !boxes.empty() && boxes.back().empty()) {
                std::string text = line.substr(line.find('\t', 15) + 1);
                boxes.back() = text.substr(0, text.find("\\n"));
                boxes.back() = boxes.back().substr(0, boxes.back().find('\t'));
            }
        }
        EXPECT_EQ(boxes, c.boxes);
        std::filesystem::remove(m / "dump");
        EXPECT_EQ(mwtest::DiffTrees(arranged, m.Snapshot()), "");
    }
}

// Started as a user's shell starts a program: `env -i` with only `env`,
// optionally as another user.
mwtest::RunResult RunFromShell(const std::vector<std::string>& env,
                               const std::vector<std::string>& command, bool asNobody = false) {
    std::vector<std::string> args;
    if (asNobody) args = {"--reuid=65534", "--regid=65534", "--clear-groups", "env"};
    args.push_back("-i");
    args.insert(args.end(), env.begin(), env.end());
    args.insert(args.end(), command.begin(), command.end());
    return mwtest::RunProgram(asNobody ? "setpriv" : "env", args);
}

// A later installation elsewhere took over the uninstall key, the program's
// registration and the Start-menu shortcut: uninstalling the earlier one
// removes its own files and leaves all of these to the later one.
TEST(Uninstaller, AnInstallationMadeElsewhereAfterThisOneKeepsEverything) {
    ScratchMachine m;
    Installation install(m);
    const std::string other = m / "srv/Arbolux 7";
    const std::string otherProgram = m.Install("Arbolux", "srv/Arbolux 7/Arbolux");
    ASSERT_EQ(mwtest::RunProgram(otherProgram, {"/Register", "/Background"}).code, 246);
    if (auto store = m.Store()) {
        ASSERT_FALSE(store->SetValue(mw::uninstallKey, "UninstallString",
                                     mw::platform::RegValue::String(other + "/Uninstall")));
    }
    const std::string otherShortcut = *mw::DesktopEntryText(otherProgram, other, "Arbolux 7.13c");
    mwtest::WriteFile(install.shortcut(), otherShortcut);

    const auto r = mwtest::RunProgram(install.uninstaller(), {"--quiet"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(install.program()));
    EXPECT_FALSE(std::filesystem::exists(install.log()));
    EXPECT_EQ(mwtest::ReadFile(install.shortcut()), otherShortcut);
    EXPECT_EQ(m.Text(std::string(mw::uninstallKey), "UninstallString"), other + "/Uninstall");
    EXPECT_EQ(m.Text(std::string(mw::makerKey), "Arbolux 7 Path"), otherProgram);
    EXPECT_TRUE(std::filesystem::exists(mw::AssociationPath()))
        << "the later installation's file type stays";
    EXPECT_NE(r.out.find("another installation's\t" + install.shortcut()), std::string::npos)
        << r.out;
    // The Start-menu folder holds the later shortcut: it stays, and is no
    // reason to keep anything else.
    EXPECT_NE(r.out.find("not empty\t" + m / kMenu), std::string::npos) << r.out;
}

// What one run leaves, because an item could not go or because it was
// killed half-way, the next run finishes.
TEST(Uninstaller, ASecondRunFinishesWhatTheFirstLeft) {
    struct Case {
        const char* name;
        // Prepares the first run; gives the first run's expected exit code.
        int (*arrange)(ScratchMachine&, Installation&);
        // Undoes what made the first run fail.
        void (*repair)(ScratchMachine&);
    };
    const Case cases[] = {
        {"an item that could not go",
         [](ScratchMachine& m, Installation&) {
             const std::string file = m / (kApp + "/Lang/Arbolux.en.dll");
             std::filesystem::remove(file);
             std::filesystem::create_directories(file + "/x");
             return 1;
         },
         [](ScratchMachine& m) {
             std::filesystem::remove_all(m / (kApp + "/Lang/Arbolux.en.dll"));
         }},
        {"killed while the program undid its registration",
         [](ScratchMachine&, Installation& i) {
             // The program takes itself away and kills the uninstaller.
             std::filesystem::remove(i.program());
             mwtest::WriteFile(i.program(), "#!/bin/sh\nrm -f \"$0\"\nkill -KILL $PPID\n");
             ::chmod(i.program().c_str(), 0755);
             return -1;
         },
         nullptr},
        {"killed after the files and the key went",
         [](ScratchMachine& m, Installation& i) {
             // What a run leaves when it is killed right before the log.
             EXPECT_EQ(mwtest::RunProgram(i.program(), {"/Unregister"}).code, 246);
             for (const std::string& rel :
                  {kApp + "/Arbolux", kApp + "/Lang/Arbolux.en.dll", kTextures + "/Bark.jpg",
                   kMenu + "/Arbolux 7.13c.desktop"})
                 std::filesystem::remove(m / rel);
             if (auto store = m.Store()) {
                 EXPECT_FALSE(store->DeleteTree(mw::uninstallKey));
             }
             return 0;  // not run: the state is the killed run's
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchMachine m;
        Installation install(m);
        const int first = c.arrange(m, install);
        if (first != 0) {
            const auto r = mwtest::RunProgram(install.uninstaller(), {"--quiet"});
            EXPECT_EQ(r.code, first) << r.out << r.err;
            EXPECT_TRUE(std::filesystem::exists(install.log()));
            EXPECT_TRUE(std::filesystem::exists(install.uninstaller()));
        }
        if (c.repair) c.repair(m);
        const auto r = mwtest::RunProgram(install.uninstaller(), {"--quiet"});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ(mwtest::DiffTrees(install.before(), WithoutKeptData(m.Snapshot())), "");
        EXPECT_FALSE(m.KeyExists(std::string(mw::uninstallKey)));
        EXPECT_FALSE(m.KeyExists(std::string(mw::makerKey)));
    }
}

// Started by a user who is not root, it changes nothing: without a window
// it shows the rights message at once; in a window session it offers
// pkexec first (here one that is refused).
TEST(Uninstaller, WithoutRootsRightsItRefusesBeforeTouchingAnything) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start it as another user";
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "window session" : "terminal");
        ScratchMachine m;
        Installation install(m);
        const std::string bin = m / "out/bin", asked = m / "out/pkexec-args";
        std::filesystem::create_directories(bin);
        ::chmod(bin.c_str(), 0755);
        mwtest::WriteFile(bin + "/pkexec",
                          "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + asked + "'\nexit 126\n");
        ::chmod((bin + "/pkexec").c_str(), 0755);
        ::chmod((m / "out").c_str(), 0777);
        const auto arranged = m.Snapshot();
        std::vector<std::string> env = {"PATH=" + bin + ":/usr/bin:/bin", "LANG=C",
                                        "MW_ROOT=" + m.root(), "MW_HEADLESS=1"};
        if (window) env.push_back("DISPLAY=:99");
        const auto r = RunFromShell(env, {install.uninstaller(), "--quiet"}, /*asNobody=*/true);
        EXPECT_EQ(r.code, 3) << r.out << r.err;
        EXPECT_NE(r.err.find("administrator privileges"), std::string::npos) << r.err;
        EXPECT_EQ(std::filesystem::exists(asked), window);
        if (window) {
            EXPECT_NE(mwtest::ReadFile(asked).find(install.uninstaller()), std::string::npos);
        }
        std::filesystem::remove(asked);
        EXPECT_EQ(mwtest::DiffTrees(arranged, m.Snapshot()), "");
        EXPECT_TRUE(m.KeyExists(std::string(mw::uninstallKey)));
        EXPECT_TRUE(m.Text(std::string(mw::makerKey), "Arbolux 7 Path"));
    }
}

// Started from its menu entry, without MW_ROOT, it works on the machine root
// it was installed under and on no other.
TEST(Uninstaller, WithoutMwRootItWorksOnTheRootItWasInstalledUnder) {
    if (geteuid() != 0) GTEST_SKIP() << "root's uninstaller";
    ScratchMachine m;
    Installation install(m);
    const bool machineStore = std::filesystem::exists("/var/lib/mw/registry.db");
    const auto r = RunFromShell({"PATH=/usr/bin:/bin", "LANG=C", "HOME=" + m / "home"},
                                {install.uninstaller(), "--quiet"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(mwtest::DiffTrees(install.before(), WithoutKeptData(m.Snapshot())), "");
    EXPECT_FALSE(m.KeyExists(std::string(mw::uninstallKey)));
    EXPECT_EQ(std::filesystem::exists("/var/lib/mw/registry.db"), machineStore);
}

// An installation folder whose name ends in a blank: the uninstaller takes
// it back from the log as it was written, removes it, and leaves alone the
// folder of the same name without the blank.
TEST(Uninstaller, AFolderEndingInABlankIsTheOneRemoved) {
    for (const std::string blank : {" ", "\u00A0", "\u3000"}) {
        SCOPED_TRACE("[" + blank + "]");
        ScratchMachine m;
        const std::string app = m / ("opt/App" + blank), unrelated = m / "opt/App";
        std::filesystem::create_directories(unrelated);
        const std::string uninstaller = m.Install("Uninstall", "opt/App" + blank + "/Uninstall");
        std::list<JournalEntry> entries;
        for (const auto& [kind, path, fileKind] :
             {std::tuple{JournalEntryKind::CreatedFolder, app, -1},
              std::tuple{JournalEntryKind::InstalledFile, uninstaller, 2}}) {
            JournalEntry e;
            e.kind = kind;
            e.path = path;
            e.fileKind = fileKind;
            e.succeeded = true;
            entries.push_back(e);
        }
        ASSERT_TRUE(mw::InstallLogFile::Write(app + "/Uninstall.ulog", "Arbolux 7.13c", app,
                                              m / "menu", entries));
        const auto r = mwtest::RunProgram(uninstaller, {"--quiet"});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_FALSE(std::filesystem::exists(app));
        EXPECT_TRUE(std::filesystem::is_directory(unrelated));
    }
}

}  // namespace
