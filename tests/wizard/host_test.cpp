// The wizard host on the headless toolkit: navigation in both methods, the
// button states of every situation, the Cancel rules per earlier
// installation, Install with a succeeding, failing or event-pumping
// sequence, the language switch, the window menu and the layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/app_services.hpp"
#include "page_fixture.hpp"
#include "wizard/dlg_install.hpp"
#include "wizard/dlg_start.hpp"
#include "wizard/install_dlg.hpp"

namespace mw {
namespace {

using platform::HeadlessDialog;
using platform::Key;
using namespace host_dialog;

// Fixture for one wizard host over the headless toolkit. The settings, ui, boxes and env it uses
// come from the page fixture and persist across every Make in one test, so loops reset the fields
// they depend on.
struct Host : mwtest::PageFixture, ::testing::Test {
    // What the fake sequence does when Install is pressed.
    bool installResult = true;
    // Runs inside the fake install sequence before it returns installResult, so a test can act on
    // the surface and check the host mid-run.
    std::function<void(InstallSurface&)> during;
    // Counts how often Install actually reached the sequence.
    int installs = 0;
    std::unique_ptr<CInstallDlg> wizard;

    // The host's dialog, downcast because the tests run only on the headless toolkit.
    HeadlessDialog& W() { return static_cast<HeadlessDialog&>(wizard->dialog()); }
    HeadlessDialog& P(int index) { return Of(wizard->page(index)); }

    // Builds a fresh wizard and replaces any earlier one; tests that loop call it once per case so
    // each case starts on the start page.
    void Make() {
        // The sequence lambda captures this, so installResult and during are read when Install is
        // pressed, not when Make runs.
        wizard = std::make_unique<CInstallDlg>(settings, ui,
                                               [this](InstallSurface& surface, InstallSettings&) {
                                                   ++installs;
                                                   if (during) during(surface);
                                                   return installResult;
                                               });
        // ASSERT inside a helper only returns from Make; the test goes on with a wizard whose
        // Create failed.
        ASSERT_TRUE(wizard->Create());
    }
    void Next() { W().Click(kNext); }
    void Back() { W().Click(kBack); }

