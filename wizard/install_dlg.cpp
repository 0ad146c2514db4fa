/*
 * Hosts the wizard window. Six pages share the area right of the banner and above the separator,
 * and Back, Next and Cancel move between them. SwitchToPage saves the current page before showing
 * another, and it skips the folder and shortcut pages unless advanced install is chosen. On the
 * progress page, Next runs install_ synchronously; its result becomes settings_.installed, which
 * changes the button captions and how Cancel ends the dialog.
 */
#include "wizard/install_dlg.hpp"

#include "app/app_services.hpp"
#include "app/catalog_ids.hpp"
#include "app/text_format.hpp"
#include "platform/image.hpp"
#include "platform/locale.hpp"
#include "platform/message_box.hpp"
#include "platform/system_words.hpp"
#include "wizard/about_dlg.hpp"
#include "wizard/dlg_install.hpp"
#include "wizard/dlg_mode.hpp"
#include "wizard/dlg_path.hpp"
#include "wizard/dlg_shortcut.hpp"
#include "wizard/dlg_start.hpp"

namespace mw {

using namespace host_dialog;
using platform::Rect;

CInstallDlg::CInstallDlg(InstallSettings& settings, platform::UiToolkit& ui, InstallRunner install)
    : settings_(settings), ui_(ui), install_(std::move(install)) {
    // The slots are indexed by the page constants; progressPage relies on kProgressPage holding a
    // CDlgInstall.
    pages_[kStartPage] = std::make_unique<CDlgStart>(settings, ui);
    pages_[kMethodPage] = std::make_unique<CDlgMode>(settings, ui);
    pages_[kFolderPage] = std::make_unique<CDlgPath>(settings, ui);
    pages_[kShortcutPage] = std::make_unique<CDlgShortcut>(settings, ui);
    pages_[kProgressPage] = std::make_unique<CDlgInstall>(settings, ui);
    pages_[kEndPage] = std::make_unique<CDlgEnd>(settings, ui);
}

CInstallDlg::~CInstallDlg() {
    SetRelabelTarget(nullptr);
    if (shownNoted_) NoteTopLevelWindowHidden(dialog_.get());
    // The pages' windows go before the host's.
    for (auto& page : pages_) page.reset();
}

CDlgInstall& CInstallDlg::progressPage() {
    return static_cast<CDlgInstall&>(page(kProgressPage));
}

std::string CInstallDlg::BuildAboutText() const {
    std::string text = FormatMessageText(LoadCatalogString(text::AboutTitle), {BuildTitle(false)});
    // Right-to-left text gets the ellipsis in front and no '&' mnemonic. Otherwise '&' marks the
    // first letter as the menu key and '...' follows the text.
    if (IsRightToLeft(CurrentLanguage())) return "..." + text;
    return "&" + text + "...";
}

bool CInstallDlg::Create() {
    ui_.SetImageSource(WizardImages());
    std::optional<platform::DialogTemplate> source = LoadWizardTemplate(dialog_id::Host);
    if (!source) return false;
    dialog_ = ui_.CreateDialog(*source, nullptr);
    if (!dialog_) return false;
    dialog_->SetWindowClass("Wizard");
    dialog_->SetHandler([this](const platform::ControlEvent& event) { OnCommand(event); });
    dialog_->SetTitle(BuildTitle(true));
    aboutText_ = BuildAboutText();
    if (auto icon = platform::LoadIconResource(WizardResources(), 128)) dialog_->SetIcon(*icon);
    for (auto& page : pages_)
        if (!page->Create(*dialog_)) return false;
    // Layout needs every page created first. Relabel comes after Layout because FitTexts acts only
    // once a layout has been remembered.
    Layout();
    SetRelabelTarget(this);
    Relabel();
    SwitchToPage(kStartPage);
    if (settings_.previousState == PreviousInstallState::NewerVersion) {
        // Cancel is the only way on: it takes the focus and Enter with it.
        dialog_->Enable(kNext, false);
        dialog_->SetFocus(kCancel);
        dialog_->SetDefaultButton(kCancel);
    }
    return true;
}

int CInstallDlg::DoModal() {
    // A creation failure and any end other than 1 both report 2. Only OnCancel passes 1, and only
    // once settings_.installed is set.
    if (!dialog_ && !Create()) return 2;
    NoteTopLevelWindowShown(dialog_.get(), false);
    shownNoted_ = true;
    const int result = dialog_->RunModal();
    NoteTopLevelWindowHidden(dialog_.get());
    shownNoted_ = false;
    return result == 1 ? 1 : 2;
}

void CInstallDlg::Layout() {
    const Rect window = dialog_->Geometry();
    const Rect banner = dialog_->ControlRect(kBannerBackground);
    const Rect separator = dialog_->ControlRect(kSeparator);
    // The page area runs from the banner's right edge to the window's right edge, and from the top
    // down to the separator.
    const Rect area{banner.right(), 0, window.w - banner.right(), separator.y};
    Rect u = area;
    for (auto& page : pages_) {
        const Rect r = page->dialog().Geometry();
        page->dialog().SetGeometry({area.x, area.y, r.w, r.h});
        u = platform::Union(u, page->dialog().Geometry());
    }
    // The growth comes from the union of the area and every page. For example, an area of 400x300
    // with a page of 420x310 gives dw 20 and dh 10, and the window grows by the same amounts.
    const int dw = u.w - area.w, dh = u.h - area.h;
    dialog_->SetGeometry({window.x, window.y, window.w + dw, window.h + dh});
    for (auto& page : pages_) {
        const Rect before = page->dialog().Geometry();
        page->dialog().SetGeometry(u);
        // Each page is set to the union and told how much it grew so its controls stretch. The
        // result is then remembered for FitTexts.
        page->Stretch(u.w - before.w, u.h - before.h);
        page->RememberLayout();
    }
    auto move = [this](int id, int dx, int dy, int dwidth, int dheight) {
        const Rect r = dialog_->ControlRect(id);
        dialog_->SetControlRect(id, {r.x + dx, r.y + dy, r.w + dwidth, r.h + dheight});
    };
    // The banner grows taller, the separator moves down and widens, and the three buttons shift
    // right and down by the growth.
    move(kBannerBackground, 0, 0, 0, dh);
    move(kSeparator, 0, dh, dw, 0);
    for (int id : {kBack, kNext, kCancel}) move(id, dw, dh, 0, 0);
}

void CInstallDlg::SwitchToPage(int target) {
    if (target < 0 || target >= kPageCount) return;
    if (currentPage_ != -1) {
        // A page that rejects its input keeps the wizard where it is.
        if (!page(currentPage_).UpdateData(true)) return;
        page(currentPage_).dialog().ShowDialog(false);
    }
    int t = target;
    if (!settings_.advancedInstall && target != currentPage_) {
        while (t == kFolderPage || t == kShortcutPage) t += target - currentPage_ > 0 ? 1 : -1;
    }
    // Re-showing the same page, as happens after installing, does not reload its data.
    if (t != currentPage_) page(t).UpdateData(false);
    currentPage_ = t;
    page(t).dialog().ShowDialog(true);
    UpdateCaptions();
    // Back is off on the first page and once installed, except on pages after the progress page.
    dialog_->Enable(kBack,
                    (currentPage_ > 0 && !settings_.installed) || currentPage_ > kProgressPage);
    const bool next = currentPage_ < kEndPage;
    dialog_->Enable(kNext, next);
    // On the end page Next is off, so Cancel takes both the focus and Enter.
    const int focus = next ? kNext : kCancel;
    dialog_->SetFocus(focus);
    dialog_->SetDefaultButton(focus);
}

void CInstallDlg::UpdateCaptions() {
    if (currentPage_ == kProgressPage && !settings_.installed) {
        // Before installing, Next on the progress page reads Install and starts the sequence.
        dialog_->SetText(kNext, LoadCatalogString(text::Install));
    } else {
        dialog_->SetText(kNext, LoadCatalogString(text::Next) + "  >");
    }
    dialog_->SetText(kBack, "<  " + LoadCatalogString(text::Back));
    dialog_->SetText(kCancel, LoadCatalogString(settings_.installed ? text::Exit : text::Cancel));
}

void CInstallDlg::Relabel() {
    dialog_->SetTitle(BuildTitle(true));
    aboutText_ = BuildAboutText();
    UpdateCaptions();
    for (int index :
         {kStartPage, kMethodPage, kFolderPage, kShortcutPage, kProgressPage, kEndPage}) {
        page(index).SetTexts();
        page(index).FitTexts();
    }
}

void CInstallDlg::OnOK() {
    if (installing_) return;
    if (currentPage_ == kProgressPage && !settings_.installed) {
        // All three buttons are off during the run. Afterwards only Cancel is re-enabled here, and
        // SwitchToPage sets Back and Next.
        for (int id : {kBack, kNext, kCancel}) dialog_->Enable(id, false);
        // The sequence runs here, on this thread, and handles no events but
        // the DirectX step's: the page draws as its surface changes.
        ui_.FlushDrawing(true);
        installing_ = true;
        // installing_ makes OnOK, OnBack and OnCancel ignore events dispatched during the run.
        // With no runner, the installation counts as failed.
        settings_.installed = install_ ? install_(progressPage(), settings_) : false;
        installing_ = false;
        // Switching to the same page refreshes the captions and buttons for the new installed
        // state.
        SwitchToPage(kProgressPage);
        dialog_->Enable(kCancel, true);
        return;
    }
    if (currentPage_ >= kStartPage && currentPage_ <= kProgressPage) SwitchToPage(currentPage_ + 1);
}

void CInstallDlg::OnBack() {
    if (installing_) return;
    SwitchToPage(currentPage_ - 1);
}

void CInstallDlg::OnCancel() {
    // While the install sequence runs (its DirectX step dispatches window
    // events), neither the close button nor Escape may end the wizard under
    // the files being installed.
    if (installing_) return;
    if (settings_.installed) {
        dialog_->EndDialog(1);
        return;
    }
    // With a newer version installed, or the same version while still on the start page, the
    // wizard ends without asking.
    if (settings_.previousState == PreviousInstallState::NewerVersion ||
        (settings_.previousState == PreviousInstallState::SameVersion &&
         currentPage_ == kStartPage)) {
        dialog_->EndDialog(2);
        return;
    }
    const int answer =
        AppMessageBox(LoadCatalogString(text::ExitQuestion),
                      platform::mb::YesNo | platform::mb::IconQuestion | platform::mb::DefButton2);
    // No is the default button; only Yes ends the wizard.
    if (answer == platform::idc::Yes) dialog_->EndDialog(2);
}

void CInstallDlg::OnSysCommand(int command) {
    // The low four bits are masked off before the command is compared with kAboutCommand.
    if ((command & ~0xF) == kAboutCommand) {
        CAboutDlg about(ui_, dialog_.get());
        about.DoModal();
        return;
    }
    if (command == platform::sc::Minimize) dialog_->Minimize();
    if (command == platform::sc::Restore) dialog_->Restore();
    if (command == platform::sc::Close) OnCancel();
}

void CInstallDlg::OnWindowMenu() {
    const bool minimized = dialog_->IsMinimized();
    // The system's own words, as a message box's buttons: in the user's
    // language, whatever language the wizard speaks.
    const uint16_t user = platform::UserDefaultLangId();
    std::vector<platform::MenuItem> items = {
        {platform::sc::Minimize, platform::SystemMenuText(platform::sc::Minimize, user),
         !minimized},
        {platform::sc::Restore, platform::SystemMenuText(platform::sc::Restore, user), minimized},
    };
    // The separator and the About entry appear only when there is About text.
    if (!aboutText_.empty()) {
        items.push_back({0, "", true});
        items.push_back({kAboutCommand, aboutText_, true});
    }
    // A zero result runs nothing.
    if (const int command = dialog_->PopupMenu(items)) OnSysCommand(command);
}

void CInstallDlg::OnCommand(const platform::ControlEvent& event) {
    using platform::Notify;
    switch (event.what) {
        case Notify::Clicked:
            if (event.id == kNext) OnOK();
            if (event.id == kBack) OnBack();
            if (event.id == kCancel) OnCancel();
            break;
        case Notify::SystemMenu:
            OnWindowMenu();
            break;
        case Notify::SysCommand:
            OnSysCommand(event.item);
            break;
        default:
            break;
    }
}

}  // namespace mw
