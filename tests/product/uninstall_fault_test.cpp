// Every file-system and every store operation of a whole uninstallation
// (from the recovery check and the reading of its log to the log written
// again with what is left) fails in turn, once and from there on, on a
// scratch machine with the store in memory. At every point the run reports
// nothing as removed that is still there, keeps what the next run needs
// when an item failed, leaves a whole log that lists what is left, and a
// second run without faults leaves the machine as a clean uninstallation
// does: everything of the installation gone but its data file, everything
// else as it was. No second run can follow where the uninstaller itself
// went, or where the log went and the disk failed everything after: what
// is left must then be named, and the rest be as after a clean run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/identity.hpp"
#include "engine/payload_extractor.hpp"
#include "engine/shortcuts.hpp"
#include "journal/install_log.hpp"
#include "journal/journal.hpp"
#include "platform/file_system.hpp"
#include "platform/registry.hpp"
#include "platform/roots.hpp"
#include "platform/testing/faulty_file_system.hpp"
#include "platform/testing/faulty_registry.hpp"
#include "platform/testing/registry_fake.hpp"
#include "platform/testing/scoped_for_testing.hpp"
#include "product/registration.hpp"
#include "product/uninstall.hpp"
#include "support/env_guard.hpp"
#include "support/test_env.hpp"
#include "support/tree_snapshot.hpp"

