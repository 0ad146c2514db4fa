/*
 * Turns a message box's type bits into buttons, a default, an Escape result and an icon, then
 * builds and runs the box as an ordinary dialog on any toolkit. ShowMessageBoxOn makes a template,
 * measures the text and buttons, places every control, and installs a handler that ends the run
 * with the clicked button's result. On a headless toolkit it first queues a script that answers
 * the box or presses Enter. MessageBoxes picks the service that shows boxes: a test override, a
 * headless one when MW_HEADLESS=1, the interactive one, or else a fallback that echoes to stderr.
 * The override and interactive pointers are shared state guarded by one mutex.
 */
#include "platform/message_box.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/controls.hpp"
#include "platform/headless_ui.hpp"
#include "platform/locale.hpp"
#include "platform/system_words.hpp"
#include "platform/ui_dump.hpp"

namespace mw::platform {
namespace msgbox {

// The low four bits choose the button set, and any value not listed gets a lone OK, so the result
// is never empty. Each entry pairs the label in the given language with its readable form and the
// result the button returns.
std::vector<ButtonSpec> ButtonsOf(uint32_t type, uint16_t langId) {
    auto entry = [langId](BoxButton button, int result) {
        const std::string label = BoxButtonLabel(button, langId);
        return ButtonSpec{label, ReadableLabel(label), result};
    };
    switch (type & 0xF) {
        case mb::OkCancel:
            return {entry(BoxButton::Ok, idc::Ok), entry(BoxButton::Cancel, idc::Cancel)};
        case mb::AbortRetryIgnore:
            return {entry(BoxButton::Abort, idc::Abort), entry(BoxButton::Retry, idc::Retry),
                    entry(BoxButton::Ignore, idc::Ignore)};
        case mb::YesNoCancel:
            return {entry(BoxButton::Yes, idc::Yes), entry(BoxButton::No, idc::No),
                    entry(BoxButton::Cancel, idc::Cancel)};
        case mb::YesNo:
            return {entry(BoxButton::Yes, idc::Yes), entry(BoxButton::No, idc::No)};
        case mb::RetryCancel:
            return {entry(BoxButton::Retry, idc::Retry), entry(BoxButton::Cancel, idc::Cancel)};
        default:
            return {entry(BoxButton::Ok, idc::Ok)};
    }
}

// Bits 0xF00 choose the default; an index past the buttons falls back to the first. For example,
// DefButton3 with Yes/No gives index 2, which is not below 2, so the result is 0.
std::size_t DefaultButton(uint32_t type, std::size_t count) {
    std::size_t index = 0;
    if ((type & 0xF00) == mb::DefButton2) index = 1;
    if ((type & 0xF00) == mb::DefButton3) index = 2;
    return index < count ? index : 0;
}

// A result of 0 means Escape and the close button do nothing; that is the case for Yes/No,
// Abort/Retry/Ignore and any unlisted set.
int EscapeResult(uint32_t type) {
    switch (type & 0xF) {
        case mb::Ok:
            return idc::Ok;
        case mb::OkCancel:
        case mb::YesNoCancel:
        case mb::RetryCancel:
            return idc::Cancel;
        default:
            return 0;
    }
}

IconKind IconOf(uint32_t type) {
    switch (type & 0xF0) {
        case mb::IconError:
            return IconKind::Error;
        case mb::IconQuestion:
            return IconKind::Question;
        case mb::IconExclamation:
            return IconKind::Exclamation;
        case mb::IconInformation:
            return IconKind::Information;
        default:
            return IconKind::NoIcon;
    }
}

// The name becomes the icon control's text; NoIcon gives an empty name, but such a box has no icon
// control.
const char* IconName(IconKind kind) {
    switch (kind) {
        case IconKind::Error:
            return "error";
        case IconKind::Question:
            return "question";
        case IconKind::Exclamation:
            return "exclamation";
        case IconKind::Information:
            return "information";
        default:
            return "";
    }
}

// Joins the two states with a comma: the default button with focus gives "default,focus", and a
// focused non-default button gives "focus".
std::string ButtonStates(std::size_t index, std::size_t defaultIndex, bool focused) {
    std::string states;
    if (index == defaultIndex) states = "default";
    if (focused) states += states.empty() ? "focus" : ",focus";
    return states;
}

}  // namespace msgbox

namespace {

using namespace msgbox;

// Sizes and gaps used by ShowMessageBoxOn's layout arithmetic; text wider than kMaxTextWidth is
// wrapped to it.
constexpr int kMargin = 14;
constexpr int kIconSize = 32;
constexpr int kIconGap = 12;
constexpr int kMaxTextWidth = 420;
constexpr int kButtonHeight = 28;
constexpr int kButtonMinWidth = 88;
constexpr int kButtonGap = 8;
constexpr int kBandPadding = 10;
constexpr int kIconId = 0x14;
// The text control's id, distinct from the icon's and from every button result.
constexpr int kTextId = 0xFFFF;

}  // namespace

// Returns the run's result, or 0 when the toolkit gives no dialog; in headless runs it takes one
// queued answer from the front of answers.
int ShowMessageBoxOn(UiToolkit& ui, Window* owner, const std::string& text,
                     const std::string& givenCaption, uint32_t type, std::deque<int>& answers) {
    using namespace msgbox;
    // A box without caption is titled "Error", as the system's boxes are.
    const std::string caption = givenCaption.empty() ? "Error" : givenCaption;
    // The system's buttons speak the user's language, whatever the
    // application's own texts are in.
    const std::vector<ButtonSpec> buttons = ButtonsOf(type, UserDefaultLangId());
    const std::size_t defaultIndex = DefaultButton(type, buttons.size());
    const IconKind icon = IconOf(type);
    const bool rtl = (type & mb::RtlReading) != 0;

    DialogTemplate t;
    t.style = dlg::Popup | dlg::Caption | dlg::SysMenu | dlg::ModalFrame;
    t.caption = caption;
    if (icon != IconKind::NoIcon)
        t.controls.push_back({kIconId, ControlKind::Icon, 0, 0, 0, 0, 0, IconName(icon), 0});
    t.controls.push_back({kTextId, ControlKind::Text,
                          ctl::NoPrefix | (rtl ? ctl::Right | ctl::RtlReading : 0u), 0, 0, 0, 0,
                          text, 0});
    for (const ButtonSpec& b : buttons)
        t.controls.push_back(
            {b.result, ControlKind::PushButton, ctl::TabStop, 0, 0, 0, 0, b.label, 0});
    // Null on a real toolkit, in which case no script is queued below.
    auto* headless = dynamic_cast<HeadlessToolkit*>(&ui);
    std::unique_ptr<Dialog> box = ui.CreateDialog(t, nullptr, owner);
    if (!box) {
        // No display: the text still reaches the user, and no button was pressed.
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return 0;
    }
    box->SetWindowClass("MessageBox");

    // The text is measured unwrapped first, and wrapped only when one line would be wider than
    // 420.
    Rect measured = box->MeasureText(text, 0);
    if (measured.w > kMaxTextWidth) measured = box->MeasureText(text, kMaxTextWidth);
    const int textW = measured.w, textH = measured.h;
    std::vector<int> buttonWidths;
    int buttonsW = 0;
    for (const ButtonSpec& b : buttons) {
        const int bw = std::max(kButtonMinWidth, box->TextWidth(b.text) + 24);
        buttonWidths.push_back(bw);
        buttonsW += bw;
    }
    // Safe from unsigned underflow because ButtonsOf always returns at least one button. For
    // example, OK/Cancel at 88 each gives 176 + 8 = 184, so width is max(240, 184 + 28) = 240
    // unless the text is wider.
    buttonsW += kButtonGap * static_cast<int>(buttons.size() - 1);
    const int iconW = icon == IconKind::NoIcon ? 0 : kIconSize + kIconGap;
    const int contentW = iconW + textW;
    const int width = std::max({240, contentW + 2 * kMargin, buttonsW + 2 * kMargin});
    const int contentH = std::max(icon == IconKind::NoIcon ? 0 : kIconSize, textH);
    // For example, one 13-pixel line and no icon give bandY 14 + 13 + 14 = 41 and height 41 + 10 +
    // 28 + 10 = 89.
    const int bandY = kMargin + contentH + kMargin;
    const int height = bandY + kBandPadding + kButtonHeight + kBandPadding;
    // The icon sits on the reading side's start; the text fills the rest.
    const int iconX = rtl ? width - kMargin - kIconSize : kMargin;
    // In RTL the text starts contentW from the right margin, which leaves iconW after it for the
    // icon at the right edge.
    const int textX = rtl ? width - kMargin - contentW : kMargin + iconW;
    if (icon != IconKind::NoIcon)
        box->SetControlRect(kIconId,
                            {iconX, kMargin + (contentH - kIconSize) / 2, kIconSize, kIconSize});
    box->SetControlRect(kTextId, {textX, kMargin + (contentH - textH) / 2, textW, textH});
    // The buttons are right-aligned, so the last one ends at width minus the margin.
    int bx = width - kMargin - buttonsW;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        box->SetControlRect(buttons[i].result,
                            {bx, bandY + kBandPadding, buttonWidths[i], kButtonHeight});
        bx += buttonWidths[i] + kButtonGap;
    }
    // Keeps the position the toolkit gave and changes only the size.
    const Rect at = box->Geometry();
    box->SetGeometry({at.x, at.y, width, height});
    // The default button also takes focus, so Enter or space acts on it.
    const int defaultId = buttons[defaultIndex].result;
    box->SetDefaultButton(defaultId);
    box->SetFocus(defaultId);