    // Snapshot of the bottom button row. The defaulted equality lets a whole row be compared at
    // once, and the printer below makes gtest show both rows on a mismatch.
    struct Buttons {
        bool back;
        bool next;
        std::string nextText;
        std::string cancelText;
        int defaultButton;
        bool operator==(const Buttons&) const = default;
    };
    // Reads every field from the live host, so two calls can differ after any click.
    Buttons State() {
        return {W().IsEnabled(kBack), W().IsEnabled(kNext), W().Text(kNext), W().Text(kCancel),
                W().DefaultButton()};
    }
};

std::ostream& operator<<(std::ostream& out, const Host::Buttons& b) {
    return out << "back=" << b.back << " next=" << b.next << " '" << b.nextText << "' '"
               << b.cancelText << "' default=" << b.defaultButton;
}

// Expected rows: the start page has no Back; the progress page before installing labels Next as
// Install; after a successful install Cancel reads Exit and Back is off; the end page disables
// Next and makes Cancel the default.
const Host::Buttons kStartRow{false, true, "Next  >", "Cancel", kNext};
const Host::Buttons kMiddleRow{true, true, "Next  >", "Cancel", kNext};
const Host::Buttons kInstallRow{true, true, "Install", "Cancel", kNext};
const Host::Buttons kInstalledRow{false, true, "Next  >", "Exit", kNext};
const Host::Buttons kEndRow{true, false, "Next  >", "Exit", kCancel};

// Each case is a script of actions. After every step the current page, the button row, which
// single page is shown and where the focus sits are all checked.
TEST_F(Host, NavigationInBothMethodsWithTheButtonStates) {
    struct Step {
        // "install" is the same Next click, issued on the progress page.
        const char* action;  // "next", "back", "advanced", "quick", "install"
        int page;
        Host::Buttons buttons;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"quick method skips the folder and shortcut pages both ways",
         {{"next", kMethodPage, kMiddleRow},
          {"next", kProgressPage, kInstallRow},
          {"back", kMethodPage, kMiddleRow},
          {"back", kStartPage, kStartRow}}},
        {"advanced method shows all pages in order",
         {{"next", kMethodPage, kMiddleRow},
          {"advanced", kMethodPage, kMiddleRow},
          {"next", kFolderPage, kMiddleRow},
          {"next", kShortcutPage, kMiddleRow},
          {"next", kProgressPage, kInstallRow},
          {"install", kProgressPage, kInstalledRow},
          {"next", kEndPage, kEndRow},
          {"back", kProgressPage, kInstalledRow}}},
        {"the skip follows what the method page has just stored",
         {{"next", kMethodPage, kMiddleRow},
          {"advanced", kMethodPage, kMiddleRow},
          {"next", kFolderPage, kMiddleRow},
          {"back", kMethodPage, kMiddleRow},
          {"quick", kMethodPage, kMiddleRow},
          {"next", kProgressPage, kInstallRow}}},
    };
    // Each case resets installed and advancedInstall, because the method page writes
    // advancedInstall into the shared settings and a previous case would otherwise carry its
    // choice over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.installed = false;
        settings.advancedInstall = false;
        Make();
        ASSERT_EQ(wizard->currentPage(), kStartPage);
        EXPECT_EQ(State(), kStartRow);
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.action);
            const std::string a = s.action;
            if (a == "next" || a == "install") Next();
            if (a == "back") Back();
            // 1019 is the advanced radio button and 1018 the quick one, as the actions map them.
            if (a == "advanced") P(kMethodPage).Click(1019);
            if (a == "quick") P(kMethodPage).Click(1018);
            EXPECT_EQ(wizard->currentPage(), s.page);
            EXPECT_EQ(State(), s.buttons);
            // Exactly one page may be shown at a time; a skipped page left visible would fail
            // here.
            for (int i = 0; i < kPageCount; ++i)
                EXPECT_EQ(P(i).IsDialogShown(), i == s.page) << "page " << i;
            // After a Next or Back the focus must land on the row's default button. Radio clicks
            // are excluded because clicking moves the focus to the radio itself.
            if (a != "advanced" && a != "quick") {  // a click focuses the radio button
                EXPECT_EQ(W().FocusedControl(),
                          (std::pair<platform::DialogBase*, int>(&W(), s.buttons.defaultButton)));
            }
        }
    }
}

// The quick route goes from the method page straight to the progress page. Planting an over-long
// folder text proves the folder page is neither validated (no message box) nor saved into the
// settings.
TEST_F(Host, QuickMethodNeverLoadsOrValidatesTheSkippedPages) {
    Make();
    // A folder text the folder page would refuse: never looked at in the quick method.
    P(kFolderPage).SetText(1007, std::string(300, 'x'));
    Next();
    Next();
    EXPECT_EQ(wizard->currentPage(), kProgressPage);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(settings.installFolder.find("xxx"), std::string::npos);
}

