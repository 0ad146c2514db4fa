// The uninstaller's work on a scratch folder with the registry in memory:
// what it takes as this installation's own, what it keeps for the next run
// when an item fails, how it checks that a removal took effect, which
// entries it writes back, and which machine root it finds for itself.
#include "product/uninstall.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/identity.hpp"
#include "engine/shortcuts.hpp"
#include "platform/registry.hpp"
#include "platform/roots.hpp"
#include "platform/testing/registry_fake.hpp"
#include "platform/testing/scoped_for_testing.hpp"
#include "product/registration.hpp"
#include "support/env_guard.hpp"
#include "support/test_env.hpp"

namespace {

using mw::JournalEntry;
using mw::JournalEntryKind;
using mw::platform::RegValue;
using mw::product::UninstallReport;

const std::string kKeyName = "HKEY_LOCAL_MACHINE\\" + std::string(mw::uninstallKey);
const std::string kRegistrationName = "HKEY_LOCAL_MACHINE\\Software\\Meridan Works\\Arbolux 7 Path";

JournalEntry Entry(JournalEntryKind kind, std::string path, int32_t fileKind = -1,
                   bool succeeded = true) {
    JournalEntry e;
    e.kind = kind;
    e.path = std::move(path);
    e.fileKind = fileKind;
    e.succeeded = succeeded;
    return e;
}

// A registry whose deletions of a tree report success and change nothing,
// as a store busy with another writer may leave it.
class DeletionWithoutEffect : public mw::platform::Registry {
public:
    explicit DeletionWithoutEffect(mw::platform::Registry& inner) : inner_(inner) {}
    bool KeyExists(std::string_view key, std::error_code& ec) override {
        return inner_.KeyExists(key, ec);
    }
    std::error_code CreateKey(std::string_view key) override { return inner_.CreateKey(key); }
    std::optional<RegValue> GetValue(std::string_view key, std::string_view name,
                                     std::error_code& ec) override {
        return inner_.GetValue(key, name, ec);
    }
    std::error_code SetValue(std::string_view key, std::string_view name,
                             const RegValue& value) override {
        return inner_.SetValue(key, name, value);
    }
    std::error_code DeleteValue(std::string_view key, std::string_view name) override {
        return inner_.DeleteValue(key, name);
    }
    std::error_code DeleteTree(std::string_view) override { return {}; }
    std::vector<std::string> SubKeys(std::string_view key, std::error_code& ec) override {
        return inner_.SubKeys(key, ec);
    }
    std::vector<std::string> ValueNames(std::string_view key, std::error_code& ec) override {
        return inner_.ValueNames(key, ec);
    }
    std::error_code SaveKey(std::string_view key, const std::string& file) override {
        return inner_.SaveKey(key, file);
    }
    std::error_code RestoreKey(std::string_view key, const std::string& file) override {
        return inner_.RestoreKey(key, file);
    }
    std::error_code UpdateValue(std::string_view key, std::string_view name,
                                const ValueUpdate& update) override {
        return inner_.UpdateValue(key, name, update);
    }

private:
    mw::platform::Registry& inner_;
};

// An installation in a scratch machine root: its folder with the
// uninstaller and the log, a file, a Start-menu shortcut, the uninstall key
// and the program's registration. The program file itself is not there, so
// that the uninstaller undoes the registration with its own code.
class UninstallWork : public ::testing::Test {
protected:
    void SetUp() override {
        env.Set("MW_ROOT", dir.path());
        env.Set("HOME", dir / "home");
        env.Set("SUDO_UID", std::nullopt);
        env.Set("PKEXEC_UID", std::nullopt);
        mw::platform::ResetRootsForTesting();
        std::filesystem::create_directories(app);
        std::filesystem::create_directories(menu);
        mwtest::WriteFile(self, "uninstaller");
        mwtest::WriteFile(log, "log");
        mwtest::WriteFile(file, "file");
        WriteShortcut(program);
        ASSERT_FALSE(registry->CreateKey(mw::uninstallKey));
        SetUninstallString(self);
        ASSERT_FALSE(mw::product::Register(program, std::nullopt));
    }
    void TearDown() override { mw::platform::ResetRootsForTesting(); }

