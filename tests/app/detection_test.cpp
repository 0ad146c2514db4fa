/*
 * Tests how an earlier installation is detected: the registry value naming the installed program,
 * the three places searched for its uninstall log, and how the installed file version decides the
 * previous-install state and whether the log's folders and entries are carried forward. Each test
 * gets a fresh private folder under /tmp and a fake machine registry installed through
 * SetMachineRegistryForTesting. The cached program path is forgotten before each case, since
 * InstalledProgramPath keeps its first answer for the whole process. Fixture helpers build the
 * program with an optional version resource and register it and an uninstaller, and LogText writes
 * a UTF-16 log.
 */
#include "app/detection.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/identity.hpp"
#include "app/install_settings.hpp"
#include "platform/registry.hpp"
#include "platform/resource_writer.hpp"
#include "platform/resources.hpp"
#include "platform/testing/registry_fake.hpp"
#include "platform/version_resource.hpp"
#include "support/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using mw::PreviousInstallState;
using mw::platform::RegValue;

// A log that names two folders and one installed file.
std::string LogText(const std::string& installFolder, const std::string& menuFolder) {
    // The log is written as UTF-16 little-endian: each character is widened to one code unit, then
    // stored as bytes behind a byte order mark.
    std::u16string text;
    for (char c :
         "// Uninstall Log File v1\r\n// w\r\n// Install Arbolux 7.13b\r\n// Install Path : " +
             installFolder + "\r\n// Shortcut Path : " + menuFolder +
             "\r\n// --\r\n0000:0103:1 -- " + installFolder + "/settings.dat\r\n") {
        // Going through unsigned char first keeps a byte above 0x7F from sign-extending into a
        // huge char16_t, so 0xE9 becomes unit 0x00E9.
        text += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
    // FF FE is the little-endian byte order mark; each unit follows low byte first, so 'A'
    // (0x0041) is written as 41 00.
    std::string bytes = "\xFF\xFE";
    for (char16_t u : text) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    return bytes;
}

// The folders live in a private folder of /tmp: whether a log is believed
// depends on who owns every folder above it, and the build tree may belong to
// another user than the one running the tests.
class DetectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700; if it fails,
        // the ASSERT ends SetUp and base stays empty.
        char templ[] = "/tmp/mw-detect-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        base = templ;
        registry = mw::platform::MakeFakeRegistry();
        // Every registry read in detection now goes to this fake. TearDown unhooks it before the
        // fixture destroys the unique_ptr, so no dangling pointer is left installed.
        mw::platform::SetMachineRegistryForTesting(registry.get());
        // Without this, a path cached by an earlier test in the same process would answer instead
        // of this test's registry.
        mw::ForgetInstalledProgramPathForTesting();
        program = base + "/opt/Meridan Works/Arbolux 7/Arbolux";
        installer = base + "/media/InstallArbolux7.13c";
        fs::create_directories(fs::path(program).parent_path());
        fs::create_directories(fs::path(installer).parent_path());
        // The installer file must exist, because its folder is one of the places FindInstallLog
        // searches for a log.
        mwtest::WriteFile(installer, "installer");
    }
    void TearDown() override {
        mw::platform::SetMachineRegistryForTesting(nullptr);
        mw::ForgetInstalledProgramPathForTesting();
        // The guard keeps remove_all from running on an empty path when mkdtemp failed.
        if (!base.empty()) fs::remove_all(base);
    }

    // The installed program: an ELF carrying our resource bundle with a
    // version resource of the given file version (none: no bundle at all).
    void MakeProgram(std::optional<uint64_t> version) {
        // A real ELF helper is copied so that WriteResources has an executable to add a bundle to.
        // overwrite_existing is needed because loops call this again on the same path.
        fs::copy_file(mwtest::BinPath("mwtest_helper"), program,
                      fs::copy_options::overwrite_existing);
        // With no version, the plain helper is left without any resource bundle, which the tests
        // treat like a same-version install.
        if (!version) return;
        mw::platform::VersionDescription d;
        // The 64-bit version is split into halves: 0x0007000D00030000 gives MS 0x0007000D (7.13)
        // and LS 0x00030000 (3.0), read as 7.13.3.0.
        d.fixed->fileVersionMS = static_cast<uint32_t>(*version >> 32);
        d.fixed->fileVersionLS = static_cast<uint32_t>(*version);
        // The table key is the hex of the single translation pair set below: 0x0400 and 1200,
        // which is 0x04b0.
        d.stringTables = {{"040004b0", {{"ProductName", "Arbolux"}, {"ProductVersion", "7.x"}}}};
        d.translations = {{0x0400, 1200}};
        mw::platform::ResourceMap resources;
        resources[{mw::platform::rt::Version, 1, 0x0400}] = mw::platform::BuildVersionResource(d);
        // WriteResources, like the registry calls, returns something false on success. A failed
        // ASSERT here only leaves this helper, not the calling test.
        ASSERT_FALSE(mw::platform::WriteResources(program, resources));
    }

    void RegisterProgram(const std::string& path) {
        ASSERT_FALSE(registry->CreateKey(mw::makerKey));
        ASSERT_FALSE(
            registry->SetValue(mw::makerKey, mw::installPathValue, RegValue::String(path)));
    }

    void RegisterUninstaller(const std::string& value) {
        ASSERT_FALSE(registry->CreateKey(mw::uninstallKey));
        ASSERT_FALSE(
            registry->SetValue(mw::uninstallKey, "UninstallString", RegValue::String(value)));
    }

    std::string base, program, installer;
    std::unique_ptr<mw::platform::Registry> registry;
};