// For each earlier-installation state and page, Escape either asks for confirmation or ends the
// wizard at once. Each case runs with both a No and a Yes answer.
TEST_F(Host, CancelRulesPerEarlierInstallation) {
    struct Case {
        PreviousInstallState state;
        int page;
        // asks: whether Escape shows the confirmation box.
        bool asks;
    };
    const Case cases[] = {
        {PreviousInstallState::None, kStartPage, true},
        {PreviousInstallState::None, kMethodPage, true},
        {PreviousInstallState::None, kProgressPage, true},
        {PreviousInstallState::SameVersion, kStartPage, false},
        {PreviousInstallState::SameVersion, kMethodPage, true},
        {PreviousInstallState::OlderVersion, kStartPage, true},
        {PreviousInstallState::NewerVersion, kStartPage, false},
    };
    for (const Case& c : cases) {
        for (bool yes : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(c.state)) + " page " +
                         std::to_string(c.page) + (yes ? " Yes" : " No"));
            settings.previousState = c.state;
            // Make builds a new wizard per answer; the loop below advances with Next until the
            // case's page is reached.
            Make();
            while (wizard->currentPage() < c.page) Next();
            // Clears the boxes from reaching the page and scripts the single answer the
            // confirmation box will get.
            boxes.shown.clear();
            boxes.answers = {yes ? platform::idc::Yes : platform::idc::No};
            W().PressKey(Key::Escape);
            if (c.asks) {
                ASSERT_EQ(boxes.shown.size(), 1u);
                EXPECT_EQ(boxes.shown[0].text,
                          "Installation is not complete.\r\n\r\nDo you still confirm exit "
                          "Installation ?");
                // The box type is compared as a raw value.
                EXPECT_EQ(boxes.shown[0].type, 0x124u);
                // Only Yes ends the wizard; No leaves it running.
                EXPECT_EQ(W().Ended(), yes);
            } else {
                EXPECT_TRUE(boxes.shown.empty());
                EXPECT_TRUE(W().Ended());
            }
            if (W().Ended()) {
                // Whenever a cancel ends the wizard, the result is 2.
                EXPECT_EQ(W().Result(), 2);
            }
            // Escape never moves the page, whether it ended the wizard or was declined.
            EXPECT_EQ(wizard->currentPage(), c.page) << "declining changes nothing";
        }
    }
}

// With a newer version installed, Next is disabled and Enter does not advance. The start page
// explains the block, and closing the window ends with the cancel result without asking.
TEST_F(Host, NewerVersionCannotLeaveTheStartPage) {
    settings.previousState = PreviousInstallState::NewerVersion;
    settings.previousVersionText = "Arbolux 7.20";
    Make();
    EXPECT_FALSE(W().IsEnabled(kNext));
    W().PressKey(Key::Enter);
    EXPECT_EQ(wizard->currentPage(), kStartPage);
    EXPECT_EQ(P(kStartPage).Text(1016),
              "'Arbolux 7.13c' Installation.\r\nA more recent Version (Arbolux 7.20) is already "
              "installed.");
    EXPECT_EQ(P(kStartPage).Text(1003), "Click on 'Cancel' to exit Installation.");
    W().CloseWindow();
    EXPECT_TRUE(W().Ended());
    EXPECT_EQ(W().Result(), 2);
}

