// The installation plan: each file's decision and its reason from the kind,
// the earlier installation and what stands at the destination; the later
// steps; and the one summary the wizard and the unattended install print.
#include "engine/install_plan.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "app/install_settings.hpp"
#include "app/languages.hpp"
#include "platform/file_system.hpp"
#include "platform/roots.hpp"
#include "platform/testing/faulty_file_system.hpp"
#include "support/env_guard.hpp"
#include "support/recording_surface.hpp"
#include "support/string_tables.hpp"
#include "support/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using mw::FileAction;
using mw::FileReason;
using mw::PayloadKind;
using mw::PreviousInstallState;

// Each test gets an English interface, MW_ROOT and HOME below its scratch folder, no SUDO_UID or
// PKEXEC_UID, and a data folder that Entry builds destinations in. The roots are reset only after
// the variables are set, so they are worked out from these values.
class InstallPlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        env = std::make_unique<mwtest::EnvGuard>();
        env->SetUserLanguage("en_US.UTF-8");
        env->Set("MW_ROOT", scratch / "machine");
        env->Set("HOME", scratch / "home");
        env->Set("SUDO_UID", std::nullopt);
        env->Set("PKEXEC_UID", std::nullopt);
        mw::platform::ResetRootsForTesting();
        strings = std::make_unique<mwtest::ScopedSourceStrings>();
        mw::SelectLanguage(mw::kEnglish);
        folder = scratch / "data";
        fs::create_directories(folder);
    }
    // Undone in reverse order of SetUp. The roots are reset again once the guard has put the
    // environment back, so no later test sees this test's scratch roots.
    void TearDown() override {
        strings.reset();
        env.reset();
        mw::platform::ResetRootsForTesting();
    }

    // Gives a destination of folder plus "/" plus name. For example, Entry("a.dat",
    // PayloadKind::DataFile) gives "<scratch>/data/a.dat" with shared false.
    mw::PayloadEntry Entry(const std::string& name, PayloadKind kind, bool shared = false) {
        mw::PayloadEntry e;
        e.destination = folder + "/" + name;
        e.kind = kind;
        e.shared = shared;
        return e;
    }

    mwtest::ScratchDir scratch;
    std::unique_ptr<mwtest::EnvGuard> env;
    std::unique_ptr<mwtest::ScopedSourceStrings> strings;
    // Made in SetUp; every planned destination lies directly in it.
    std::string folder;
};