    const int escapeResult = EscapeResult(type);
    Dialog* self = box.get();
    // The handler keeps a reference to buttons, which holds because box is declared after buttons
    // and is destroyed first, when this function returns.
    box->SetHandler([self, &buttons, escapeResult](const ControlEvent& event) {
        if (event.what != Notify::Clicked) return;
        for (const ButtonSpec& b : buttons) {
            if (b.result == event.id) {
                self->EndDialog(event.id);
                return;
            }
        }
        // Escape and the close button; Yes/No and Abort/Retry/Ignore must be answered.
        if (event.id == cmd::Cancel && escapeResult != 0) self->EndDialog(escapeResult);
    });

    if (headless) {
        // An answer ends the run with its value as given, even one that matches no button; it goes
        // to the front so this run takes it before scripts queued earlier.
        if (!answers.empty()) {
            const int answer = answers.front();
            answers.pop_front();
            headless->modalScripts.push_front([answer](HeadlessDialog& d) { d.EndDialog(answer); });
        } else if (headless->steps.empty()) {
            headless->modalScripts.push_front([](HeadlessDialog& d) { d.PressKey(Key::Enter); });
        }
    }
    return box->RunModal();
}

namespace {

// Reads comma-separated decimal numbers and stops at the first item that is not a number or is
// followed by anything but a comma: "6,7" gives 6 and 7, "6;7" gives only 6.
std::deque<int> AnswersFromEnvironment() {
    std::deque<int> answers;
    const char* list = std::getenv("MW_MSGBOX_ANSWERS");
    if (!list) return answers;
    for (const char* p = list; *p;) {
        char* end = nullptr;
        long v = std::strtol(p, &end, 10);
        if (end == p) break;
        answers.push_back(static_cast<int>(v));
        p = *end == ',' ? end + 1 : end;
        if (*end != ',') break;
    }
    return answers;
}

// Guards g_override and g_interactive; neither pointer is owned here.
std::mutex g_mutex;
MessageBoxService* g_override = nullptr;
MessageBoxService* g_interactive = nullptr;

// Only exactly "1" counts; "true" or "0" do not.
bool HeadlessRequested() {
    const char* v = std::getenv("MW_HEADLESS");
    return v && std::strcmp(v, "1") == 0;
}

}  // namespace