// In the newer-version state, Cancel is both focused and default. Enter therefore ends the wizard
// directly, and since this state never asks, no box appears.
TEST_F(Host, NewerVersionGivesCancelTheFocusAndEnter) {
    settings.previousState = PreviousInstallState::NewerVersion;
    settings.previousVersionText = "Arbolux 7.20";
    Make();
    EXPECT_EQ(W().Focus(), kCancel);
    EXPECT_EQ(W().DefaultButton(), kCancel);
    W().PressKey(Key::Enter);
    EXPECT_TRUE(W().Ended()) << "Enter did nothing";
    EXPECT_EQ(W().Result(), 2);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(Host, InstallSucceedsFailsAndIgnoresCancelWhileRunning) {
    // Escape and the close button reach the host while the sequence pumps
    // window events (the DirectX step): they must do nothing.
    during = [this](InstallSurface& surface) {
        EXPECT_FALSE(W().IsEnabled(kBack));
        EXPECT_FALSE(W().IsEnabled(kNext));
        EXPECT_FALSE(W().IsEnabled(kCancel));
        // onPump fires inside PumpEvents, so Escape, close and Enter arrive while the sequence is
        // mid-run. It is cleared afterwards so later pumps do not repeat them.
        ui.onPump = [this] {
            W().PressKey(Key::Escape);
            W().CloseWindow();
            W().PressKey(Key::Enter);
        };
        surface.PumpEvents();
        ui.onPump = nullptr;
        // Two appends with false build one log line, which is checked for after the run.
        surface.AppendLog("Copying File  a...", false);
        surface.AppendLog("OK\r\n", false);
    };
    // The first Install fails: the wizard stays on the progress page with the Install row back, no
    // box shown and installed still false.
    installResult = false;
    Make();
    Next();
    Next();
    Next();  // Install, failing
    EXPECT_EQ(installs, 1);
    EXPECT_FALSE(W().Ended());
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_FALSE(settings.installed);
    EXPECT_EQ(wizard->currentPage(), kProgressPage);
    EXPECT_EQ(State(), kInstallRow);
    EXPECT_NE(P(kProgressPage).Text(1015).find("Copying File  a...OK\r\n"), std::string::npos)
        << "a failed installation's log stays";
    // A failed run leaves the installation incomplete, so Escape asks again. Answering No keeps
    // the wizard alive for the rest of the test.
    boxes.answers = {platform::idc::No};
    W().PressKey(Key::Escape);
    EXPECT_EQ(boxes.shown.size(), 1u) << "after a failure Cancel asks";

    // Back and forth writes a fresh summary; Install again succeeds.
    Back();
    Next();
    EXPECT_EQ(P(kProgressPage).Text(1015).find("Copying"), std::string::npos);
    // The second Install succeeds: installs reaches 2, installed is set and the Exit row appears.
    installResult = true;
    Next();
    EXPECT_EQ(installs, 2);
    EXPECT_TRUE(settings.installed);
    EXPECT_EQ(State(), kInstalledRow);
    // The log is kept to prove that going to the end page and back does not rewrite it after a
    // success.
    const std::string log = P(kProgressPage).Text(1015);
    Next();
    EXPECT_EQ(P(kEndPage).Text(1016), "Installation is complete.");
    EXPECT_EQ(P(kEndPage).Text(1003), "Click on 'Exit' to exit Installation.");
    Back();
    EXPECT_EQ(P(kProgressPage).Text(1015), log) << "the log of the installation stays";
    boxes.shown.clear();
    // Cancel now reads Exit and ends without asking, with result 1 rather than the cancel result
    // 2.
    W().Click(kCancel);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(W().Ended());
    EXPECT_EQ(W().Result(), 1);
}

// A failed installation leaves its bar and its failure on the page; Back and
// Next then show the summary as it was before the first Install.
TEST_F(Host, AfterAFailedInstallationBackAndNextShowTheSummaryState) {
    // A failing run that shows the bar at 40 of 100 and sets a failure status.
    during = [](InstallSurface& surface) {
        surface.ShowProgress();
        surface.SetProgress(40, 100);
        surface.SetStatus("Installation failed (Error Code 7).");
    };
    installResult = false;
    Make();
    Next();
    Next();
    // The summary status before any Install, used below as the reference for the reset.
    const std::string summaryStatus = P(kProgressPage).Text(1003);
    EXPECT_EQ(summaryStatus, "Click on 'Install' to start Installation.");
    Next();  // Install, failing
    // The failure stays visible on the page right after the run.
    ASSERT_TRUE(P(kProgressPage).IsVisible(1014));
    ASSERT_EQ(P(kProgressPage).Text(1003), "Installation failed (Error Code 7).");
    // Back then Next must hide the bar, zero its progress and restore the summary status.
    Back();
    Next();
    EXPECT_EQ(wizard->currentPage(), kProgressPage);
    EXPECT_FALSE(P(kProgressPage).IsVisible(1014)) << "a stale bar";
    EXPECT_EQ(P(kProgressPage).Progress(1014), 0);
    EXPECT_EQ(P(kProgressPage).Text(1003), summaryStatus) << "a stale status";
}

// The installation runs on the window's thread and handles no events, so
// the page must draw as it changes: once the buttons are disabled, and after
// every operation of its surface.
TEST_F(Host, InstallDrawsThePageAsItsSurfaceChanges) {
    // Each step is one surface operation. The ui fixture counts drawings, and every operation must
    // raise the count.
    struct Step {
        const char* name;
        std::function<void(InstallSurface&)> act;
    };
    const std::vector<Step> steps = {
        {"ShowProgress", [](InstallSurface& s) { s.ShowProgress(); }},
        {"AppendLog", [](InstallSurface& s) { s.AppendLog("Copying File  a...", false); }},
        {"AppendLog heading", [](InstallSurface& s) { s.AppendLog("Files", true); }},
        {"SetStatus", [](InstallSurface& s) { s.SetStatus("Copying"); }},
        {"SetStatusPath", [](InstallSurface& s) { s.SetStatusPath("/opt/a/b"); }},
        {"SetProgress", [](InstallSurface& s) { s.SetProgress(1, 2); }},
    };
    // atStart records the drawing count when the sequence begins; -1 is kept if it never runs.
    int atStart = -1;
    // Captures by reference; steps and atStart outlive the lambda because Install runs before the
    // test returns.
    during = [&](InstallSurface& surface) {
        atStart = ui.drawings;
        for (const Step& step : steps) {
            const int before = ui.drawings;
            step.act(surface);
            EXPECT_GT(ui.drawings, before) << step.name << " left the page undrawn";
        }
    };
    Make();
    Next();
    Next();
    // A drawing between the Install click and the sequence's first line can only come from the
    // host drawing the disabled buttons.
    const int beforeInstall = ui.drawings;
    Next();  // Install
    ASSERT_EQ(installs, 1);
    EXPECT_GT(atStart, beforeInstall) << "the disabled buttons were not drawn before the run";
}

// Switching to German relabels the title, the About text, the buttons and every page, including
// pages not yet shown, while the page and button states stay. A language the installer lacks falls
// back to English after a notice.
TEST_F(Host, LanguageSwitchRelabelsEverythingWithoutMoving) {
    Make();
    HeadlessDialog& start = P(kStartPage);
    ASSERT_EQ(start.ItemCount(1023), 9);
    // Maps a language index to its position in the list, since the list order is not the index
    // order (see the next test). Returns -1 if absent.
    auto positionOf = [&](LanguageIndex index) {
        for (int i = 0; i < start.ItemCount(1023); ++i)
            if (start.Item(1023, i)->value == index) return i;
        return -1;
    };
    // One text from each non-start page in English; each must differ after the switch, proving
    // every page was relabelled.
    const std::vector<std::string> before = {P(kMethodPage).Text(1018), P(kFolderPage).Text(1008),
                                             P(kShortcutPage).Text(1012),
                                             P(kProgressPage).Text(1003), P(kEndPage).Text(1003)};
    ASSERT_TRUE(start.Choose(1023, positionOf(2)));  // German
    EXPECT_EQ(W().Title(), "Installationsprogramm \u2013 Arbolux 7.13c");
    EXPECT_EQ(wizard->aboutText(), "&\u00dcber 'Installationsprogramm'...");
    EXPECT_EQ(W().Text(kNext), "Weiter  >");
    EXPECT_EQ(W().Text(kBack), "<  Zur\u00fcck");
    EXPECT_EQ(W().Text(kCancel), "Abbrechen");
    EXPECT_EQ(start.Text(1016), "Installation von 'Arbolux 7.13c'.");
    const std::vector<std::string> after = {P(kMethodPage).Text(1018), P(kFolderPage).Text(1008),
                                            P(kShortcutPage).Text(1012),
                                            P(kProgressPage).Text(1003), P(kEndPage).Text(1003)};
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_NE(before[i], after[i]) << i;
    EXPECT_EQ(wizard->currentPage(), kStartPage);
    // Same row as kStartRow, with the German labels.
    EXPECT_EQ(State(), (Buttons{false, true, "Weiter  >", "Abbrechen", kNext}));
    EXPECT_TRUE(boxes.shown.empty());

    // Greek: the installer is not translated into it.
    ASSERT_TRUE(start.Choose(1023, positionOf(14)));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text,
              "'Arbolux' will be installed in the selected Langage, but the Installer, still "
              "under translation,  shall run in English.");
    // The installer itself stays English, while the list keeps the pick and the current language
    // becomes English.
    EXPECT_EQ(W().Title(), "Installer \u2013 Arbolux 7.13c");
    EXPECT_EQ(W().Text(kNext), "Next  >");
    EXPECT_EQ(start.Selection(1023), positionOf(14)) << "the list keeps the pick";
    EXPECT_EQ(CurrentLanguage(), kEnglish);
}

