// Every text of the wizard shows whole on the real window (static texts,
// group-box captions, check-box and radio-button labels): in every
// language the installer is translated into, with every kind of earlier
// installation, on every page before and after an installation (failed or
// not), in the exit question and in the About box. The windows are the
// headless ones, measuring with the fonts the real windows draw in.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_services.hpp"
#include "app/catalog_ids.hpp"
#include "app/text_format.hpp"
#include "engine/install_surface.hpp"
#include "page_fixture.hpp"
#include "support/real_font_metrics.hpp"
#include "wizard/about_dlg.hpp"
#include "wizard/install_dlg.hpp"

namespace mw {
namespace {

using platform::HeadlessDialog;
using namespace host_dialog;

struct TextFit : mwtest::PageFixture, ::testing::Test {
    TextFit() { ui.metrics = mwtest::RealFontMetrics(); }

    // Each shown text of `d` that does not fit where its control draws it:
    // static texts (wrapped), group-box captions and the labels of check
    // boxes and radio buttons (one line each, the access key's mark not
    // drawn).
    static std::vector<std::string> CutTexts(HeadlessDialog& d, const std::string& where) {
        using platform::ControlKind;
        std::vector<std::string> cut;
        for (const platform::DialogControl& c : d.Template().controls) {
            const bool wraps = c.kind == ControlKind::Text;
            const bool label =
                c.kind == ControlKind::CheckBox || c.kind == ControlKind::RadioButton;
            if (!(wraps || label || c.kind == ControlKind::GroupBox)) continue;
            if (c.id == -1 || !d.IsVisible(c.id)) continue;
            const std::string text = label ? platform::ReadableLabel(d.Text(c.id)) : d.Text(c.id);
            if (text.empty()) continue;
            const platform::Rect area = d.TextArea(c.id);
            const platform::Rect need = d.MeasureText(text, wraps ? area.w : 0);
            if (need.h > area.h || need.w > area.w) {
                cut.push_back(where + ", control " + std::to_string(c.id) + " (" +
                              std::to_string(area.w) + "x" + std::to_string(area.h) + ", needs " +
                              std::to_string(need.w) + "x" + std::to_string(need.h) + "): " + text);
            }
        }
        return cut;
    }
};

const char* StateName(PreviousInstallState s) {
    switch (s) {
        case PreviousInstallState::None:
            return "no earlier installation";
        case PreviousInstallState::SameVersion:
            return "same version";
        case PreviousInstallState::OlderVersion:
            return "older version";
        case PreviousInstallState::NewerVersion:
            return "newer version";
    }
    return "";
}

// The check itself: a label, a caption or a text longer than its control
// is found, one that fits is not, whatever the control's kind.
TEST_F(TextFit, TextsLongerThanTheirControlsAreFound) {
    uint32_t id = 0;
    platform::DialogTemplate t;
    std::string error;
    ASSERT_TRUE(platform::ParseDialogSource(R"(dialog 9
size 200 100
font "MS Shell Dlg" 8
style popup caption sysmenu
control 10 groupbox "Mode" 5 5 60 40
control 11 radiobutton "&Quick" 10 15 50 8 group tabstop
control 12 checkbox "&Desktop" 10 30 50 8 tabstop group
control 13 text "Short" 70 5 60 8
)",
                                            id, t, error))
        << error;
    auto dialog = ui.CreateDialog(t, nullptr);
    auto& d = static_cast<HeadlessDialog&>(*dialog);
    EXPECT_TRUE(CutTexts(d, "short").empty());
    const std::string longer = "A label much longer than its control is wide";
    for (int control : {10, 11, 12, 13}) {
        SCOPED_TRACE(control);
        const std::string before = d.Text(control);
        d.SetText(control, longer);
        const std::vector<std::string> cut = CutTexts(d, "long");
        ASSERT_EQ(cut.size(), 1u);
        EXPECT_NE(cut[0].find("control " + std::to_string(control)), std::string::npos) << cut[0];
        d.SetText(control, before);
    }
}

TEST_F(TextFit, EveryTextShowsWholeInEveryLanguageAndState) {
    std::vector<std::string> cut;
    int languages = 0;
    for (LanguageIndex language = 0; language < kLanguageCount; ++language) {
        if (!IsInstallerTranslated(language)) continue;
        ++languages;
        SelectLanguage(language);
        const std::string lang = FindLanguage(language)->name;
        for (PreviousInstallState state :
             {PreviousInstallState::None, PreviousInstallState::SameVersion,
              PreviousInstallState::OlderVersion, PreviousInstallState::NewerVersion}) {
            for (bool succeeds : {false, true}) {
                InstallSettings& s = settings;
                s.installed = false;
                s.advancedInstall = false;
                s.previousState = state;
                s.previousVersionText = "Arbolux 7.10";
                const std::string where = lang + ", " + StateName(state);
                CInstallDlg wizard(s, ui, [&](InstallSurface& surface, InstallSettings&) {
                    if (!succeeds) {
                        surface.SetStatus(
                            FormatMessageText(LoadCatalogString(text::InstallationFailed), {"7"}));
                        return false;
                    }
                    surface.SetStatus(FormatMessageText(LoadCatalogString(text::ClickToContinue),
                                                        {LoadCatalogString(text::Next)}));
                    return true;
                });
                ASSERT_TRUE(wizard.Create());
                auto& w = static_cast<HeadlessDialog&>(wizard.dialog());
                auto check = [&](const std::string& situation) {
                    for (int index = 0; index < kPageCount; ++index) {
                        auto& page = static_cast<HeadlessDialog&>(wizard.page(index).dialog());
                        for (std::string& c : CutTexts(page, where + ", " + situation + ", page " +
                                                                 std::to_string(index)))
                            cut.push_back(std::move(c));
                    }
                };
                check("start");
                if (state == PreviousInstallState::NewerVersion || succeeds) continue;
                if (state != PreviousInstallState::SameVersion) {
                    // The exit question, asked on the start page; No keeps the wizard.
                    ui.steps = {"key:Return"};
                    ui.modalScripts.push_back([&](HeadlessDialog& box) {
                        for (std::string& c : CutTexts(box, where + ", exit question"))
                            cut.push_back(std::move(c));
                    });
                    boxes.toolkit = &ui;
                    w.Click(kCancel);
                    boxes.toolkit = nullptr;
                    ui.steps.clear();
                    ASSERT_TRUE(ui.modalScripts.empty()) << "no exit question";
                }
                // Every page in the advanced method, then Install.
                w.Click(kNext);
                ASSERT_TRUE(wizard.page(kMethodPage).dialog().HasControl(1019));
                static_cast<HeadlessDialog&>(wizard.page(kMethodPage).dialog()).Click(1019);
                for (int i = 0; i < 3; ++i) w.Click(kNext);
                ASSERT_EQ(wizard.currentPage(), kProgressPage);
                check("before installing");
                w.Click(kNext);  // Install: fails
                check("after a failed installation");
                w.Click(kBack);
                w.Click(kNext);
                check("the summary again");
            }
        }
        // The installed state: Install succeeds, then the end page.
        InstallSettings& s = settings;
        s.installed = false;
        s.advancedInstall = false;
        s.previousState = PreviousInstallState::None;
        CInstallDlg wizard(s, ui, [](InstallSurface&, InstallSettings&) { return true; });
        ASSERT_TRUE(wizard.Create());
        auto& w = static_cast<HeadlessDialog&>(wizard.dialog());
        for (int i = 0; i < 3; ++i) w.Click(kNext);
        w.Click(kNext);
        for (int index = 0; index < kPageCount; ++index) {
            auto& page = static_cast<HeadlessDialog&>(wizard.page(index).dialog());
            for (std::string& c :
                 CutTexts(page, lang + ", installed, page " + std::to_string(index)))
                cut.push_back(std::move(c));
        }
        // The About box.
        ui.modalScripts.push_back([&](HeadlessDialog& about) {
            for (std::string& c : CutTexts(about, lang + ", About box"))
                cut.push_back(std::move(c));
        });
        CAboutDlg about(ui, &wizard.dialog());
        about.DoModal();
    }
    EXPECT_GE(languages, 8);
    EXPECT_TRUE(cut.empty()) << cut.size() << " texts cut off, the first:\n"
                             << [&] {
                                    std::string all;
                                    for (std::size_t i = 0; i < cut.size() && i < 25; ++i)
                                        all += cut[i] + "\n";
                                    return all;
                                }();
}

}  // namespace
}  // namespace mw