TEST_F(DetectionTest, InstalledProgramPathNeedsAReadableValueNamingAnExistingFile) {
    struct Case {
        const char* name;
        std::optional<RegValue> value;
        bool fileExists;
        bool found;
    };
    // The lambda drops the last two bytes of the UTF-16 data, which the case name shows is the
    // terminating zero unit.
    auto utf16 = [](const std::string& s, bool zero) {
        RegValue v = RegValue::String(s);
        if (!zero) v.data.resize(v.data.size() - 2);
        return v;
    };
    // An ExpandSz value is accepted as it stands. Three bytes ('/', 0, 0) is not a whole number of
    // UTF-16 units, and empty text counts as no path.
    const Case cases[] = {
        {"string value", RegValue::String(program), true, true},
        {"expandable string, not expanded",
         RegValue::String(program, mw::platform::RegType::ExpandSz), true, true},
        {"file gone", RegValue::String(program), false, false},
        {"no value", std::nullopt, true, false},
        {"a number", RegValue::Dword(7), true, false},
        {"no terminating zero", utf16(program, false), true, false},
        {"odd size", RegValue{mw::platform::RegType::Sz, {'/', 0, 0}}, true, false},
        {"empty text", RegValue::String(""), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mw::ForgetInstalledProgramPathForTesting();
        // CreateKey must also succeed when the key already exists, since every case repeats it.
        // DeleteValue is unchecked because the value is absent in the first case.
        ASSERT_FALSE(registry->CreateKey(mw::makerKey));
        registry->DeleteValue(mw::makerKey, mw::installPathValue);
        if (c.value) {
            ASSERT_FALSE(registry->SetValue(mw::makerKey, mw::installPathValue, *c.value));
        }
        // The file is removed and rewritten in each case, so "file gone" really has none.
        fs::remove(program);
        if (c.fileExists) mwtest::WriteFile(program, "x");
        // An empty string is how InstalledProgramPath reports that nothing was found.
        EXPECT_EQ(mw::InstalledProgramPath(), c.found ? program : "");
    }
}

// The status check follows links: a link to the program counts as the
// program, a dangling one as no earlier installation.
TEST_F(DetectionTest, InstalledProgramPathFollowsALink) {
    const std::string link = program + ".link";
    ASSERT_FALSE(registry->CreateKey(mw::makerKey));
    ASSERT_FALSE(registry->SetValue(mw::makerKey, mw::installPathValue, RegValue::String(link)));
    // The link is made before its target exists. The loop then creates and removes the program
    // under it.
    fs::create_symlink(program, link);
    for (bool targetExists : {true, false}) {
        SCOPED_TRACE(targetExists ? "link to the program" : "dangling link");
        mw::ForgetInstalledProgramPathForTesting();
        fs::remove(program);
        if (targetExists) mwtest::WriteFile(program, "x");
        // The answer is the link path itself, not the path it points to.
        EXPECT_EQ(mw::InstalledProgramPath(), targetExists ? link : "");
    }
    // The last pass of the loop left the link dangling, so full detection must report no earlier
    // installation.
    mw::InstallSettings settings;
    mw::DetectPreviousInstallation(settings, 1252);
    EXPECT_EQ(settings.previousState, mw::PreviousInstallState::None);
}

// Once found, the path is kept even after both the registry key and the file are gone.
TEST_F(DetectionTest, InstalledProgramPathIsKeptForTheWholeProcess) {
    mwtest::WriteFile(program, "x");
    RegisterProgram(program);
    EXPECT_EQ(mw::InstalledProgramPath(), program);
    ASSERT_FALSE(registry->DeleteTree(mw::makerKey));
    fs::remove(program);
    EXPECT_EQ(mw::InstalledProgramPath(), program);
}

TEST_F(DetectionTest, TheLogIsLookedForInThreePlaces) {
    const std::string uninstallerDir = base + "/un";
    fs::create_directories(uninstallerDir);
    const std::string beside1 = uninstallerDir + "/Uninstall.ulog";
    const std::string beside2 = base + "/media/Uninstall.ulog";
    const std::string beside3 = fs::path(program).parent_path().string() + "/Uninstall.ulog";
    mwtest::WriteFile(program, "x");
    RegisterProgram(program);
    // Only the folder of UninstallString matters for the log search; the uninstaller file itself
    // is never created.
    RegisterUninstaller(uninstallerDir + "/Uninstall");

    struct Case {
        const char* name;
        bool at1, at2, at3;
        std::string expected;
    };
    const Case cases[] = {
        {"beside the uninstaller first", true, true, true, beside1},
        {"beside this installer when the uninstaller's folder has none", false, true, true,
         beside2},
        {"beside the installed program last", false, false, true, beside3},
        {"none", false, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes or removes all three logs, so files from the previous case cannot
        // decide the result.
        for (auto [at, path] : {std::pair{c.at1, beside1}, {c.at2, beside2}, {c.at3, beside3}}) {
            fs::remove(path);
            if (at) mwtest::WriteFile(path, "log");
        }
        // The installer's path is passed because its folder, here base/media, is the second place
        // searched.
        EXPECT_EQ(mw::FindInstallLog(installer), c.expected);
    }
}

// The value of UninstallString is a path as it stands: quotes are not taken
// off, so a quoted value leads nowhere and the next place is tried.
TEST_F(DetectionTest, UninstallStringIsTakenUnchanged) {
    fs::create_directories(base + "/un");
    mwtest::WriteFile(base + "/un/Uninstall.ulog", "log");
    mwtest::WriteFile(base + "/media/Uninstall.ulog", "log");
    // The quoted path's folder does not exist, so the search moves on to the installer's folder.
    RegisterUninstaller("\"" + base + "/un/Uninstall\"");
    EXPECT_EQ(mw::FindInstallLog(installer), base + "/media/Uninstall.ulog");
}

// An elevated installer does not believe a log that someone else could have
// planted or changed: it goes on with the next place.
TEST_F(DetectionTest, APlantedLogIsPassedOver) {
    // Giving a file to another uid requires root, so the test is skipped otherwise.
    if (geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
    fs::create_directories(base + "/un");
    mwtest::WriteFile(program, "x");
    RegisterProgram(program);
    RegisterUninstaller(base + "/un/Uninstall");
    const std::string planted = base + "/un/Uninstall.ulog";
    const std::string good = fs::path(program).parent_path().string() + "/Uninstall.ulog";
    mwtest::WriteFile(planted, "planted");
    mwtest::WriteFile(good, "good");

    // The planted log is given to a non-root uid, so the search must fall through to the program's
    // folder.
    ASSERT_EQ(chown(planted.c_str(), 1234, 1234), 0);
    EXPECT_EQ(mw::FindInstallLog(installer), good) << "the file belongs to another user";
    ASSERT_EQ(chown(planted.c_str(), 0, 0), 0);
    // A folder writable by everyone makes even a root-owned log in it untrusted. Once it is back
    // to 0755, the same log is accepted and found first again.
    ASSERT_EQ(chmod((base + "/un").c_str(), 0777), 0);
    EXPECT_EQ(mw::FindInstallLog(installer), good) << "its folder is open to all";
    ASSERT_EQ(chmod((base + "/un").c_str(), 0755), 0);
    EXPECT_EQ(mw::FindInstallLog(installer), planted);
}

TEST_F(DetectionTest, StatesByInstalledVersion) {
    const std::string earlierInstall = base + "/earlier";
    const std::string earlierMenu = base + "/menu";
    fs::create_directories(earlierInstall);
    fs::create_directories(earlierMenu);
    struct Case {
        const char* name;
        std::optional<uint64_t> version;  // none: no version resource
        PreviousInstallState state;
        std::string text;
        uint64_t previousVersion;
        bool logRead;
    };
    const Case cases[] = {
        {"7.13.3.0", 0x0007000D00030000, PreviousInstallState::OlderVersion, "Arbolux 7.x",
         0x0007000D00030000, true},
        {"7.13.3.1", 0x0007000D00030001, PreviousInstallState::SameVersion, "", 0, true},
        {"7.14.0.0", 0x0007000E00000000, PreviousInstallState::NewerVersion, "Arbolux 7.x", 0,
         false},
        {"no version resource", std::nullopt, PreviousInstallState::SameVersion, "", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mw::ForgetInstalledProgramPathForTesting();
        MakeProgram(c.version);
        RegisterProgram(program);
        // No uninstaller is registered, so the log is found beside the program, the last place
        // searched.
        mwtest::WriteFile(fs::path(program).parent_path().string() + "/Uninstall.ulog",
                          LogText(earlierInstall, earlierMenu));

        mw::InstallSettings settings;
        // The stale path shows that detection overwrites the journal's install path rather than
        // keeping what was there.
        settings.journal.installPath = "stale";
        mw::DetectPreviousInstallation(settings, 1252);
        EXPECT_EQ(settings.previousState, c.state);
        EXPECT_EQ(settings.previousVersionText, c.text);
        EXPECT_EQ(settings.previousVersion, c.previousVersion);
        if (c.logRead) {
            EXPECT_EQ(settings.installFolder, earlierInstall);
            EXPECT_EQ(settings.startMenuFolder, earlierMenu);
            EXPECT_EQ(settings.journal.previousProduct, "Arbolux 7.13b");
            // The log's only entry line names settings.dat inside the earlier install folder.
            EXPECT_TRUE(settings.journal.WasInstalledBefore(earlierInstall + "/settings.dat"));
        } else {
            // The wizard stops on its first page; the defaults fill the folders.
            EXPECT_EQ(settings.installFolder, "");
            EXPECT_EQ(settings.startMenuFolder, "");
            EXPECT_TRUE(settings.journal.PreviousEntries().empty());
            EXPECT_EQ(settings.journal.installPath, "") << "emptied by the reading without log";
        }
    }
}

TEST_F(DetectionTest, NothingInstalled) {
    struct Case {
        const char* name;
        bool registered;
    };
    // The program file is never written in this test, so "program file gone" is a registered path
    // to nothing.
    for (const Case& c : {Case{"no value", false}, Case{"program file gone", true}}) {
        SCOPED_TRACE(c.name);
        mw::ForgetInstalledProgramPathForTesting();
        if (c.registered) RegisterProgram(program);
        // Even with an uninstall key and a log left behind.
        fs::create_directories(base + "/un");
        // The leftover log is reachable through the uninstaller's folder, yet it must be ignored
        // when no program is installed.
        mwtest::WriteFile(base + "/un/Uninstall.ulog", LogText(base, base));
        RegisterUninstaller(base + "/un/Uninstall");
        mw::InstallSettings settings;
        settings.journal.installPath = "stale";
        mw::DetectPreviousInstallation(settings, 1252);
        EXPECT_EQ(settings.previousState, PreviousInstallState::None);
        EXPECT_EQ(settings.installFolder, "");
        EXPECT_EQ(settings.journal.installPath, "");
        EXPECT_TRUE(settings.journal.PreviousEntries().empty());
    }
}

// Every earlier installation keeps its folder (the folder page is locked):
// when no log names it, the program's own folder is taken, not the default.
TEST_F(DetectionTest, WithoutALogTheInstallFolderIsTheProgramsFolder) {
    struct Case {
        const char* name;
        bool log;
    };
    const std::string programFolder = fs::path(program).parent_path().string();
    for (const Case& c : {Case{"no log", false}, Case{"log naming a folder that is gone", true}}) {
        SCOPED_TRACE(c.name);
        mw::ForgetInstalledProgramPathForTesting();
        MakeProgram(0x0007000D00030000);
        RegisterProgram(program);
        std::string log = programFolder + "/Uninstall.ulog";
        fs::remove(log);
        // The log names folders that do not exist, so its install folder is rejected and the
        // program's folder is used.
        if (c.log) mwtest::WriteFile(log, LogText(base + "/gone", base + "/menu-gone"));
        mw::InstallSettings settings;
        mw::DetectPreviousInstallation(settings, 1252);
        EXPECT_EQ(settings.previousState, PreviousInstallState::OlderVersion);
        EXPECT_EQ(settings.installFolder, programFolder);
        EXPECT_EQ(settings.startMenuFolder, "") << "left to the default";
        // Applying the defaults afterwards must not replace the folder that detection chose.
        mw::ApplyDefaultFolders(settings);
        EXPECT_EQ(settings.installFolder, programFolder);
    }
}

// A log cut short (its last line feed lost, or half a UTF-16 unit at its
// end) is no list to carry forward: start-up takes its folders, no entry of
// it, and goes on.
TEST_F(DetectionTest, ACutLogGivesItsFoldersButNoEntries) {
    const std::string earlierInstall = base + "/earlier";
    const std::string earlierMenu = base + "/menu";
    fs::create_directories(earlierInstall);
    fs::create_directories(earlierMenu);
    const std::string whole = LogText(earlierInstall, earlierMenu);
    const std::string log = fs::path(program).parent_path().string() + "/Uninstall.ulog";
    // The first cut drops the final line-feed unit (bytes 0A 00). The second appends one byte,
    // leaving an odd byte count, which is half a UTF-16 unit.
    for (const std::string& cut : {whole.substr(0, whole.size() - 2), whole + "\x41"}) {
        mw::ForgetInstalledProgramPathForTesting();
        MakeProgram(0x0007000D00030001);
        RegisterProgram(program);
        mwtest::WriteFile(log, cut);
        mw::InstallSettings settings;
        mw::DetectPreviousInstallation(settings, 1252);
        EXPECT_EQ(settings.previousState, PreviousInstallState::SameVersion);
        EXPECT_EQ(settings.installFolder, earlierInstall);
        EXPECT_EQ(settings.startMenuFolder, earlierMenu);
        EXPECT_TRUE(settings.journal.PreviousEntries().empty());
    }
}

}  // namespace
