// Proof that a rolled-back installation loses nothing: the install sequence's
// file phase, with a small payload, over a tree that holds an earlier
// installation's read-only files, a user's data file and a file of another
// user, is failed at every file-system operation in turn, once and for good,
// and after RollBack the tree must be exactly as before.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/install_settings.hpp"
#include "engine/install_plan.hpp"
#include "engine/install_sequence.hpp"
#include "engine/payload_source.hpp"
#include "engine/payload_writer.hpp"
#include "journal/journal.hpp"
#include "journal_fixture.hpp"
#include "platform/file_system.hpp"
#include "platform/roots.hpp"
#include "platform/testing/faulty_file_system.hpp"
#include "platform/testing/scoped_for_testing.hpp"
#include "support/env_guard.hpp"
#include "support/recording_surface.hpp"
#include "support/string_tables.hpp"
#include "support/tree_snapshot.hpp"

namespace {

namespace fs = std::filesystem;

class RollbackProofTest : public mwtest::JournalFixture {
protected:
    void SetUp() override {
        JournalFixture::SetUp();
        // The shared data folder lies in the scratch machine too.
        env.Set("MW_ROOT", root);
        env.Set("HOME", scratch / "home");
        env.Set("SUDO_UID", std::nullopt);
        env.Set("PKEXEC_UID", std::nullopt);
        mw::platform::ResetRootsForTesting();
        install = root + "/opt/Meridan Works/Arbolux 7";
        settings.installFolder = install;
        // The earlier installation: a read-only program with an ACL and an
        // extended attribute, the user's data file, a language module that
        // belongs to another user, a folder that stays empty.
        fs::create_directories(install + "/Lang");
        mwtest::WriteFile(install + "/Arbolux", "earlier program");
        ASSERT_EQ(chmod((install + "/Arbolux").c_str(), 0555), 0);
        ASSERT_EQ(setxattr((install + "/Arbolux").c_str(), "user.mw", "1", 1, 0), 0);
        mwtest::WriteFile(install + "/settings.dat", "the user's own settings");
        ASSERT_EQ(chmod((install + "/settings.dat").c_str(), 0640), 0);
        mwtest::WriteFile(install + "/Lang/fr.dll", "earlier French");
        ASSERT_EQ(chown((install + "/Lang/fr.dll").c_str(), 1234, 1234), 0);
        fs::create_directories(root + "/opt/Meridan Works/empty");
        // The machine's temporary folder, as every system has one: the
        // backups go there.
        fs::create_directories(root + "/tmp");
        fs::permissions(root + "/tmp", fs::perms::all | fs::perms::sticky_bit);

        std::vector<mw::PayloadInput> inputs = {
            {1, "<InstallPath>", "bin\\Arbolux", Source("program", "new program")},
            {2, "<InstallPath>", "Uninstall", Source("uninstall", "new uninstaller")},
            {0, "<InstallPath>\\Lang", "fr.dll", Source("fr", "nouveau module")},
            {3, "<InstallPath>", "settings.dat", Source("settings", "default settings")},
            {3, "<InstallPath>\\Data", "new.dat", Source("new", "fresh data file")},
            {3, "<CommonData>\\Meridan Works\\Arbolux", "shared.dat", Source("shared", "shared")},
            {4, "<InstallPath>\\Textures\\Wood", "oak.png", Source("oak", std::string(5000, 'o'))},
        };
        std::ostringstream out;
        mw::WritePayload(inputs, out);
        payload = out.str();
        before = mwtest::SnapshotTree(root);
    }

    std::string Source(const std::string& name, const std::string& content) {
        std::string path = scratch / ("src-" + name);
        mwtest::WriteFile(path, content);
        return path;
    }

    // The install sequence's file phase, as the installation runs it.
    bool Extract() {
        mw::PayloadSource source;
        source.OpenMemory(payload.data(), payload.size());
        mwtest::RecordingSurface surface;
        mw::InstallPlan plan = mw::PlanInstallation(settings);
        mw::TemporaryFiles work(settings.tempFolder);
        return mw::InstallFiles(surface, settings, source, plan, work, mw::platform::Files());
    }

    // One installation with `faults` in place of the file system: failed, it
    // is rolled back at once; completed, it is rolled back afterwards.
    void InstallAndRollBack(mw::platform::FaultyFileSystem& faults, bool healBeforeRollBack) {
        mw::platform::ScopedForTesting files(mw::platform::SetFilesForTesting, &faults);
        bool extracted = Extract();
        if (healBeforeRollBack) faults.ClearFault();
        (void)extracted;
        settings.journal.RollBack();
    }

    mwtest::EnvGuard env;
    mwtest::ScopedSourceStrings strings;
    mw::InstallSettings settings;
    std::string install;
    std::string payload;
    mwtest::TreeSnapshot before;
};

TEST_F(RollbackProofTest, EveryFailingOperationIsRolledBackCompletely) {
    if (geteuid() != 0) GTEST_SKIP() << "the tree holds a file of another user: needs root";
    for (bool twoDevices : {false, true}) {
        SCOPED_TRACE(twoDevices ? "temporary folder on another file system" : "one file system");
        mwtest::TwoDevices devices(mw::platform::Files(), tmp, twoDevices);
        mw::platform::FaultyFileSystem faults(devices);

        // Unfailed, the installation writes everything; counted, it tells
        // how many operations there are to fail.
        uint64_t operations = 0;
        {
            mw::platform::ScopedForTesting files(mw::platform::SetFilesForTesting, &faults);
            ASSERT_TRUE(Extract());
            operations = faults.Count();
        }
        EXPECT_EQ(mwtest::ReadFile(install + "/Arbolux"), "new program");
        EXPECT_EQ(mwtest::ReadFile(install + "/settings.dat"), "the user's own settings");
        EXPECT_EQ(mwtest::ReadFile(root + "/var/opt/Meridan Works/Arbolux/shared.dat"), "shared");
        settings.journal.RollBack();
        ASSERT_EQ(mwtest::DiffTrees(before, mwtest::SnapshotTree(root)), "");
        ASSERT_EQ(TempItems(), 0u);
        ASSERT_GT(operations, 30u);

        std::set<std::string> failed;
        for (bool persistent : {false, true}) {
            for (uint64_t n = 1; n <= operations; ++n) {
                faults.ResetCount();
                faults.FailAt(n, ENOSPC, persistent);
                InstallAndRollBack(faults, true);
                failed.insert(faults.LastFailed());
                ASSERT_EQ(mwtest::DiffTrees(before, mwtest::SnapshotTree(root)), "")
                    << (persistent ? "from " : "only ") << "operation " << n << " ("
                    << faults.LastFailed() << ") failing";
                ASSERT_EQ(TempItems(), 0u)
                    << "operation " << n << " (" << faults.LastFailed() << ")\n"
                    << ListTemp();
                ASSERT_TRUE(settings.journal.CurrentEntries().empty());
            }
        }
        // Granting the data files to all users is one of the operations.
        EXPECT_TRUE(failed.count("GrantAccess")) << "GrantAccess was never failed";
    }
}

}  // namespace
