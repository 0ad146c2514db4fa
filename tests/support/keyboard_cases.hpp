// One table of keyboard cases on a window with a page (radio group, check
// box, edit, push buttons), run by the headless toolkit's unit tests and by
// the FLTK windows' display tests, so that the rules of the control model
// hold the same on both: each toolkit presses the keys and types in its own
// way (the FLTK one as key events reaching its widgets), the table says what
// must come of it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/controls.hpp"
#include "platform/dialog_base.hpp"
#include "platform/dialog_template.hpp"

namespace mwtest {

// The window: Next (the default button) and Cancel.
inline const char kKeyboardHost[] = R"(dialog 1
size 200 100
font "MS Shell Dlg" 8
caption "Keyboard"
style popup caption sysmenu
control 1 defpushbutton "Next" 100 80 40 14 tabstop group
control 2 pushbutton "Cancel" 150 80 40 14 tabstop
)";

// The page: a radio group, a check box, an edit and a push button of its own.
inline const char kKeyboardPage[] = R"(dialog 2
size 190 70
font "MS Shell Dlg" 8
style child control
control 20 radiobutton "Quick" 5 5 80 8 group tabstop
control 21 radiobutton "Advanced" 5 15 80 8
control 22 radiobutton "Other" 5 25 80 8
control 23 checkbox "Desktop" 5 35 80 8 tabstop group
control 24 edit "" 5 47 100 12 tabstop group
control 25 pushbutton "Browse" 110 46 40 14 tabstop
)";

// A key, or (when `typed` is set) text typed at the focused edit.
struct KeyStep {
    mw::platform::Key key = mw::platform::Key::Space;
    const char* typed = nullptr;
};

inline KeyStep Typed(const char* text) {
    return {mw::platform::Key::Space, text};
}

struct KeyboardCase {
    const char* name;
    int checked;                // the radio button checked at the start, 0: none
    std::vector<int> disabled;  // controls disabled at the start
    int focus;                  // the control focused at the start
    const char* editText;       // the edit's text at the start
    std::vector<KeyStep> steps;
    int focusAfter;
    int checkedAfter;
    bool boxAfter;
    std::string editAfter;
    std::vector<int> clicked;  // the Clicked notifications, in order
};

inline const std::vector<KeyboardCase>& KeyboardCases() {
    using mw::platform::Key;
    static const std::vector<KeyboardCase> cases = {
        // Radio groups: the focus and the check move together; Tab lands on
        // the checked button, so that Space cannot undo the choice.
        {"Down checks and focuses the next button",
         20,
         {},
         20,
         "",
         {{Key::Down}},
         21,
         21,
         false,
         "",
         {21}},
        {"Up after Down comes back",
         20,
         {},
         20,
         "",
         {{Key::Down}, {Key::Up}},
         20,
         20,
         false,
         "",
         {21, 20}},
        {"Down stops at the group's end", 22, {}, 22, "", {{Key::Down}}, 22, 22, false, "", {}},
        {"Up stops at the group's start", 20, {}, 20, "", {{Key::Up}}, 20, 20, false, "", {}},
        {"a disabled button is passed over",
         20,
         {21},
         20,
         "",
         {{Key::Down}},
         22,
         22,
         false,
         "",
         {22}},
        {"Tab lands on the checked button", 21, {}, 2, "", {{Key::Tab}}, 21, 21, false, "", {}},
        {"Space there keeps the choice",
         21,
         {},
         2,
         "",
         {{Key::Tab}, {Key::Space}},
         21,
         21,
         false,
         "",
         {21}},
        {"Shift+Tab lands on it as well", 22, {}, 23, "", {{Key::ShiftTab}}, 22, 22, false, "", {}},
        {"Tab leaves the group for the next stop",
         21,
         {},
         2,
         "",
         {{Key::Tab}, {Key::Tab}},
         23,
         21,
         false,
         "",
         {}},
        {"without a checked button Tab takes the first",
         0,
         {},
         2,
         "",
         {{Key::Tab}},
         20,
         0,
         false,
         "",
         {}},
        {"a disabled checked button is not landed on",
         21,
         {21},
         2,
         "",
         {{Key::Tab}},
         20,
         21,
         false,
         "",
         {}},
        // Tab order: through the window's buttons, then the page's stops,
        // passing over what cannot take the focus, round to the start.
        {"Tab passes over a disabled edit", 20, {24}, 23, "", {{Key::Tab}}, 25, 20, false, "", {}},
        {"Tab passes over a disabled window button",
         20,
         {2},
         1,
         "",
         {{Key::Tab}},
         20,
         20,
         false,
         "",
         {}},
        {"Tab from the page's last stop goes round to the window's first",
         20,
         {},
         25,
         "",
         {{Key::Tab}},
         1,
         20,
         false,
         "",
         {}},
        {"Shift+Tab from the window's first goes to the page's last",
         20,
         {},
         1,
         "",
         {{Key::ShiftTab}},
         25,
         20,
         false,
         "",
         {}},
        // Enter and Space.
        {"Enter in an edit presses the default button and leaves the focus",
         20,
         {},
         24,
         "/opt",
         {{Key::Enter}},
         24,
         20,
         false,
         "/opt",
         {1}},
        {"Enter on another push button presses that one",
         20,
         {},
         25,
         "",
         {{Key::Enter}},
         25,
         20,
         false,
         "",
         {25}},
        {"Enter on a check box presses the default button, not the box",
         20,
         {},
         23,
         "",
         {{Key::Enter}},
         23,
         20,
         false,
         "",
         {1}},
        {"Enter with the default button disabled does nothing",
         20,
         {1},
         24,
         "",
         {{Key::Enter}},
         24,
         20,
         false,
         "",
         {}},
        {"Space toggles the focused check box",
         20,
         {},
         23,
         "",
         {{Key::Space}},
         23,
         20,
         true,
         "",
         {23}},
        {"Space on a push button presses it",
         20,
         {},
         25,
         "",
         {{Key::Space}},
         25,
         20,
         false,
         "",
         {25}},
        {"Escape sends Cancel", 20, {}, 24, "", {{Key::Escape}}, 24, 20, false, "", {2}},
        // An edit reached by Tab has its text selected: typing replaces it.
        {"an edit reached by Tab starts selected, so typing replaces it",
         20,
         {},
         23,
         "/opt/old",
         {{Key::Tab}, Typed("new")},
         24,
         20,
         false,
         "new",
         {}},
        {"and by Shift+Tab",
         20,
         {},
         25,
         "/opt/old",
         {{Key::ShiftTab}, Typed("x")},
         24,
         20,
         false,
         "x",
         {}},
        {"a text set by the program leaves the caret at its end",
         20,
         {},
         24,
         "/opt/old",
         {Typed("er")},
         24,
         20,
         false,
         "/opt/older",
         {}},
    };
    return cases;
}