TEST_F(InstallPlanTest, EachFileIsDecidedWithItsReason) {
    struct Case {
        const char* name;
        PayloadKind kind;
        PreviousInstallState previous;
        // installedEarlier puts the destination in the journal's previous entries as a succeeded
        // InstalledFile. stands writes a file there before planning. shared is the entry's own
        // flag.
        bool installedEarlier, stands, shared;
        FileAction action;
        FileReason reason;
        bool openToAllUsers;
    } cases[] = {
        {"new data file", PayloadKind::DataFile, PreviousInstallState::None, false, false, true,
         FileAction::Write, FileReason::ProductFile, true},
        {"user's data file", PayloadKind::DataFile, PreviousInstallState::None, false, false, false,
         FileAction::Write, FileReason::ProductFile, false},
        {"data file found there", PayloadKind::DataFile, PreviousInstallState::None, false, true,
         true, FileAction::Keep, FileReason::FoundThere, true},
        // A fresh installation believes no earlier log.
        {"listed, fresh installation", PayloadKind::DataFile, PreviousInstallState::None, true,
         true, false, FileAction::Keep, FileReason::FoundThere, false},
        {"installed earlier, gone since", PayloadKind::DataFile, PreviousInstallState::SameVersion,
         true, false, true, FileAction::Skip, FileReason::InstalledEarlier, true},
        {"texture, older version", PayloadKind::Texture, PreviousInstallState::OlderVersion, false,
         true, true, FileAction::Skip, FileReason::TextureKept, false},
        {"new texture, older version", PayloadKind::Texture, PreviousInstallState::OlderVersion,
         false, false, false, FileAction::Write, FileReason::ProductFile, false},
        {"texture, same version", PayloadKind::Texture, PreviousInstallState::SameVersion, false,
         true, false, FileAction::Write, FileReason::ProductFile, false},
        // Only data files are ever opened to all users.
        {"program", PayloadKind::Program, PreviousInstallState::SameVersion, true, true, true,
         FileAction::Write, FileReason::ProductFile, false},
        {"setup library", PayloadKind::DirectXRedist, PreviousInstallState::None, false, true,
         false, FileAction::Write, FileReason::WorkFile, false},
        {"unknown kind", static_cast<PayloadKind>(42), PreviousInstallState::None, false, true,
         false, FileAction::Write, FileReason::ProductFile, false},
    };
    // Every case uses the same destination "file", so it is removed first; otherwise an earlier
    // case's file would stand for the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const mw::PayloadEntry entry = Entry("file", c.kind, c.shared);
        fs::remove(entry.destination);
        if (c.stands) mwtest::WriteFile(entry.destination, "there");
        mw::InstallSettings settings;
        settings.previousState = c.previous;
        // The earlier log's entry is believed only when previousState is not None, as the "listed,
        // fresh installation" case shows: it plans Keep/FoundThere, not InstalledEarlier.
        if (c.installedEarlier) {
            mw::JournalEntry e;
            e.kind = mw::JournalEntryKind::InstalledFile;
            e.path = entry.destination;
            e.succeeded = true;
            settings.journal.SetPreviousEntriesForTesting({e});
        }
        // PlanInstallation builds the plan from the settings alone; PlanFiles then adds one
        // PlannedFile per entry, checking the destination through the given file system.
        mw::InstallPlan plan = mw::PlanInstallation(settings);
        mw::PlanFiles(plan, {entry}, settings, mw::platform::Files());
        ASSERT_EQ(plan.files.size(), 1u);
        // openToAllUsers is true only where a DataFile entry is shared. A shared Program stays
        // false.
        EXPECT_EQ(plan.files[0], (mw::PlannedFile{entry.destination, c.kind, c.action, c.reason,
                                                  c.openToAllUsers}));
    }
}

// Nothing is written to disk here. The second a.dat is Keep and the second b.jpg is Skip only
// because the entry before each plans to write the same destination. These match the table's
// FoundThere and, under OlderVersion, TextureKept outcomes.
TEST_F(InstallPlanTest, AFileAnEarlierEntryWritesCountsAsStanding) {
    mw::InstallSettings settings;
    settings.previousState = PreviousInstallState::OlderVersion;
    mw::InstallPlan plan = mw::PlanInstallation(settings);
    mw::PlanFiles(plan,
                  {Entry("a.dat", PayloadKind::DataFile), Entry("a.dat", PayloadKind::DataFile),
                   Entry("b.jpg", PayloadKind::Texture), Entry("b.jpg", PayloadKind::Texture)},
                  settings, mw::platform::Files());
    ASSERT_EQ(plan.files.size(), 4u);
    EXPECT_EQ(plan.files[0].action, FileAction::Write);
    EXPECT_EQ(plan.files[1].action, FileAction::Keep);
    EXPECT_EQ(plan.files[2].action, FileAction::Write);
    EXPECT_EQ(plan.files[3].action, FileAction::Skip);
}

// FailAt(1, EIO) fails the first operation on the file system, which is looking at the only
// destination.
TEST_F(InstallPlanTest, ADestinationThatCannotBeLookedAtFailsThePlan) {
    mw::platform::FaultyFileSystem faults(mw::platform::Files());
    faults.FailAt(1, EIO);
    mw::InstallSettings settings;
    mw::InstallPlan plan = mw::PlanInstallation(settings);
    // PlanFiles must throw a std::system_error carrying the failed operation's code rather than
    // guess what stands there. The plan must stay marked as not planned.
    try {
        mw::PlanFiles(plan, {Entry("a.dat", PayloadKind::DataFile)}, settings, faults);
        ADD_FAILURE() << "planned without knowing what stands there";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::error_code(EIO, std::system_category()));
    }
    EXPECT_FALSE(plan.filesPlanned);
}