// French is selected before Make to show that the list order and names do not follow the current
// language. The list holds nine entries in a fixed index order, each with its own image.
TEST_F(Host, StartPageListsTheNineLanguagesWithFlags) {
    SelectLanguage(kFrench);
    Make();
    HeadlessDialog& start = P(kStartPage);
    // The index values in list order; positions 6 and 8 hold indices 14 and 18.
    const std::vector<int64_t> order = {0, 1, 2, 3, 4, 5, 14, 7, 18};
    int widest = 0;
    ASSERT_EQ(start.ItemCount(1023), 9);
    for (int i = 0; i < 9; ++i) {
        const auto item = start.Item(1023, i);
        EXPECT_EQ(item->value, order[static_cast<std::size_t>(i)]);
        EXPECT_EQ(item->text, LanguageName(static_cast<LanguageIndex>(item->value)));
        // The image index equals the list position, so each entry has a distinct flag.
        EXPECT_EQ(item->image, i) << "one flag per language";
        widest = std::max(widest, start.TextWidth(item->text));
    }
    EXPECT_EQ(start.Item(1023, 6)->text, "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac");
    EXPECT_EQ(start.Item(1023, 8)->text, "\u65e5\u672c\u8a9e");
    EXPECT_EQ(start.ImageCount(1023), 9);
    EXPECT_EQ(start.Selection(1023), 0) << "French is current";
    // The drop-down is 30 wider than the widest name's text width.
    EXPECT_EQ(start.DropWidth(1023), widest + 30);
}