    void WriteShortcut(const std::string& target) {
        mwtest::WriteFile(shortcut, *mw::DesktopEntryText(target, app, "Arbolux 7.13c"));
    }
    void SetUninstallString(const std::string& value) {
        ASSERT_FALSE(
            registry->SetValue(mw::uninstallKey, "UninstallString", RegValue::String(value)));
    }
    std::optional<std::string> RegisteredProgram() {
        std::error_code ec;
        auto value = registry->GetValue(mw::makerKey, mw::installPathValue, ec);
        return value ? value->Text() : std::nullopt;
    }
    bool KeyThere() {
        std::error_code ec;
        return registry->KeyExists(mw::uninstallKey, ec);
    }

    std::list<JournalEntry> Entries() const {
        return {Entry(JournalEntryKind::CreatedFolder, app),
                Entry(JournalEntryKind::InstalledFile, self, 2),
                Entry(JournalEntryKind::InstalledFile, file, 0),
                Entry(JournalEntryKind::InstalledFile, program, 1),
                Entry(JournalEntryKind::ProgramShortcut, shortcut),
                Entry(JournalEntryKind::UninstallKey, ""),
                Entry(JournalEntryKind::ApplicationRegistration, "")};
    }
    UninstallReport CarryOut() {
        return mw::product::CarryOut(mw::product::PlanUninstall(Entries(), log, self, false));
    }

    mwtest::ScratchDir dir;
    mwtest::EnvGuard env;
    std::unique_ptr<mw::platform::Registry> registry = mw::platform::MakeFakeRegistry();
    mw::platform::ScopedForTesting<mw::platform::Registry> installed{
        &mw::platform::SetMachineRegistryForTesting, registry.get()};
    const std::string app = dir / "opt/Arbolux 7";
    const std::string menu = dir / "usr/local/share/applications/Arbolux 7";
    const std::string self = app + "/Uninstall";
    const std::string log = app + "/Uninstall.ulog";
    const std::string file = app + "/Lang.dll";
    const std::string program = app + "/Arbolux";
    const std::string shortcut = menu + "/Arbolux 7.13c.desktop";
};

// What a later installation made its own stays: the shortcut that starts its
// program, the uninstall key naming its uninstaller, the maker's value naming
// its program. What is this installation's goes, its registration too,
// although its program is gone.
TEST_F(UninstallWork, OnlyItsOwnShortcutKeyAndRegistrationGo) {
    struct Case {
        const char* name;
        bool later;                // an installation elsewhere came after this one
        bool uninstallerShortcut;  // the shortcut starts the uninstaller
    };
    for (const Case& c : {Case{"this installation's", false, false},
                          Case{"the uninstaller's shortcut", false, true},
                          Case{"a later installation elsewhere", true, false}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        std::filesystem::remove_all(dir / "opt");
        std::filesystem::remove_all(dir / "usr");
        registry = mw::platform::MakeFakeRegistry();
        mw::platform::SetMachineRegistryForTesting(registry.get());
        SetUp();
        const std::string other = dir / "elsewhere/Arbolux 7";
        if (c.later) {
            SetUninstallString(other + "/Uninstall");
            ASSERT_FALSE(mw::product::Register(other + "/Arbolux", std::nullopt));
            WriteShortcut(other + "/Arbolux");
        } else if (c.uninstallerShortcut) {
            WriteShortcut(self);
        }
        const UninstallReport report = CarryOut();
        EXPECT_TRUE(report.complete());
        EXPECT_TRUE(report.unregistered);
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_FALSE(std::filesystem::exists(self));
        EXPECT_FALSE(std::filesystem::exists(log));
        EXPECT_EQ(std::filesystem::exists(shortcut), c.later);
        EXPECT_EQ(KeyThere(), c.later);
        EXPECT_EQ(RegisteredProgram(),
                  c.later ? std::optional<std::string>(other + "/Arbolux") : std::nullopt);
        EXPECT_EQ(std::filesystem::exists(mw::AssociationPath()), c.later);
        if (c.later) {
            EXPECT_EQ(report.others,
                      (std::vector<std::string>{kRegistrationName, shortcut, kKeyName}));
        } else {
            EXPECT_EQ(report.others, std::vector<std::string>{});
        }
    }
}

// One item cannot go: the key, the log and the uninstaller stay for the next
// run, and the entries written back are what is still there.
TEST_F(UninstallWork, AFailedItemKeepsTheKeyTheLogAndItself) {
    std::filesystem::remove(file);
    std::filesystem::create_directories(file);  // a folder where the file was
    const UninstallReport report = CarryOut();
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0].first, file);
    EXPECT_EQ(report.keptForNextRun, (std::vector<std::string>{kKeyName, log, self}));
    EXPECT_TRUE(KeyThere());
    EXPECT_TRUE(std::filesystem::exists(log));
    EXPECT_TRUE(std::filesystem::exists(self));
    EXPECT_FALSE(std::filesystem::exists(shortcut));
    EXPECT_EQ(RegisteredProgram(), std::nullopt);

