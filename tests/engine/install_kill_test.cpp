// Proof that an installation killed at any record of its journal is undone by
// the next start: a whole installation runs in a child process whose journal
// hook raises SIGKILL just before record N is written, or just after, for
// every N; then the recovery runs in another process, and the machine must
// be as before, byte for byte (tree, modes, owners, ACLs, extended
// attributes) and key for key in the store; then the next installation must
// complete. Once for a fresh machine, once for an update over an earlier
// installation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/identity.hpp"
#include "app/install_settings.hpp"
#include "app/languages.hpp"
#include "engine/install_sequence.hpp"
#include "engine/payload_source.hpp"
#include "engine/payload_test_support.hpp"
#include "journal/durable_journal.hpp"
#include "journal/journal.hpp"
#include "platform/file_system.hpp"
#include "platform/registry.hpp"
#include "platform/roots.hpp"
#include "support/env_guard.hpp"
#include "support/recording_surface.hpp"
#include "support/string_tables.hpp"
#include "support/test_env.hpp"
#include "support/tree_snapshot.hpp"

namespace {

namespace fs = std::filesystem;
using mw::PayloadKind;
using payloadtest::Raw;

const char kProgram[] =
    "#!/bin/sh\n"
    "echo registered > \"$MWTEST_REG_OUT\"\n"
    "exit 246\n";

// Every key below the root with its values, one line each, in order.
void DumpKey(mw::platform::Registry& store, const std::string& key, std::string& out) {
    std::error_code ec;
    out += "[" + key + "]\n";
    for (const std::string& name : store.ValueNames(key, ec)) {
        std::error_code valueError;
        const auto value = store.GetValue(key, name, valueError);
        out += name + "=" +
               (value ? std::to_string(static_cast<uint32_t>(value->type)) + ":" +
                            std::string(value->data.begin(), value->data.end())
                      : std::string("?")) +
               "\n";
    }
    for (const std::string& sub : store.SubKeys(key, ec)) {
        DumpKey(store, key.empty() ? sub : key + "\\" + sub, out);
    }
}

// Runs `body` in a child process; its wait status.
int InChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

class InstallKillTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.SetUserLanguage("en_US.UTF-8");
        env.Set("MW_ROOT", root);
        // The machine's own temporary folder holds the backups and the work
        // folder, as on a machine without TMPDIR.
        env.Set("TMPDIR", std::nullopt);
        env.Set("HOME", home);
        env.Set("SUDO_UID", std::nullopt);
        env.Set("PKEXEC_UID", std::nullopt);
        env.Set("XDG_DATA_HOME", std::nullopt);
        env.Set("MWTEST_REG_OUT", scratch / "registration");
        env.Set("MWTEST_DSETUP_OUT", scratch / "dsetup");
        for (const char* v :
             {"MWTEST_REG_EXIT", "MWTEST_REG_MODE", "MWTEST_LOCK", "MWTEST_DSETUP_VERSION",
              "MWTEST_DSETUP_REVISION", "MWTEST_DSETUP_RESULT", "MWTEST_DSETUP_NO_SETUP"}) {
            env.Set(v, std::nullopt);
        }
        fs::create_directories(home);
        // A machine as installed: its temporary folder, the store with the
        // system's uninstall key.
        fs::create_directories(root + "/tmp");
        fs::create_directories(root + "/var/lib/mw");
        ASSERT_EQ(chmod((root + "/tmp").c_str(), 01777), 0);
        mw::platform::ResetRootsForTesting();
        {
            std::error_code ec;
            auto store = mw::platform::OpenRegistryAt(Store(), ec);
            ASSERT_TRUE(store) << ec.message();
            ASSERT_FALSE(store->CreateKey(mw::uninstallRootKey));
        }
        mw::SelectLanguage(mw::kEnglish);
        mw::SetProductLanguage(mw::kEnglish);
    }

    void TearDown() override { mw::platform::ResetRootsForTesting(); }

    std::string Store() const { return root + "/var/lib/mw/registry.db"; }
    std::string Install() const { return root + "/opt/Meridan Works/Arbolux 7"; }

    std::vector<payloadtest::RawEntry> Payload(const std::string& version) const {
        return {
            Raw("bin\\Arbolux", "<InstallPath>", kProgram, int(PayloadKind::Program)),
            Raw("Uninstall", "<InstallPath>", "#!/bin/sh\nexit 0\n# " + version + "\n",
                int(PayloadKind::Uninstaller)),
            Raw("Arbolux.en.dll", "<InstallPath>\\Lang", "English module " + version),
            Raw("settings.dat", "<InstallPath>", "default settings " + version,
                int(PayloadKind::DataFile)),
            Raw("Trees.ax-lib", "<CommonData>\\Meridan Works\\Arbolux", "trees " + version,
                int(PayloadKind::DataFile)),
            Raw("Bark.jpg", "<CommonData>\\Meridan Works\\Textures\\Arbolux",
                std::string(3000, 'b') + version, int(PayloadKind::Texture)),
            Raw("DSETUP.dll", "<Temporary>",
                mwtest::ReadFile(mwtest::BinPath("libmwtest_dsetup.so")),
                int(PayloadKind::DirectXRedist)),
            Raw("dxupdate.cab", "<Temporary>", "cabinet", int(PayloadKind::DirectXRedist)),
        };
    }

    // One installation in a child process, killed at `killAt` (0: never).
    // Exits 0 when it installed, 1 when it did not. With `afterRegistration`
    // the records are counted from the first one written after the
    // registration run (the run comes right after the desktop entry's record).
    int Installation(const std::string& archive, uint64_t killAt, mw::RecordMoment moment,
                     bool afterRegistration = false) {
        return InChild([&] {
            std::error_code ec;
            auto store = mw::platform::OpenRegistryAt(Store(), ec);
            if (!store) return 3;
            mw::platform::SetMachineRegistryForTesting(store.get());
            mw::InstallSettings settings;
            settings.installFolder = Install();
            settings.startMenuFolder =
                root + "/usr/local/share/applications/Meridan Works/Arbolux 7";
            settings.startMenuShortcut = settings.desktopShortcut = true;
            const std::string log = Install() + "/Uninstall.ulog";
            if (fs::exists(log)) settings.journal.ReadLog(log, 1252);
            mw::PayloadSource source;
            source.OpenMemory(archive.data(), archive.size());
            mwtest::RecordingSurface surface;
            mw::JournalPlace place;
            uint64_t first = afterRegistration ? 0 : 1;
            place.hook = [&](uint64_t n, mw::RecordMoment m) {
                if (first == 0 && m == mw::RecordMoment::Before &&
                    mwtest::ReadFile(mw::DurableJournalPath(mw::DefaultJournalFolder()))
                            .find(mw::AssociationPath()) != std::string::npos)
                    first = n;
                if (first != 0 && n - first + 1 == killAt && m == moment) raise(SIGKILL);
            };
            return mw::RunInstallation(surface, settings, source, place) ? 0 : 1;
        });
    }

    // The next start's recovery, in a process of its own. Exits 0 when it
    // found a journal, believed it and put everything back, 4 when the
    // installation had been completed (only its backups were left).
    int Recovery() {
        return InChild([&] {
            std::error_code ec;
            auto store = mw::platform::OpenRegistryAt(Store(), ec);
            if (!store) return 3;
            mw::platform::SetMachineRegistryForTesting(store.get());
            const mw::RecoveryOutcome outcome = mw::RecoverInterruptedInstallation(
                mw::platform::Files(), mw::DefaultJournalFolder());
            if (!outcome.found || !outcome.believed || outcome.error) return 1;
            if (!outcome.unrestored.empty()) return 2;
            return outcome.completed ? 4 : 0;
        });
    }

    // The machine: its tree without the installer's own state folder (the
    // store's file changes with every write; its keys are compared), and the
    // store's keys and values.
    std::pair<mwtest::TreeSnapshot, std::string> Machine() {
        mwtest::TreeSnapshot tree = mwtest::SnapshotTree(root);
        std::erase_if(tree, [this](const auto& item) {
            // The real program leaves its instance counter's objects, as it
            // does on any machine.
            return item.first.starts_with("var/lib/mw/") ||
                   (realProgram && (item.first == "run" || item.first.starts_with("run/")));
        });
        std::string keys;
        std::error_code ec;
        auto store = mw::platform::OpenRegistryAt(Store(), ec);
        EXPECT_TRUE(store) << ec.message();
        if (store) DumpKey(*store, "", keys);
        return {tree, keys};
    }

    bool JournalLeft() const {
        return fs::exists(mw::DurableJournalPath(mw::DefaultJournalFolder()));
    }

    // Kills the installation of `archive` at every record, before and after
    // its write (with `afterRegistration`, at every one from the registration
    // run on), and checks each recovery and the installation after it.
    // Returns the number of records it killed at.
    uint64_t KillAtEveryRecord(const std::string& archive, bool afterRegistration = false) {
        const auto before = Machine();
        uint64_t n = 1;
        for (;; ++n) {
            bool finished = false;
            for (mw::RecordMoment moment : {mw::RecordMoment::Before, mw::RecordMoment::After}) {
                SCOPED_TRACE(std::string(moment == mw::RecordMoment::Before ? "before" : "after") +
                             " record " + std::to_string(n));
                const int status = Installation(archive, n, moment, afterRegistration);
                if (WIFEXITED(status)) {
                    // The installation has fewer records: it ran to its end.
                    EXPECT_EQ(WEXITSTATUS(status), 0);
                    EXPECT_EQ(moment, mw::RecordMoment::Before);
                    finished = true;
                    break;
                }
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
                EXPECT_TRUE(JournalLeft());
                const int recovered = Recovery();
                EXPECT_TRUE(WIFEXITED(recovered)) << recovered;
                EXPECT_FALSE(JournalLeft());
                const auto after = Machine();
                if (WEXITSTATUS(recovered) == 4) {
                    // Killed once the installation was marked complete: it
                    // stays, and of its backups and work folder nothing is
                    // left in the temporary folder.
                    ++completedKills;
                    ExpectInstalled();
                    mwtest::TreeSnapshot tmpBefore, tmpAfter;
                    for (const auto& [path, item] : before.first)
                        if (path.starts_with("tmp")) tmpBefore[path] = item;
                    for (const auto& [path, item] : after.first)
                        if (path.starts_with("tmp")) tmpAfter[path] = item;
                    EXPECT_EQ(mwtest::DiffTrees(tmpBefore, tmpAfter), "");
                } else {
                    EXPECT_EQ(WEXITSTATUS(recovered), 0);
                    EXPECT_EQ(mwtest::DiffTrees(before.first, after.first), "");
                    EXPECT_EQ(before.second, after.second);
                }
                if (::testing::Test::HasFailure()) return n;
            }
            if (finished) break;
        }
        // The run that outlived every kill point is the installation after
        // the last recovery: it completed and left no journal.
        EXPECT_FALSE(JournalLeft());
        ExpectInstalled();
        // Only the kill after the last record finds the installation complete.
        EXPECT_EQ(completedKills, 1);
        return n - 1;
    }

    void ExpectInstalled() {
        EXPECT_EQ(mwtest::ReadFile(Install() + "/Lang/Arbolux.en.dll"), "English module new");
        EXPECT_TRUE(fs::exists(Install() + "/Uninstall.ulog"));
        std::error_code ec;
        auto store = mw::platform::OpenRegistryAt(Store(), ec);
        EXPECT_TRUE(store && store->GetValue(mw::uninstallKey, "UninstallString", ec));
    }

    int completedKills = 0;
    bool realProgram = false;

    mwtest::EnvGuard env;
    mwtest::ScratchDir scratch;
    std::string root = scratch / "machine";
    std::string home = scratch / "home";
    mwtest::ScopedSourceStrings strings;
};