namespace {

namespace fs = std::filesystem;
using mw::JournalEntry;
using mw::JournalEntryKind;
using mw::PayloadKind;
using mw::platform::RegValue;

const std::string kKeyName = "HKEY_LOCAL_MACHINE\\" + std::string(mw::uninstallKey);

// Every key and value of a store, one line each, in order.
std::string StoreListing(mw::platform::Registry& store) {
    std::string out;
    std::error_code ec;
    auto walk = [&](auto& self, const std::string& key) -> void {
        for (const std::string& name : store.ValueNames(key, ec)) {
            const auto value = store.GetValue(key, name, ec);
            out += key + " : " + name + " =";
            if (value) {
                out += " " + std::to_string(static_cast<int>(value->type));
                for (uint8_t b : value->data) {
                    char hex[4];
                    std::snprintf(hex, sizeof hex, " %02x", b);
                    out += hex;
                }
            }
            out += "\n";
        }
        for (const std::string& sub : store.SubKeys(key, ec)) {
            const std::string path = key.empty() ? sub : key + "\\" + sub;
            out += path + "\n";
            self(self, path);
        }
    };
    walk(walk, "");
    return out;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// What one run of the uninstaller gave.
struct Outcome {
    bool refused = false;
    mw::product::UninstallPlan plan;
    mw::product::UninstallReport report;
};

enum class Layer { Files, Store };

struct Round {
    Layer layer;
    bool persistent;  // every operation from the chosen one on fails
};

std::string RoundName(const Round& round) {
    return std::string(round.layer == Layer::Files ? "Files" : "Store") +
           (round.persistent ? "FromThereOn" : "Once");
}

void PrintTo(const Round& round, std::ostream* os) {
    *os << RoundName(round);
}

// A machine before the installation holds a file of the desktop's in the
// shared menu folder, a file of another product below /opt and, in
// the store, the system's uninstall key, another product's key and a
// second value under the maker's key. The installation then adds its folders, files, shortcuts,
// data file, uninstall key and registration, and its log lists all of it. Its program file is gone,
// so that its registration is undone by the uninstaller's own code in this process, where every
// operation counts.
class UninstallFaultRound : public ::testing::TestWithParam<Round> {
protected:
    void SetUp() override {
        env.Set("MW_ROOT", root);
        env.Set("HOME", root + "/root");
        env.Set("XDG_DATA_HOME", std::nullopt);
        env.Set("SUDO_UID", std::nullopt);
        env.Set("PKEXEC_UID", std::nullopt);
        mw::platform::ResetRootsForTesting();
        // As root, a log is believed only in folders no one else may write.
        previousUmask = ::umask(022);
    }
    void TearDown() override {
        ::umask(previousUmask);
        mw::platform::ResetRootsForTesting();
    }

    // The machine before the installation, then the installation; the
    // snapshots of both.
    void LayOut() {
        fs::remove_all(root);
        for (const char* folder : {"root", "opt/Other", "usr/local/share/applications", "var/opt"})
            fs::create_directories(root + "/" + folder);
        mwtest::WriteFile(root + "/opt/Other/keep.txt", "another product's");
        mwtest::WriteFile(root + "/usr/local/share/applications/defaults.list",
                          "[Default Applications]\n");
        store = mw::platform::MakeFakeRegistry();
        // The system's list of installed programs, as every machine has it.
        ASSERT_FALSE(store->CreateKey("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
        ASSERT_FALSE(store->CreateKey("Software\\Other"));
        ASSERT_FALSE(store->SetValue("Software\\Other", "Path", RegValue::String("/opt/Other")));
        ASSERT_FALSE(store->CreateKey(mw::makerKey));
        ASSERT_FALSE(
            store->SetValue(mw::makerKey, "Arbolux 6 Path", RegValue::String("/opt/Arbolux 6")));
        before = mwtest::SnapshotTree(root);
        beforeStore = StoreListing(*store);

        entries.clear();
        Folder("opt/Meridan Works");
        Folder(kApp);
        Folder(kApp + "/Lang");
        File(kApp + "/Uninstall", PayloadKind::Uninstaller);
        File(kApp + "/Lang/Arbolux.en.dll", PayloadKind::LanguageModule);
        File(kApp + "/Lang/Arbolux.de.dll", PayloadKind::LanguageModule);
        Add(JournalEntryKind::InstalledFile, program, int32_t(PayloadKind::Program));
        Folder("var/opt/Meridan Works");
        Folder(kData);
        File(kData + "/Trees.ax-lib", PayloadKind::DataFile);
        Folder("usr/local/share/applications/Meridan Works");
        Folder(kMenu);
        Shortcut(JournalEntryKind::ProgramShortcut, "Arbolux 7.13c.desktop", program);
        Shortcut(JournalEntryKind::UninstallShortcut, "Uninstall Arbolux.desktop", self);
        ASSERT_FALSE(store->CreateKey(mw::uninstallKey));
        ASSERT_FALSE(
            store->SetValue(mw::uninstallKey, "DisplayName", RegValue::String("Arbolux 7.13c")));
        ASSERT_FALSE(store->SetValue(mw::uninstallKey, "UninstallString", RegValue::String(self)));
        Add(JournalEntryKind::UninstallKey, "");
        {
            const mw::platform::ScopedForTesting<mw::platform::Registry> usingStore(
                &mw::platform::SetMachineRegistryForTesting, store.get());
            ASSERT_FALSE(mw::product::Register(program, std::nullopt));
        }
        Add(JournalEntryKind::ApplicationRegistration, "");
        ASSERT_TRUE(mw::InstallLogFile::Write(log, "Arbolux 7.13c", root + "/" + kApp,
                                              root + "/" + kMenu, entries));
        installed = mwtest::SnapshotTree(root);
        installedStore = StoreListing(*store);
    }

    void Add(JournalEntryKind kind, const std::string& path, int32_t fileKind = -1) {
        JournalEntry e;
        e.kind = kind;
        e.path = path;
        e.fileKind = fileKind;
        e.succeeded = true;
        entries.push_back(e);
    }
    void Folder(const std::string& rel) {
        fs::create_directory(root + "/" + rel);
        Add(JournalEntryKind::CreatedFolder, root + "/" + rel);
    }
    void File(const std::string& rel, PayloadKind kind) {
        mwtest::WriteFile(root + "/" + rel, rel);
        Add(JournalEntryKind::InstalledFile, root + "/" + rel, int32_t(kind));
    }
    void Shortcut(JournalEntryKind kind, const std::string& name, const std::string& target) {
        const std::string path = root + "/" + kMenu + "/" + name;
        mwtest::WriteFile(path, *mw::DesktopEntryText(target, root + "/" + kApp, name));
        Add(kind, path);
    }

    // One run as the uninstaller makes it once it may act, on `files` and
    // `registry`.
    Outcome Uninstall(mw::platform::FileSystem& files, mw::platform::Registry& registry) {
        const mw::platform::ScopedForTesting<mw::platform::FileSystem> usingFiles(
            &mw::platform::SetFilesForTesting, &files);
        const mw::platform::ScopedForTesting<mw::platform::Registry> usingStore(
            &mw::platform::SetMachineRegistryForTesting, &registry);
        Outcome run;
        mw::InstallLogContents contents;
        std::string recovered;
        if (mw::product::PrepareUninstall(log, 1252, contents, recovered)) {
            run.refused = true;
            return run;
        }
        run.plan = mw::product::PlanUninstall(contents.entries, log, self, false);
        run.report = mw::product::Uninstall(run.plan, contents);
        return run;
    }

    // Runs with the chosen operation failing; the count of operations.
    uint64_t UninstallWithFault(uint64_t n, Outcome& run) {
        const Round round = GetParam();
        mw::platform::FaultyFileSystem files(mw::platform::Files());
        mw::platform::FaultyRegistry registry(*store);
        if (round.layer == Layer::Files)
            files.FailAt(n, EIO, round.persistent);
        else
            registry.FailAt(n, EIO, round.persistent);
        run = Uninstall(files, registry);
        return round.layer == Layer::Files ? files.Count() : registry.Count();
    }

    bool KeyThere() {
        std::error_code ec;
        return store->KeyExists(mw::uninstallKey, ec);
    }

    // The log's writer left a new log of its own beside the log.
    std::vector<std::string> Temporaries() const {
        std::vector<std::string> found;
        const std::string folder = fs::path(log).parent_path();
        if (!fs::is_directory(folder)) return found;
        for (const auto& e : fs::directory_iterator(folder))
            if (mw::InstallLogFile::IsTemporaryName(e.path().filename().string(),
                                                    mw::InstallLogFile::kFileName))
                found.push_back(e.path());
        return found;
    }

    // Items of the installation still there after `run`, but for the kept
    // data file and its folders, which no run removes.
    std::set<std::string> Left(const Outcome& run) const {
        std::set<std::string> left;
        for (const JournalEntry& e : entries)
            if (!e.path.empty() && Exists(e.path) && !Contains(run.plan.kept, e.path))
                left.insert(e.path);
        return left;
    }

    // Named in the report as not removed.
    static bool Named(const mw::product::UninstallReport& report, const std::string& item) {
        return Contains(report.notEmpty, item) ||
               std::any_of(report.failed.begin(), report.failed.end(),
                           [&](const auto& f) { return f.first == item; });
    }

    // What a run with a fault may leave, checked against the tree and the
    // store it left.
    void CheckWhatIsLeft(const Outcome& run) {
        const mw::product::UninstallReport& report = run.report;
        // Nothing named removed is still there.
        for (const std::string& item : report.removed) {
            if (item == kKeyName)
                ASSERT_FALSE(KeyThere()) << "the uninstall key is reported removed";
            else
                ASSERT_FALSE(Exists(item)) << item << " is reported removed";
        }
        if (report.unregistered) {
            std::error_code ec;
            const auto owner = store->GetValue(mw::makerKey, mw::installPathValue, ec);
            ASSERT_FALSE(owner && owner->Text() == program) << "still registered";
            ASSERT_FALSE(Exists(mw::AssociationPath()));
            ASSERT_FALSE(Exists(mw::MimePackagePath()));
        }
        if (report.complete()) return;

        const std::set<std::string> left = Left(run);
        if (!Exists(self) || !Exists(log)) {
            // No run can follow once the uninstaller is gone, nor once the
            // log went and a disk that failed every operation from there on
            // let the uninstaller neither go nor write the log again. What
            // is left is then named (or holds what is named), and no log is
            // written into the folders that stay.
            if (Exists(self)) {
                ASSERT_TRUE(GetParam().persistent) << "the log went, the uninstaller stays";
                ASSERT_TRUE(Named(report, self));
                ASSERT_TRUE(Named(report, log));
            }
            ASSERT_FALSE(Exists(log));
            for (const std::string& item : left) {
                const bool holdsNamed = std::any_of(left.begin(), left.end(), [&](const auto& in) {
                    return in.starts_with(item + "/") && Named(report, in);
                });
                ASSERT_TRUE(Named(report, item) || holdsNamed) << item << " is left unnamed";
            }
            return;
        }

        // The key, the log and the uninstaller stay while anything before
        // them failed.
        const std::set<std::string> finalItems = {kKeyName, log, self, root + "/" + kApp,
                                                  root + "/opt/Meridan Works"};
        const bool failedBefore =
            std::any_of(report.failed.begin(), report.failed.end(),
                        [&](const auto& f) { return !finalItems.count(f.first); });
        if (failedBefore) {
            ASSERT_TRUE(KeyThere());
            ASSERT_EQ(report.keptForNextRun, (std::vector<std::string>{kKeyName, log, self}));
        }
        // The log is whole and lists everything of the installation that is
        // left, and the registration while it stays.
        ASSERT_TRUE(Exists(log));
        mw::InstallLogContents contents;
        std::string recovered;
        ASSERT_FALSE(mw::product::PrepareUninstall(log, 1252, contents, recovered))
            << "the log left is not one the next run may act on";
        std::set<std::string> listed;
        bool key = false, registration = false;
        for (const JournalEntry& e : contents.entries) {
            listed.insert(e.path);
            key |= e.kind == JournalEntryKind::UninstallKey;
            registration |= e.kind == JournalEntryKind::ApplicationRegistration;
        }
        for (const std::string& item : left)
            ASSERT_TRUE(listed.count(item)) << item << " is left unlisted";
        if (KeyThere()) {
            ASSERT_TRUE(key) << "the uninstall key is left unlisted";
        }
        // The program, gone, stays listed: it names whose registration and
        // shortcuts these are.
        ASSERT_TRUE(listed.count(program)) << "the next run would not know the program";
        if (!report.unregistered) {
            ASSERT_TRUE(registration);
        }
        // Written beside the log and renamed over it: a failure that only
        // happened once leaves no half-written log beside it.
        if (!GetParam().persistent) {
            ASSERT_EQ(Temporaries(), std::vector<std::string>{});
        }
    }

    const std::string kApp = "opt/Meridan Works/Arbolux 7";
    const std::string kData = "var/opt/Meridan Works/Arbolux";
    const std::string kMenu = "usr/local/share/applications/Meridan Works/Arbolux 7";
    mwtest::ScratchDir scratch;
    mwtest::EnvGuard env;
    const std::string root = scratch / "machine";
    const std::string self = root + "/" + kApp + "/Uninstall";
    const std::string log = root + "/" + kApp + "/Uninstall.ulog";
    const std::string program = root + "/" + kApp + "/Arbolux";
    std::unique_ptr<mw::platform::Registry> store;
    std::list<JournalEntry> entries;
    mwtest::TreeSnapshot before, installed;
    std::string beforeStore, installedStore;
    mode_t previousUmask = 0;
};

TEST_P(UninstallFaultRound, EveryOperationFailedLeavesALogOfWhatIsLeftAndASecondRunFinishes) {
    // A clean run: its count of operations, and the machine it leaves,
    // which every second run must leave too.
    ASSERT_NO_FATAL_FAILURE(LayOut());
    Outcome clean;
    const uint64_t operations = UninstallWithFault(0, clean);
    ASSERT_FALSE(clean.refused);
    ASSERT_TRUE(clean.report.complete());
    const mwtest::TreeSnapshot cleaned = mwtest::SnapshotTree(root);
    mwtest::TreeSnapshot withoutData = cleaned;
    for (const std::string& rel :
         std::vector<std::string>{"var/opt/Meridan Works", kData, kData + "/Trees.ax-lib"})
        ASSERT_EQ(withoutData.erase(rel), 1u) << rel << " is not kept";
    ASSERT_EQ(mwtest::DiffTrees(before, withoutData), "");
    ASSERT_EQ(StoreListing(*store), beforeStore);
    ASSERT_GT(operations, GetParam().layer == Layer::Files ? 40u : 10u);

    int refused = 0, incomplete = 0, completed = 0, noRunFollows = 0;
    for (uint64_t n = 1; n <= operations; ++n) {
        SCOPED_TRACE((GetParam().persistent ? "from operation " : "operation ") +
                     std::to_string(n) + " of " + std::to_string(operations));
        ASSERT_NO_FATAL_FAILURE(LayOut());
        Outcome first;
        UninstallWithFault(n, first);
        if (first.refused) {
            ++refused;
            // Refused: nothing changed.
            ASSERT_EQ(mwtest::DiffTrees(installed, mwtest::SnapshotTree(root)), "");
            ASSERT_EQ(StoreListing(*store), installedStore);
        } else if (first.report.complete()) {
            ++completed;
            ASSERT_NO_FATAL_FAILURE(CheckWhatIsLeft(first));
            ASSERT_EQ(mwtest::DiffTrees(cleaned, mwtest::SnapshotTree(root)), "");
            ASSERT_EQ(StoreListing(*store), beforeStore);
            continue;
        } else {
            ++incomplete;
            ASSERT_NO_FATAL_FAILURE(CheckWhatIsLeft(first));
            if (!Exists(self) || !Exists(log)) {
                // No run can follow: but for what it named, the machine is
                // as a clean run leaves it.
                ++noRunFollows;
                mwtest::TreeSnapshot after = mwtest::SnapshotTree(root);
                for (const std::string& item : Left(first))
                    after.erase(fs::relative(item, root).string());
                ASSERT_EQ(mwtest::DiffTrees(cleaned, after), "");
                ASSERT_EQ(StoreListing(*store), beforeStore);
                continue;
            }
        }

        // The second run, without faults, finishes.
        const Outcome second = Uninstall(mw::platform::Files(), *store);
        ASSERT_FALSE(second.refused);
        ASSERT_TRUE(second.report.complete()) << second.report.failed.front().first;
        ASSERT_EQ(mwtest::DiffTrees(cleaned, mwtest::SnapshotTree(root)), "");
        ASSERT_EQ(StoreListing(*store), beforeStore);
    }
    // The store is first touched once the log is read.
    EXPECT_EQ(refused > 0, GetParam().layer == Layer::Files);
    EXPECT_GT(incomplete, 0);
    if (!GetParam().persistent) {
        EXPECT_GT(completed, 0);
    }
    if (GetParam().layer == Layer::Files) {
        EXPECT_GT(noRunFollows, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(FilesAndStore, UninstallFaultRound,
                         ::testing::Values(Round{Layer::Files, false}, Round{Layer::Files, true},
                                           Round{Layer::Store, false}, Round{Layer::Store, true}),
                         [](const ::testing::TestParamInfo<Round>& info) {
                             return RoundName(info.param);
                         });

}  // namespace