    using Left = std::tuple<int, int, std::string>;
    std::vector<Left> left;
    for (const JournalEntry& e : mw::product::EntriesLeft(Entries(), report))
        left.emplace_back(static_cast<int>(e.kind), e.fileKind, e.path);
    // The program, gone, stays listed: its shortcut is known by it.
    EXPECT_EQ(left,
              (std::vector<Left>{
                  {0, -1, app}, {1, 2, self}, {1, 0, file}, {1, 1, program}, {5, -1, kKeyName}}));
}

// A writing of the log that could not finish (a kill, a disk that failed
// even the removal of its new log) left that new log beside the log: the
// uninstaller's own goes before the log does, so that the folder can go too.
// A name the writer does not give, or another user's file, stays.
TEST_F(UninstallWork, WhatAnUnfinishedWritingOfTheLogLeftGoesWithTheLog) {
    const std::string own = app + "/.Uninstall.ulog.Ab12Cd";
    const std::string otherName = app + "/.Uninstall.ulog.Ab12Cd7";
    const std::string theirs = app + "/.Uninstall.ulog.Zz99Yy";
    for (const std::string& path : {own, otherName, theirs}) mwtest::WriteFile(path, "half a log");
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    }
    const UninstallReport report = CarryOut();
    EXPECT_TRUE(report.complete());
    EXPECT_FALSE(std::filesystem::exists(own));
    EXPECT_EQ(std::count(report.removed.begin(), report.removed.end(), own), 1);
    EXPECT_TRUE(std::filesystem::exists(otherName));
    EXPECT_EQ(std::filesystem::exists(theirs), root);
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_FALSE(std::filesystem::exists(self));
    EXPECT_EQ(report.notEmpty, std::vector<std::string>{app});
}

// A deletion of the key that reported success but left the key in place is
// not a removal: the key is named as failed, and the log and the uninstaller
// stay for the next run.
TEST_F(UninstallWork, AKeyStillThereAfterItsDeletionIsNotReportedRemoved) {
    DeletionWithoutEffect busy(*registry);
    const mw::platform::ScopedForTesting<mw::platform::Registry> store(
        &mw::platform::SetMachineRegistryForTesting, &busy);
    const UninstallReport report = CarryOut();
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0].first, kKeyName);
    EXPECT_EQ(std::count(report.removed.begin(), report.removed.end(), kKeyName), 0);
    EXPECT_EQ(report.keptForNextRun, (std::vector<std::string>{log, self}));
    EXPECT_TRUE(KeyThere());
    EXPECT_TRUE(std::filesystem::exists(log));
    EXPECT_TRUE(std::filesystem::exists(self));
}