TEST_F(InstallKillTest, AFreshInstallationKilledAtAnyRecordIsUndoneByTheNextStart) {
    if (geteuid() != 0) GTEST_SKIP() << "the store's folder and the backups are root's";
    const std::string archive = payloadtest::Bzip2(payloadtest::RawPayload(Payload("new")));
    const uint64_t records = KillAtEveryRecord(archive);
    EXPECT_GT(records, 15u);
    std::cout << "kill points: " << 2 * records << " (" << records << " records)\n";
}

TEST_F(InstallKillTest, AnUpdateKilledAtAnyRecordLeavesTheEarlierInstallation) {
    if (geteuid() != 0) GTEST_SKIP() << "the store's folder and the backups are root's";
    // The earlier installation, and the user's changes to its data file.
    const int earlier = Installation(payloadtest::Bzip2(payloadtest::RawPayload(Payload("old"))), 0,
                                     mw::RecordMoment::Before);
    ASSERT_TRUE(WIFEXITED(earlier) && WEXITSTATUS(earlier) == 0) << earlier;
    mwtest::WriteFile(Install() + "/settings.dat", "the user's own settings");
    ASSERT_EQ(chmod((Install() + "/settings.dat").c_str(), 0640), 0);
    const std::string archive = payloadtest::Bzip2(payloadtest::RawPayload(Payload("new")));
    const uint64_t records = KillAtEveryRecord(archive);
    EXPECT_GT(records, 15u);
    EXPECT_EQ(mwtest::ReadFile(Install() + "/settings.dat"), "the user's own settings");
    std::cout << "kill points: " << 2 * records << " (" << records << " records)\n";
}