// Records every box, then shows it on the configured toolkit, or else on one toolkit made on first
// use and kept for the process.
int HeadlessMessageBoxes::Show(Window* owner, const std::string& text, const std::string& caption,
                               uint32_t type) {
    shown.push_back({text, caption, type});
    if (echo)
        std::fprintf(stderr, "%s: %s\n", caption.empty() ? "Error" : caption.c_str(), text.c_str());
    // The same box as the real one, on a toolkit without display.
    static HeadlessToolkit* own = new HeadlessToolkit;
    return ShowMessageBoxOn(toolkit ? *toolkit : *own, owner, text, caption, type, answers);
}

// The order of precedence is test override, then MW_HEADLESS=1, then the interactive service, then
// the fallback. The lock is released before Ui() is called or a static is built.
MessageBoxService& MessageBoxes() {
    MessageBoxService* interactive = nullptr;
    {
        std::lock_guard lock(g_mutex);
        if (g_override) return *g_override;
        interactive = g_interactive;
    }
    if (HeadlessRequested()) {
        // Built once, so the environment's answers are read only on the first call, and later
        // changes to them are not seen.
        static HeadlessMessageBoxes* headless = [] {
            auto* h = new HeadlessMessageBoxes;
            h->answers = AnswersFromEnvironment();
            // The process's headless toolkit, so that a script drives boxes too.
            h->toolkit = &Ui();
            return h;
        }();
        return *headless;
    }
    if (!interactive) {
        // A program without a user interface: nobody could answer, so the
        // default button does, and the text still reaches the user.
        static HeadlessMessageBoxes* fallback = [] {
            auto* h = new HeadlessMessageBoxes;
            h->echo = true;
            return h;
        }();
        return *fallback;
    }
    return *interactive;
}

// Passing nullptr removes the override; the caller keeps ownership and must keep the service alive
// while it is set.
void SetMessageBoxesForTesting(MessageBoxService* service) {
    std::lock_guard lock(g_mutex);
    g_override = service;
}

// Passing nullptr makes MessageBoxes fall back to the echoing service, unless headless mode or an
// override applies.
void SetInteractiveMessageBoxes(MessageBoxService* service) {
    std::lock_guard lock(g_mutex);
    g_interactive = service;
}

}  // namespace mw::platform
