/*
 * Shows the About box as a modal dialog: it builds the box from the wizard's About template,
 * titles it with the catalog caption (or the template's own) filled with the product title, and
 * shows the running program's product text when there is one. It is centred on its owner when the
 * owner is a dialog.
 */
#include "wizard/about_dlg.hpp"

#include "app/catalog_ids.hpp"
#include "app/languages.hpp"
#include "app/text_format.hpp"
#include "app/version_info.hpp"
#include "wizard/page.hpp"

namespace mw {

CAboutDlg::CAboutDlg(platform::UiToolkit& ui, platform::Window* owner) : ui_(ui), owner_(owner) {}

int CAboutDlg::DoModal() {
    std::optional<platform::DialogTemplate> source = LoadWizardTemplate(dialog_id::About);
    if (!source) return 0;
    std::unique_ptr<platform::Dialog> box = ui_.CreateDialog(*source, nullptr, owner_);
    if (!box) return 0;
    box->SetWindowClass("About");
    std::string caption = LoadCatalogString(text::AboutTitle);
    if (caption.empty()) caption = source->caption;
    box->SetTitle(FormatMessageText(caption, {BuildTitle(false)}));
    const std::string program = VersionInfo::OfRunningProgram().ProductText();
    if (!program.empty()) box->SetText(about_box::kProgram, program);
    box->SetText(platform::cmd::Ok, LoadCatalogString(text::Ok));
    // Placed over the middle of its owner.
    if (auto* owner = dynamic_cast<platform::Dialog*>(owner_)) {
        const platform::Rect o = owner->Geometry();
        const platform::Rect r = box->Geometry();
        // Centring example: an owner at x 100 and 800 wide with a box 300 wide puts the box at x
        // 100 + (800 - 300) / 2 = 350.
        box->SetGeometry({o.x + (o.w - r.w) / 2, o.y + (o.h - r.h) / 2, r.w, r.h});
    }
    return box->RunModal();
}

}  // namespace mw
