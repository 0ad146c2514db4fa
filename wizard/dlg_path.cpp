/*
 * Runs the install-folder page. Loading puts settings_.installFolder into the edit box, and saving
 * accepts the typed text only if the length, character and place checks all pass. Browse lets a
 * folder be picked from a tree instead. When an earlier installation exists, the folder is shown
 * but cannot be changed.
 */
#include "wizard/dlg_path.hpp"

#include "app/catalog_ids.hpp"
#include "app/identity.hpp"
#include "app/languages.hpp"
#include "app/text_format.hpp"
#include "wizard/folder_browser.hpp"
#include "wizard/page_texts.hpp"

namespace mw {

namespace {

std::string PromptText() {
    return FormatMessageText(LoadCatalogString(text::SelectFolderPrompt),
                             {ProductDisplayName(true)});
}

}  // namespace

CDlgPath::CDlgPath(InstallSettings& settings, platform::UiToolkit& ui)
    : CWizardPage(dialog_id::Folder, settings, ui) {}

bool CDlgPath::OnInitDialog() {
    CWizardPage::OnInitDialog();
    // With any earlier installation the folder is fixed: the prompt and Browse are disabled and
    // the edit box becomes read-only, though it still shows the folder.
    if (settings_.previousState != PreviousInstallState::None) {
        dialog().Enable(folder_page::kPrompt, false);
        dialog().Enable(folder_page::kBrowse, false);
        dialog().SetReadOnly(folder_page::kFolder, true);
    }
    return true;
}

bool CDlgPath::DoDataExchange(bool save) {
    platform::Dialog& d = dialog();
    if (!save) {
        folderText = settings_.installFolder;
        d.SetText(folder_page::kFolder, folderText);
        d.SetTextLimit(folder_page::kFolder, static_cast<int>(kMaxFolderChars));
        return true;
    }
    folderText = d.Text(folder_page::kFolder);
    // The checks run in order and stop at the first failure. On failure installFolder is left
    // unchanged, the focus returns to the edit box, and the page reports false.
    if (!CheckFolderTextLength(folderText) || !CheckFolderTextCharacters(folderText) ||
        !CheckInstallFolderPlace(folderText)) {
        d.SetFocus(folder_page::kFolder);
        return false;
    }
    settings_.installFolder = folderText;
    return true;
}

void CDlgPath::SetTexts() {
    platform::Dialog& d = dialog();
    d.SetText(folder_page::kFrame, LoadCatalogString(text::FolderFrame));
    d.SetText(folder_page::kPrompt, PromptText());
    d.SetText(folder_page::kBrowse, LoadCatalogString(text::Browse));
    d.SetText(folder_page::kStatus, ContinueStatusText());
}

void CDlgPath::Stretch(int dw, int dh) {
    using namespace folder_page;
    ApplyStretch(dialog(), {{kFrame, kPrompt, kFolder, kStatus}, {kBrowse}, {}, {kStatus}}, dw, dh);
}

void CDlgPath::OnCommand(const platform::ControlEvent& event) {
    if (event.id == folder_page::kBrowse && event.what == platform::Notify::Clicked) OnBrowse();
}

void CDlgPath::OnBrowse() {
    // Saving first lets a typed folder that passes the checks become the browser's starting point.
    // An empty result means nothing was chosen and leaves everything as it was; otherwise the
    // choice is loaded back into the box.
    UpdateData(true);
    std::string chosen =
        BrowseForFolder(ui_, settings_.installFolder, ProductKeyName(productCode), PromptText());
    if (chosen.empty()) return;
    settings_.installFolder = chosen;
    UpdateData(false);
}

}  // namespace mw