// Start page texts per earlier installation. The newer-version text is covered in its own test
// above.
TEST_F(Host, StartTextsPerEarlierInstallation) {
    struct Case {
        PreviousInstallState state;
        const char* info;
        const char* status;
    };
    const Case cases[] = {
        {PreviousInstallState::None, "'Arbolux 7.13c' Installation.",
         "Click on 'Next' to continue."},
        {PreviousInstallState::SameVersion,
         "'Arbolux 7.13c' is already installed.\r\nDo you confirm Reinstallation ?",
         "Click on 'Next' to continue or on 'Cancel' to exit Installation."},
        {PreviousInstallState::OlderVersion, "Update from 'Arbolux 7.10' to 'Arbolux 7.13c'.",
         "Click on 'Next' to continue."},
    };
    for (const Case& c : cases) {
        settings.previousState = c.state;
        // Set in every case, but only the older-version text names the earlier version.
        settings.previousVersionText = "Arbolux 7.10";
        Make();
        EXPECT_EQ(P(kStartPage).Text(1016), c.info);
        EXPECT_EQ(P(kStartPage).Text(1003), c.status);
        EXPECT_EQ(P(kStartPage).Text(1022), "Select Installation Langage");
    }
}

// The window menu holds Minimize, Restore, a separator and About. Choosing About runs a modal box
// that the script closes with Enter. Minimize then swaps which of the first two items is enabled.
TEST_F(Host, WindowMenuOffersMinimizeRestoreAndAbout) {
    Make();
    // menuAnswers scripts the command each shown menu returns; modalScripts drives the next modal
    // dialog, and each script is consumed as it runs.
    ui.menuAnswers = {kAboutCommand};
    ui.modalScripts.push_back([](HeadlessDialog& about) {
        EXPECT_EQ(about.Title(), "About 'Installer'");
        EXPECT_EQ(about.Text(1), "OK");
        about.PressKey(Key::Enter);
    });
    W().PressKey(Key::AltSpace);
    ASSERT_EQ(ui.menusShown.size(), 1u);
    const auto& menu = ui.menusShown[0];
    ASSERT_EQ(menu.size(), 4u);
    EXPECT_EQ(menu[0].command, platform::sc::Minimize);
    EXPECT_TRUE(menu[0].enabled);
    EXPECT_EQ(menu[1].command, platform::sc::Restore);
    EXPECT_FALSE(menu[1].enabled);
    // A command of 0 is the separator.
    EXPECT_EQ(menu[2].command, 0);
    EXPECT_EQ(menu[3].command, kAboutCommand);
    EXPECT_EQ(menu[3].text, "&About 'Installer'...");
    ASSERT_EQ(ui.modalRuns.size(), 1u);
    // The About script was consumed, so the box really ran.
    EXPECT_TRUE(ui.modalScripts.empty());
    EXPECT_FALSE(W().Ended()) << "closing the About box leaves the wizard";

    // Minimised: Restore is offered instead.
    ui.menuAnswers = {platform::sc::Minimize};
    W().PressKey(Key::AltSpace);
    EXPECT_TRUE(W().IsMinimized());
    // Two answers for two menus: the first picks the greyed Minimize and is ignored, the second
    // picks Restore.
    ui.menuAnswers = {platform::sc::Minimize, platform::sc::Restore};
    W().PressKey(Key::AltSpace);  // greyed: nothing happens
    EXPECT_TRUE(W().IsMinimized());
    EXPECT_FALSE(ui.menusShown.back()[0].enabled);
    EXPECT_TRUE(ui.menusShown.back()[1].enabled);
    W().PressKey(Key::AltSpace);
    EXPECT_FALSE(W().IsMinimized());
}

