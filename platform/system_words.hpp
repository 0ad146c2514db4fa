// The words of the system's own dialog parts that our windows stand in for:
// the buttons of message boxes and the items of the window menu. The system
// shows them in the user's language (the locale of the session), not in the
// language an application picked, so they are looked up by the user's
// default language.
#pragma once

#include <cstdint>
#include <string>

namespace mw::platform {

enum class BoxButton { Ok, Cancel, Abort, Retry, Ignore, Yes, No };

// The button's label in the language of `langId` (its primary language
// decides), '&' before the access key where the button has one. Languages
// without a row, and 0, read English.
std::string BoxButtonLabel(BoxButton button, uint16_t langId);

// The window menu's item of a system command (sc::Minimize, sc::Restore, the
// ones our windows offer) in the language of `langId`, with its access key;
// English for languages without a row; empty for other commands.
std::string SystemMenuText(int command, uint16_t langId);

}  // namespace mw::platform