// The three cases expect three shortcuts with both choices, one with the desktop only, and none
// with neither. The Shortcuts step appears in laterSteps only when at least one shortcut is asked
// for; the other four steps keep their order.
TEST_F(InstallPlanTest, ProgramPathsShortcutsValuesAndLaterSteps) {
    using mw::LaterStep;
    struct Case {
        bool startMenu, desktop;
        std::size_t shortcuts;
        std::vector<LaterStep> steps;
    } cases[] = {
        {true,
         true,
         3,
         {LaterStep::ReadOnly, LaterStep::Shortcuts, LaterStep::DirectX, LaterStep::Registration,
          LaterStep::InstallLog}},
        {false,
         true,
         1,
         {LaterStep::ReadOnly, LaterStep::Shortcuts, LaterStep::DirectX, LaterStep::Registration,
          LaterStep::InstallLog}},
        {false,
         false,
         0,
         {LaterStep::ReadOnly, LaterStep::DirectX, LaterStep::Registration, LaterStep::InstallLog}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.startMenu) + std::to_string(c.desktop));
        mw::InstallSettings settings;
        settings.startMenuFolder = "/menu";
        settings.startMenuShortcut = c.startMenu;
        settings.desktopShortcut = c.desktop;
        mw::InstallPlan plan = mw::PlanInstallation(settings);
        // Two Program entries are given: programPath and the uninstall record's programPath take
        // the later one, "Arbolux", not "old".
        mw::PlanFiles(
            plan,
            {Entry("old", PayloadKind::Program), Entry("Uninstall", PayloadKind::Uninstaller),
             Entry("Arbolux", PayloadKind::Program)},
            settings, mw::platform::Files());
        EXPECT_TRUE(plan.filesPlanned);
        EXPECT_EQ(plan.programPath, folder + "/Arbolux") << "the last program counts";
        EXPECT_EQ(plan.uninstall.programPath, folder + "/Arbolux");
        EXPECT_EQ(plan.uninstall.uninstallerPath, folder + "/Uninstall");
        EXPECT_EQ(plan.laterSteps, c.steps);
        ASSERT_EQ(plan.shortcuts.size(), c.shortcuts);
        if (c.startMenu) {
            // With the Start menu chosen, the second request is the Start menu's uninstaller
            // shortcut. Its target is the Uninstaller entry's path, and it is placed in
            // startMenuFolder.
            EXPECT_EQ(plan.shortcuts[1],
                      (mw::ShortcutRequest{mw::ShortcutSlot::StartMenuUninstaller,
                                           folder + "/Uninstall", "/menu", "Uninstall Arbolux"}));
        }
    }
}

// A folder is quoted when it holds a space and the quoted form is at most 259 characters.
// "longest" quoted is 259, so it is quoted. longest + "y" would be 260 quoted, so it is shown
// bare. "/opt/arbolux" has no space and stays bare.
TEST_F(InstallPlanTest, TheSummaryQuotesAFolderOnlyWhenTheQuotedFormFits) {
    const std::string longest = "/" + std::string(255, 'x') + " ";  // 257 characters
    struct Case {
        std::string folder;
        std::string shown;
    } cases[] = {
        {"/opt/Meridan Works/Arbolux 7", "\"/opt/Meridan Works/Arbolux 7\""},
        {"/opt/arbolux", "/opt/arbolux"},
        {longest, "\"" + longest + "\""},
        {longest + "y", longest + "y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        mw::InstallSettings settings;
        settings.installFolder = c.folder;
        // Only the Start menu shortcut is turned on, so the summary holds exactly four lines:
        // title, options heading, folder, and Start menu folder.
        settings.startMenuFolder = c.folder + "/menu";
        settings.startMenuShortcut = true;
        mwtest::RecordingSurface surface;
        mw::WriteSummary(surface, mw::PlanInstallation(settings));
        const std::vector<std::string> lines = surface.LogLines();
        ASSERT_EQ(lines.size(), 4u) << surface.log;
        EXPECT_EQ(lines[0], "'Arbolux 7.13c' Installation.");
        EXPECT_EQ(lines[1], "----Installation Options----");
        EXPECT_EQ(lines[2], "Installation Folder: " + c.shown + ".");
        // The Start menu line is checked against QuoteSpaces itself, so only the folder line is
        // tested against literal quoting.
        EXPECT_EQ(lines[3], "Creating a Shortcut in the Start Menu (Folder " +
                                mw::QuoteSpaces(c.folder + "/menu") + ").");
    }
}

}  // namespace