// How one toolkit's test acts: a key at the window, text typed at the
// focused control, and letting what was posted arrive.
struct KeyDriver {
    std::function<void(mw::platform::Dialog& window, mw::platform::Key key)> press;
    std::function<void(mw::platform::Dialog& window, const std::string& text)> type;
    std::function<void()> settle;
};

inline mw::platform::DialogTemplate ParseKeyboardTemplate(const char* source) {
    uint32_t id = 0;
    mw::platform::DialogTemplate t;
    std::string error;
    EXPECT_TRUE(mw::platform::ParseDialogSource(source, id, t, error)) << error;
    return t;
}

// Runs one case on `ui`'s dialogs (the window titled `caption`).
inline void RunKeyboardCase(mw::platform::UiToolkit& ui, const KeyboardCase& c,
                            const KeyDriver& driver, const std::string& caption = "Keyboard") {
    using namespace mw::platform;
    SCOPED_TRACE(c.name);
    DialogTemplate hostLayout = ParseKeyboardTemplate(kKeyboardHost);
    hostLayout.caption = caption;
    std::unique_ptr<Dialog> host = ui.CreateDialog(hostLayout, nullptr);
    ASSERT_NE(host, nullptr);
    std::unique_ptr<Dialog> page =
        ui.CreateDialog(ParseKeyboardTemplate(kKeyboardPage), host.get());
    ASSERT_NE(page, nullptr);
    std::vector<int> clicked;
    auto record = [&clicked](const ControlEvent& e) {
        if (e.what == Notify::Clicked) clicked.push_back(e.id);
    };
    host->SetHandler(record);
    page->SetHandler(record);
    page->ShowDialog(true);
    host->ShowDialog(true);
    auto of = [&](int id) -> Dialog& { return id < 10 ? *host : *page; };
    if (c.checked) page->SetChecked(c.checked, true);
    for (int id : c.disabled) of(id).Enable(id, false);
    page->SetText(24, c.editText);
    of(c.focus).SetFocus(c.focus);
    driver.settle();
    for (const KeyStep& step : c.steps) {
        if (step.typed) {
            driver.type(*host, step.typed);
        } else {
            driver.press(*host, step.key);
        }
        driver.settle();
    }
    EXPECT_EQ(of(c.focusAfter).Focus(), c.focusAfter) << "the focus";
    for (int id : {20, 21, 22}) EXPECT_EQ(page->IsChecked(id), id == c.checkedAfter) << id;
    EXPECT_EQ(page->IsChecked(23), c.boxAfter) << "the check box";
    EXPECT_EQ(page->Text(24), c.editAfter) << "the edit";
    EXPECT_EQ(clicked, c.clicked) << "the clicks";
    page.reset();
    host.reset();
}

}  // namespace mwtest
