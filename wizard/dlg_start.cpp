#include "wizard/dlg_start.hpp"

#include <algorithm>

#include "app/catalog_ids.hpp"
#include "app/identity.hpp"
#include "app/languages.hpp"
#include "app/text_format.hpp"
#include "app/version_info.hpp"
#include "platform/image.hpp"

namespace mw {

using namespace start_page;

CDlgStart::CDlgStart(InstallSettings& settings, platform::UiToolkit& ui)
    : CWizardPage(dialog_id::Start, settings, ui) {}

// Always succeeds, so this page never blocks leaving it.
bool CDlgStart::DoDataExchange(bool) {
    return true;
}

bool CDlgStart::OnInitDialog() {
    CWizardPage::OnInitDialog();
    int counter = 0, toSelect = -1;
    // counter is the insertion slot for the next item. toSelect ends as the list position of the
    // current language, or stays -1 if that language is not listed.
    for (LanguageIndex index : kListedLanguages) AddLanguage(index, counter, toSelect);
    // The dropped list is as wide as the widest name plus 30 pixels; the
    // closed list keeps its size.
    int widest = 0;
    for (int i = 0; i < dialog_->ItemCount(kLanguages); ++i) {
        std::string text = dialog_->Item(kLanguages, i)->text;
        // Names are clipped to 256 characters before measuring. For example, names 80 and 120
        // pixels wide give a 150-pixel drop-down list.
        if (text.size() > 256) text.resize(256);
        widest = std::max(widest, dialog_->TextWidth(text));
    }
    dialog_->SetDropWidth(kLanguages, widest + 30);
    dialog_->SetSelection(kLanguages, toSelect);
    // The copyright line of the version resource; the template's text stays
    // without one.
    const std::string copyright = VersionInfo::OfRunningProgram().String("LegalCopyright");
    if (!copyright.empty()) dialog_->SetText(kCopyright, copyright);
    return true;
}

void CDlgStart::AddLanguage(LanguageIndex index, int& counter, int& toSelect) {
    platform::ListItem item;
    item.text = LanguageName(index);
    item.value = index;
    // The 18 x 12 flag, shown to the left of its name.
    if (auto flag = platform::LoadIconResource(WizardResources(), FlagIconId(index), 18, 12))
        item.image = dialog_->AddImage(kLanguages, *flag);
    const int position = dialog_->InsertItem(kLanguages, counter, item);
    ++counter;
    if (index == CurrentLanguage()) toSelect = position;
}

void CDlgStart::OnCommand(const platform::ControlEvent& event) {
    if (event.id == kLanguages && event.what == platform::Notify::SelectionChanged)
        OnLanguageChange();
}

void CDlgStart::OnLanguageChange() {
    const int position = dialog_->Selection(kLanguages);
    // No selection (-1) or an unreadable item leaves the language unchanged.
    if (position < 0) return;
    const std::optional<platform::ListItem> item = dialog_->Item(kLanguages, position);
    if (!item) return;
    OnLanguageChosen(static_cast<LanguageIndex>(item->value));
}

void CDlgStart::SetTexts() {
    std::string earlier;
    // earlier receives the installed version's text, which is used by the newer-version and
    // older-version cases.
    const PreviousInstallState state = settings_.GetPreviousState(&earlier);
    const std::string product = ProductDisplayName(false);
    const std::string next = LoadCatalogString(text::Next);
    const std::string cancel = LoadCatalogString(text::Cancel);
    std::string info, status;
    switch (state) {
        case PreviousInstallState::None:
            info = FormatMessageText(LoadCatalogString(text::InstallationOf), {product});
            status = FormatMessageText(LoadCatalogString(text::ClickToContinue), {next});
            break;
        case PreviousInstallState::SameVersion:
            // Same version: the page offers a reinstall and names Cancel as the way out next to
            // Next.
            info = FormatMessageText(LoadCatalogString(text::AlreadyInstalled), {product}) +
                   "\r\n" + LoadCatalogString(text::ConfirmReinstallation);
            status =
                FormatMessageText(LoadCatalogString(text::ClickToContinueOrExit), {next, cancel});
            break;
        case PreviousInstallState::NewerVersion:
            // Newer version installed: the status names only Cancel, matching the host, which
            // disables Next in this state.
            info = FormatMessageText(LoadCatalogString(text::InstallationOf), {product}) + "\r\n" +
                   FormatMessageText(LoadCatalogString(text::NewerInstalled), {earlier});
            status = FormatMessageText(LoadCatalogString(text::ClickToExit), {cancel});
            break;
        default:  // OlderVersion and any other value
            // Older version or any other value: the info reads as an update from earlier to this
            // product.
            info = FormatMessageText(LoadCatalogString(text::UpdateFromTo), {earlier, product});
            status = FormatMessageText(LoadCatalogString(text::ClickToContinue), {next});
            break;
    }
    dialog_->SetText(kInfo, info);
    dialog_->SetText(kStatus, status);
    dialog_->SetText(kLabel, LoadCatalogString(text::SelectLanguage));
}

void CDlgStart::Stretch(int dw, int dh) {
    ApplyStretch(*dialog_, {{kLanguages, kCopyright, kInfo, kStatus}, {}, {kInfo}, {kStatus}}, dw,
                 dh);
}

}  // namespace mw
