/*
 * Keeps the quick-or-advanced choice in step between the method page's two option buttons and
 * settings_.advancedInstall. Loading checks the button that matches the setting, and saving reads
 * back the first checked one.
 */
#include "wizard/dlg_mode.hpp"

#include "app/catalog_ids.hpp"
#include "app/languages.hpp"
#include "wizard/page_texts.hpp"

namespace mw {

namespace {

// The order matters: index 0 is the quick button and index 1 the advanced one, matching
// methodChoice and advancedInstall.
constexpr int kGroup[] = {method_page::kQuick, method_page::kAdvanced};

}  // namespace

CDlgMode::CDlgMode(InstallSettings& settings, platform::UiToolkit& ui)
    : CWizardPage(dialog_id::Method, settings, ui) {}

bool CDlgMode::DoDataExchange(bool save) {
    platform::Dialog& d = dialog();
    if (!save) {
        methodChoice = settings_.advancedInstall ? 1 : 0;
        for (int i = 0; i < 2; ++i) d.SetChecked(kGroup[i], i == methodChoice);
        return true;
    }
    // If neither button is checked, methodChoice stays -1 and advancedInstall becomes false, so
    // the quick path is taken.
    methodChoice = -1;
    for (int i = 0; i < 2; ++i) {
        if (d.IsChecked(kGroup[i])) {
            methodChoice = i;
            break;
        }
    }
    settings_.advancedInstall = methodChoice == 1;
    return true;
}

void CDlgMode::SetTexts() {
    platform::Dialog& d = dialog();
    d.SetText(method_page::kFrame, LoadCatalogString(text::MethodFrame));
    d.SetText(method_page::kQuick, LoadCatalogString(text::QuickMethod));
    d.SetText(method_page::kAdvanced, LoadCatalogString(text::AdvancedMethod));
    d.SetText(method_page::kStatus, ContinueStatusText());
}

void CDlgMode::Stretch(int dw, int dh) {
    using namespace method_page;
    ApplyStretch(dialog(), {{kFrame, kQuick, kAdvanced, kStatus}, {}, {}, {kStatus}}, dw, dh);
}

}  // namespace mw