// The window menu's own items are the system's words: in the user's language,
// as a message box's buttons, for every language the installer speaks, and
// still the user's when the wizard was switched to another language.
TEST_F(Host, WindowMenuItemsAreInTheUsersLanguage) {
    // Minimize and Restore labels follow the user's locale, while About follows the wizard's
    // language. The last row pairs a French locale with a German wizard to show the two are
    // independent.
    struct Case {
        const char* locale;
        LanguageIndex wizardLanguage;
        const char* minimize;
        const char* restore;
    };
    const Case cases[] = {
        {"en_US.UTF-8", kEnglish, "Mi&nimize", "&Restore"},
        {"fr_FR.UTF-8", kFrench, "R\u00e9d&uire", "&Restaurer"},
        {"de_DE.UTF-8", 2, "Mi&nimieren", "&Wiederherstellen"},
        {"es_ES.UTF-8", 3, "Mi&nimizar", "&Restaurar"},
        {"pt_PT.UTF-8", 4, "Mi&nimizar", "&Restaurar"},
        {"tr_TR.UTF-8", 7, "&Simge Durumuna K\u00fc\u00e7\u00fclt", "&Geri Y\u00fckle"},
        {"ro_RO.UTF-8", 9, "&Minimizare", "&Restabilire"},
        {"it_IT.UTF-8", 11, "Riduci a &icona", "&Ripristina"},
        {"fr_FR.UTF-8", 2, "R\u00e9d&uire", "&Restaurer"},
    };
    for (const Case& c : cases) {
        // Each row must use a language the installer is translated into.
        ASSERT_TRUE(IsInstallerTranslated(c.wizardLanguage)) << c.wizardLanguage;
        SCOPED_TRACE(std::string(c.locale) + ", wizard in " + FindLanguage(c.wizardLanguage)->name);
        env.SetUserLanguage(c.locale);
        SelectLanguage(c.wizardLanguage);
        Make();
        const std::size_t before = ui.menusShown.size();
        W().PressKey(Key::AltSpace);
        ASSERT_EQ(ui.menusShown.size(), before + 1);
        const auto& menu = ui.menusShown.back();
        ASSERT_EQ(menu.size(), 4u);
        EXPECT_EQ(menu[0].text, c.minimize);
        EXPECT_EQ(menu[1].text, c.restore);
        EXPECT_EQ(menu[3].text, wizard->aboutText()) << "the About item speaks the wizard's";
        // Destroys the wizard before the next row changes the locale and language.
        wizard.reset();
    }
    // Coverage check: every translated language must appear as some row's wizard language.
    for (LanguageIndex language = 0; language < kLanguageCount; ++language) {
        if (!IsInstallerTranslated(language)) continue;
        EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases),
                                [&](const Case& c) { return c.wizardLanguage == language; }))
            << FindLanguage(language)->name << " has no row";
    }
}