// The product's own program registers itself: a real MIME package and a
// hidden desktop entry beside the store, from which the installation then
// rebuilds the MIME database and the launchers' cache. Killed at any record
// from that run on, the installation is undone with all of them: on a fresh
// machine nothing of them is left, and over an earlier installation its
// package, its entry (edited since) and the caches are back byte for byte,
// the caches rebuilt from what was put back.
TEST_F(InstallKillTest, AKillAfterTheRegistrationRunPutsTheDesktopsFileTypesBack) {
    if (geteuid() != 0) GTEST_SKIP() << "the store's folder and the backups are root's";
    realProgram = true;
    auto entries = Payload("new");
    entries[0].content = mwtest::ReadFile(mwtest::BinPath("Arbolux"));
    const std::string archive = payloadtest::Bzip2(payloadtest::RawPayload(entries));
    const std::string share = root + "/usr/local/share";
    {
        SCOPED_TRACE("fresh machine");
        EXPECT_GT(KillAtEveryRecord(archive, true), 2u);
        // What the kills undid was there once the installation completed:
        // the product's registration and the caches rebuilt from it.
        EXPECT_NE(mwtest::ReadFile(mw::MimePackagePath()).find("application/x-arbolux-library"),
                  std::string::npos);
        EXPECT_TRUE(fs::exists(mw::AssociationPath()));
        EXPECT_TRUE(fs::exists(share + "/mime/mime.cache"));
        EXPECT_TRUE(fs::exists(share + "/mime/application/x-arbolux-library.xml"));
        EXPECT_NE(mwtest::ReadFile(share + "/applications/mimeinfo.cache").find("meridan-arbolux7"),
                  std::string::npos);
    }
    {
        SCOPED_TRACE("over an earlier installation");
        const std::string edited =
            "[Desktop Entry]\nType=Application\nName=edited by hand\nExec=true\n"
            "MimeType=application/x-arbolux-library;\nNoDisplay=true\n";
        mwtest::WriteFile(mw::AssociationPath(), edited);
        completedKills = 0;
        EXPECT_GT(KillAtEveryRecord(archive, true), 2u);
    }
}

}  // namespace
