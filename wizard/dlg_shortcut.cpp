/*
 * Runs the shortcut page: desktop and Start-menu check boxes plus a Start-menu folder shown
 * relative to the Start-menu root. Loading turns the stored full folder into that relative text,
 * and saving joins the typed text back onto the root. The folder box and Browse are enabled only
 * while the menu shortcut is checked.
 */
#include "wizard/dlg_shortcut.hpp"

#include "app/catalog_ids.hpp"
#include "app/identity.hpp"
#include "app/languages.hpp"
#include "platform/roots.hpp"
#include "wizard/folder_browser.hpp"
#include "wizard/page_texts.hpp"

namespace mw {

// Gives the text for the folder box: the folder relative to root when RelativeFolderPath finds
// one, otherwise the folder's canonical full path.
std::string MenuTextOf(const std::string& root, const std::string& folder) {
    std::optional<std::string> rel = RelativeFolderPath(root, folder);
    return rel ? *rel : CanonicalFolder(folder);
}

CDlgShortcut::CDlgShortcut(InstallSettings& settings, platform::UiToolkit& ui)
    : CWizardPage(dialog_id::Shortcuts, settings, ui) {}

bool CDlgShortcut::OnInitDialog() {
    // Loading needs the root, so it is known first.
    startMenuRoot = platform::SpecialFolder(platform::csidl::CommonStartMenu);
    // Falls back to the user's own Start menu when the common one yields an empty path.
    if (startMenuRoot.empty()) startMenuRoot = platform::SpecialFolder(platform::csidl::StartMenu);
    CWizardPage::OnInitDialog();
    // Sets the enabled state of the folder box and Browse from the freshly loaded check box, since
    // no click has happened yet.
    OnMenuShortcut();
    return true;
}

bool CDlgShortcut::DoDataExchange(bool save) {
    platform::Dialog& d = dialog();
    if (!save) {
        desktopChoice = settings_.desktopShortcut;
        menuChoice = settings_.startMenuShortcut;
        menuText = MenuTextOf(startMenuRoot, settings_.startMenuFolder);
        d.SetChecked(shortcut_page::kDesktop, desktopChoice != 0);
        d.SetChecked(shortcut_page::kMenu, menuChoice != 0);
        d.SetText(shortcut_page::kFolder, menuText);
        d.SetTextLimit(shortcut_page::kFolder, static_cast<int>(kMaxFolderChars));
        return true;
    }
    desktopChoice = d.IsChecked(shortcut_page::kDesktop);
    menuChoice = d.IsChecked(shortcut_page::kMenu);
    menuText = d.Text(shortcut_page::kFolder);
    // Unlike the folder page, there is no place check here. On failure none of the three settings
    // is changed.
    if (!CheckFolderTextLength(menuText) || !CheckFolderTextCharacters(menuText)) {
        d.SetFocus(shortcut_page::kFolder);
        return false;
    }
    settings_.desktopShortcut = desktopChoice != 0;
    settings_.startMenuShortcut = menuChoice != 0;
    // The typed text is relative to startMenuRoot; combining the two gives the full folder that is
    // stored in the settings.
    settings_.startMenuFolder = CombineFolderPath(startMenuRoot, menuText);
    return true;
}

void CDlgShortcut::SetTexts() {
    platform::Dialog& d = dialog();
    d.SetText(shortcut_page::kFrame, LoadCatalogString(text::StartMenuFrame));
    d.SetText(shortcut_page::kMenu, LoadCatalogString(text::MenuShortcutChoice));
    d.SetText(shortcut_page::kBrowse, LoadCatalogString(text::Browse));
    d.SetText(shortcut_page::kDesktop, LoadCatalogString(text::DesktopShortcutChoice));
    d.SetText(shortcut_page::kStatus, ContinueStatusText());
}

void CDlgShortcut::Stretch(int dw, int dh) {
    using namespace shortcut_page;
    ApplyStretch(dialog(), {{kFrame, kMenu, kFolder, kDesktop, kStatus}, {kBrowse}, {}, {kStatus}},
                 dw, dh);
}

void CDlgShortcut::OnCommand(const platform::ControlEvent& event) {
    if (event.what != platform::Notify::Clicked) return;
    if (event.id == shortcut_page::kMenu) OnMenuShortcut();
    if (event.id == shortcut_page::kBrowse) OnBrowse();
}

void CDlgShortcut::OnMenuShortcut() {
    const bool wanted = dialog().IsChecked(shortcut_page::kMenu);
    dialog().Enable(shortcut_page::kFolder, wanted);
    dialog().Enable(shortcut_page::kBrowse, wanted);
}

void CDlgShortcut::OnBrowse() {
    // Typed text is saved first so the browser starts from it. An empty folder from the browser
    // means nothing was chosen and leaves the page untouched.
    UpdateData(true);
    MenuFolderChoice choice =
        BrowseForMenuFolder(ui_, settings_.startMenuFolder, ProductKeyName(productCode),
                            LoadCatalogString(text::MenuShortcutChoice));
    if (choice.folder.empty()) return;
    menuText = choice.relative;
    settings_.startMenuFolder = choice.folder;
    UpdateData(false);
}

}  // namespace mw