// Where the window menu opens: at the pointer for a right-click on the
// banner, under the focused control for the keys that ask for it (Shift+F10
// and the Menu key, which no window manager takes, and Alt+Space).
TEST_F(Host, WindowMenuOpensAtThePointerOrUnderTheFocus) {
    // The keyboard cases expect the menu at the bottom-left of Next, which is asserted to hold the
    // focus.
    Make();
    const platform::Rect banner = W().ControlRect(kBannerBackground);
    const platform::Rect next = W().ControlRect(kNext);
    // A point in the horizontal middle of the banner, 40 below its top.
    const platform::Point inBanner{banner.x + banner.w / 2, banner.y + 40};
    ASSERT_EQ(W().Focus(), kNext);
    struct Case {
        const char* name;
        std::function<bool()> act;
        platform::Point at;
    } cases[] = {
        {"right-click on the banner", [&] { return W().RightClick(inBanner); }, inBanner},
        {"Shift+F10", [&] { return W().Perform("key:shift+F10"); }, {next.x, next.bottom()}},
        {"Menu key", [&] { return W().Perform("key:Menu"); }, {next.x, next.bottom()}},
        {"Alt+Space", [&] { return W().Perform("key:alt+space"); }, {next.x, next.bottom()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = ui.menusShown.size();
        // Each action must report it handled the input and show exactly one menu, recording the
        // place it opened at.
        ASSERT_TRUE(c.act());
        ASSERT_EQ(ui.menusShown.size(), before + 1);
        EXPECT_EQ(ui.menuPlaces.back(), c.at);
        EXPECT_EQ(ui.menusShown.back().back().command, kAboutCommand);
    }
    const std::size_t before = ui.menusShown.size();
    // A right-click outside the banner, here on Next, is not handled and shows no menu.
    EXPECT_FALSE(W().RightClick({next.x + 2, next.y + 2})) << "only the banner has the menu";
    EXPECT_EQ(ui.menusShown.size(), before);
}

// All pages share one area, and the host widens so the widest page fits. Worked numbers: hostW
// 409, hostH 225, areaX 96, areaH 182, and dw = 418 − (409 − 96) = 105.
TEST_F(Host, LayoutGrowsTheHostToTheWidestPage) {
    Make();
    // Headless base units 6 x 13: the host is 273 x 139 units, the page area
    // right of control 1005 and above 1002; the method page (279 units) is
    // the widest, no page is taller.
    const int hostW = 273 * 6 / 4, hostH = 139 * 13 / 8;
    const int areaX = (-3 + 67) * 6 / 4, areaH = 112 * 13 / 8;
    const int dw = 279 * 6 / 4 - (hostW - areaX);
    // Widened only: 409 + 105 = 514 wide, height unchanged at 225.
    EXPECT_EQ(W().Geometry().w, hostW + dw);
    EXPECT_EQ(W().Geometry().h, hostH);
    // Every page gets the same rect {96, 0, 418, 182}.
    for (int i = 0; i < kPageCount; ++i)
        EXPECT_EQ(P(i).Geometry(), (platform::Rect{areaX, 0, hostW + dw - areaX, areaH})) << i;
    // Controls right of the pages move or stretch by dw: Next x = 207 + 105 = 312, separator width
    // = 408 + 105 = 513.
    EXPECT_EQ(W().ControlRect(kNext).x, 138 * 6 / 4 + dw);
    EXPECT_EQ(W().ControlRect(kSeparator).w, 272 * 6 / 4 + dw);
    // Stretch: the start page's list widens by its page's extra width.
    const int startExtra = hostW + dw - areaX - 251 * 6 / 4;
    EXPECT_EQ(P(kStartPage).ControlRect(1023).w, 95 * 6 / 4 + startExtra);
    EXPECT_EQ(P(kStartPage).ControlRect(1022).w, 141 * 6 / 4) << "the label keeps its size";
    // The bar moves down by the area's extra height: 108 + (182 − 157) = 133.
    EXPECT_EQ(P(kProgressPage).ControlRect(1014).y, 67 * 13 / 8 + (areaH - 97 * 13 / 8));
}

}  // namespace
}  // namespace mw
