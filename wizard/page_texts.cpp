/*
 * Holds the shared status text and the checks a page runs on a folder text before leaving it; each
 * check returns true without a word when the text passes, and otherwise shows one exclamation box
 * and returns false.
 */
#include "wizard/page_texts.hpp"

#include "app/catalog_ids.hpp"
#include "app/errors.hpp"
#include "app/languages.hpp"
#include "app/text_format.hpp"
#include "app/user_path_text.hpp"
#include "platform/message_box.hpp"
#include "platform/trusted_path.hpp"
#include "wizard/folder_browser.hpp"

namespace mw {

namespace {

// The framework's own message, not a catalog text: its resource id as is.
constexpr uint32_t kMaxCharsMessage = 61716;

}  // namespace

std::string ContinueStatusText() {
    // The Next caption comes from the catalog too, so the sentence names the button as it is
    // labelled.
    return FormatMessageText(LoadCatalogString(text::ClickToContinue),
                             {LoadCatalogString(text::Next)});
}

bool CheckFolderTextLength(const std::string& text) {
    if (FolderTextLength(text) <= kMaxFolderChars) return true;
    // If the framework has no string for the id, an empty text is formatted, and false is still
    // returned.
    ShowMessage(FormatMessageText(LoadStringById(kMaxCharsMessage).value_or(std::string()),
                                  {std::to_string(kMaxFolderChars)}),
                platform::mb::IconExclamation);
    return false;
}

bool CheckFolderTextCharacters(const std::string& text) {
    if (IsAcceptableUserPathText(text)) return true;
    ShowMessage(SystemErrorText(kErrorBadPathname, 0), platform::mb::IconExclamation);
    return false;
}

bool CheckInstallFolderPlace(const std::string& text) {
    // An empty text passes as well, since only a text starting with '/' is examined.
    if (text.empty() || text[0] != '/') return true;
    const std::string folder = platform::FolderOthersCouldChange(text);
    // An empty result means no such folder was found, so the place is accepted.
    if (folder.empty()) return true;
    ShowMessage(FormatMessageText(LoadCatalogString(text::OthersCouldChangeFolder), {folder}),
                platform::mb::IconExclamation);
    return false;
}

}  // namespace mw