TEST(UninstallEntriesLeft, WhatIsGoneOrAnotherInstallationsIsDropped) {
    const std::list<JournalEntry> entries = {
        Entry(JournalEntryKind::CreatedFolder, "/app"),
        Entry(JournalEntryKind::InstalledFile, "/app/Uninstall", 2),
        Entry(JournalEntryKind::InstalledFile, "/app/Arbolux", 1),  // gone already
        Entry(JournalEntryKind::InstalledFile, "/app/gone", 0),
        Entry(JournalEntryKind::InstalledFile, "/app/failed", 0),
        Entry(JournalEntryKind::InstalledFile, "/app/failed", 0),  // carried forward twice
        Entry(JournalEntryKind::InstalledFile, "/app/never", 0, /*succeeded=*/false),
        Entry(JournalEntryKind::InstalledFile, "/tmp/w/DSETUP.dll", 5),
        Entry(JournalEntryKind::InstalledFile, "/data/Trees.ax-lib", 3),
        Entry(JournalEntryKind::ProgramShortcut, "/menu/other.desktop"),
        Entry(JournalEntryKind::UninstallKey, ""),
        Entry(JournalEntryKind::ApplicationRegistration, ""),
        Entry(JournalEntryKind::DirectXUpdate, "DirectX"),
    };
    struct Case {
        const char* name;
        bool keyGone, unregistered;
        std::vector<std::string> paths;  // of the entries left
    };
    const Case cases[] = {
        // The program stays listed, gone or not: it names whose
        // registration to undo and whose shortcuts are this installation's.
        {"key and registration left",
         false,
         false,
         {"/app", "/app/Uninstall", "/app/Arbolux", "/app/failed", "/data/Trees.ax-lib", kKeyName,
          "HKEY_CLASSES_ROOT\\...", "DirectX"}},
        {"key and registration gone",
         true,
         true,
         {"/app", "/app/Uninstall", "/app/Arbolux", "/app/failed", "/data/Trees.ax-lib",
          "DirectX"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UninstallReport report;
        report.removed = {"/app/Arbolux", "/app/gone"};
        report.failed = {{"/app/failed", "busy"}};
        report.others = {"/menu/other.desktop"};
        if (c.keyGone) report.removed.push_back(kKeyName);
        report.unregistered = c.unregistered;
        std::vector<std::string> paths;
        for (const JournalEntry& e : mw::product::EntriesLeft(entries, report))
            paths.push_back(e.path);
        EXPECT_EQ(paths, c.paths);
    }
}

TEST(UninstallShortcuts, WhatADesktopEntryStarts) {
    const std::string program = "/opt/Meridan Works/Arbolux 7/Arbolux";
    const std::string odd = R"(/opt/a "b" $c `d` 100% e\f/Arbolux)";
    struct Case {
        const char* name;
        std::string text;
        bool ours;
    };
    const Case cases[] = {
        {"as the installer writes it", *mw::DesktopEntryText(program, "/opt", "A"), true},
        {"quotes, dollar, backquote, percent and backslash",
         *mw::DesktopEntryText(odd, "/opt", "A"), true},
        {"the registration's association", mw::product::AssociationText(program), true},
        {"Exec alone", "[Desktop Entry]\nExec=\"" + program + "\" %f\n", true},
        {"TryExec alone, CR LF lines", "[Desktop Entry]\r\nTryExec=" + program + "\r\n", true},
        {"another program", *mw::DesktopEntryText(program + "2", "/opt", "A"), false},
        {"a folder above it", *mw::DesktopEntryText("/opt/Meridan Works", "/opt", "A"), false},
        {"in another group", "[Desktop Action x]\nExec=" + program + "\n", false},
        {"a comment", "[Desktop Entry]\n#Exec=" + program + "\n", false},
        {"a localised key", "[Desktop Entry]\nExec[de]=" + program + "\n", false},
        {"nothing", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mw::product::DesktopEntryStarts(c.text, {"/x/Uninstall", program, odd}), c.ours);
    }
}

// Started without MW_ROOT, the uninstaller finds the root it was installed
// under from the stores above it.
TEST(UninstallMachineRoot, TheStoreThatNamesItElseTheDeepestStore) {
    mwtest::ScratchDir dir;
    const std::string outer = dir / "outer", inner = dir / "outer/opt/inner";
    const std::string self = inner + "/opt/Arbolux 7/Uninstall";
    std::filesystem::create_directories(std::filesystem::path(self).parent_path());
    auto store = [](const std::string& root, std::optional<std::string> uninstaller) {
        std::filesystem::create_directories(root + "/var/lib/mw");
        std::error_code ec;
        auto registry = mw::platform::OpenRegistryAt(root + "/var/lib/mw/registry.db", ec);
        ASSERT_TRUE(registry) << ec.message();
        if (uninstaller) {
            ASSERT_FALSE(registry->CreateKey(mw::uninstallKey));
            ASSERT_FALSE(registry->SetValue(mw::uninstallKey, "UninstallString",
                                            RegValue::String(*uninstaller)));
        }
    };
    EXPECT_EQ(mw::product::InstalledMachineRoot(self), "/") << "no store above it";
    store(outer, self);
    EXPECT_EQ(mw::product::InstalledMachineRoot(self), outer);
    store(inner, "/elsewhere/Uninstall");
    EXPECT_EQ(mw::product::InstalledMachineRoot(self), outer) << "the store that names it";
    store(outer, std::nullopt);
    std::error_code ec;
    auto registry = mw::platform::OpenRegistryAt(outer + "/var/lib/mw/registry.db", ec);
    ASSERT_FALSE(registry->DeleteTree(mw::uninstallKey));
    EXPECT_EQ(mw::product::InstalledMachineRoot(self), inner) << "none names it: the deepest";
    if (geteuid() == 0) {
        // A store another user could have written counts for nothing.
        ASSERT_EQ(::chmod((inner + "/var/lib/mw/registry.db").c_str(), 0666), 0);
        EXPECT_EQ(mw::product::InstalledMachineRoot(self), outer);
    }
}

}  // namespace
