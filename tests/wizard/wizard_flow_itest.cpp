// The table of wizard runs on the headless toolkit: the installer as a real
// process with MW_HEADLESS=1, the steps given as MW_UI_SCRIPT, the outcome
// read from its UI dump.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/process.hpp"
#include "wizard_cases.hpp"

namespace {

TEST(WizardFlowHeadless, TableOfKeyboardRuns) {
    if (geteuid() != 0) GTEST_SKIP() << "the installer runs as root in these tests";
    for (const mwtest::WizardCase& c : mwtest::WizardCases()) {
        SCOPED_TRACE(c.name);
        mwtest::ScratchDir dir;
        mwtest::PrepareSharedMachineRoot(dir);
        if (c.newerInstalled) mwtest::InstallNewerVersion(dir);
        std::string script;
        for (const std::string& step : c.steps) script += step + ";";
        const std::string dump = dir / "out/dump.txt";
        mw::platform::ProcessOptions options;
        options.environment = {
            "PATH=/usr/bin:/bin",          "MW_ROOT=" + dir.path(), "MW_HEADLESS=1",
            "MW_UI_DUMP=" + dump,          "MW_NO_ELEVATION=1",     "HOME=" + dir.path(),
            "LANG=" + std::string(c.lang), "MW_UI_SCRIPT=" + script};
        int code = -1;
        ASSERT_FALSE(
            mw::platform::RunProcess({mwtest::BinPath("InstallArbolux7.13c")}, code, options));
        EXPECT_EQ(code, 0);
        mwtest::ExpectWizardCase(c, mwtest::ReadFile(dump));
        mwtest::ExpectInstalled(c, dir);
    }
}

// The README's first command as a newcomer's shell runs it: a scratch root
// made as tools/run.sh makes it, no TMPDIR, no MW_* variable but MW_ROOT and
// the headless script that stands in for the display, a German locale.
// Install with the defaults (Enter only) used to fail at once with error 2
// (CreateDirectory): the fresh root had no tmp.
TEST(WizardFlowHeadless, TheReadmeRunInstallsFromAFreshScratchRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "the installer runs as root in these tests";
    const mwtest::RunScriptRoot scratchRoot;
    ASSERT_FALSE(scratchRoot.path().empty());
    const std::string& root = scratchRoot.path();
    mwtest::ScratchDir home(mwtest::ScratchPlace::OutsideMachineFolders);
    const mwtest::RunResult run = mwtest::RunProgram(
        "env",
        {"-i", "PATH=/usr/bin:/bin", "HOME=" + home.path(), "LANG=de_DE.UTF-8", "MW_ROOT=" + root,
         "MW_HEADLESS=1", "MW_UI_SCRIPT=key:Return;key:Return;key:Return;key:Return;key:Return;",
         mwtest::BinPath("InstallArbolux7.13c")});
    EXPECT_EQ(run.code, 0) << run.err;
    const std::string program = root + "/opt/Meridan Works/Arbolux 7/Arbolux";
    EXPECT_EQ(access(program.c_str(), X_OK), 0) << program;
    EXPECT_TRUE(std::filesystem::exists(root + "/opt/Meridan Works/Arbolux 7/Uninstall.ulog"));
    struct stat st;
    ASSERT_EQ(lstat((root + "/tmp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_TRUE(std::filesystem::is_empty(root + "/tmp")) << "the work folder is gone";
}

}  // namespace
