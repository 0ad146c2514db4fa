// The real dialogs' modal loop on an X display.
// The test framework first: FLTK's headers bring in Xlib, whose macros (None,
// Status, ...) would otherwise rewrite its names.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <FL/Fl.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Text_Display.H>
#include <FL/Fl_Tree.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/controls.hpp"
#include "platform/dialog_base.hpp"
#include "platform/dialog_template.hpp"
#include "platform/headless_ui.hpp"
#include "platform/ui/fltk_ui.hpp"
#include "support/keyboard_cases.hpp"
#include "support/real_font_metrics.hpp"

// Last: Xlib defines macros (None, Status, ...) that clash with other headers.
#include <X11/Xlib.h>

namespace mw::platform {
namespace {

using namespace std::chrono_literals;

// Held open for a whole test: an X server resets whenever its last client
// leaves.
struct DisplayHolder {
    Display* display = XOpenDisplay(nullptr);
    ~DisplayHolder() {
        if (display) XCloseDisplay(display);
    }
};

// A dialog that holds one control, its caption made unique to this process.
DialogTemplate OneControlLayout(const std::string& caption, int width, int height,
                                DialogControl control) {
    DialogTemplate layout;
    layout.width = width;
    layout.height = height;
    layout.caption = caption + " " + std::to_string(getpid());
    layout.controls.push_back(std::move(control));
    return layout;
}

// The first widget of type T below `group`, depth first.
template <class T>
T* FindWidget(Fl_Group* group) {
    for (int i = 0; i < group->children(); ++i) {
        if (auto* found = dynamic_cast<T*>(group->child(i))) return found;
        if (Fl_Group* g = group->child(i)->as_group())
            if (T* found = FindWidget<T>(g)) return found;
    }
    return nullptr;
}

Fl_Widget* FindLabelled(Fl_Group* group, const char* label) {
    for (int i = 0; i < group->children(); ++i) {
        Fl_Widget* w = group->child(i);
        if (w->label() && std::strcmp(w->label(), label) == 0) return w;
        if (Fl_Group* g = w->as_group())
            if (Fl_Widget* found = FindLabelled(g, label)) return found;
    }
    return nullptr;
}

// Clicks "Go" the way a mouse release does: the button's callback, nothing
// else on the display.
void PressGo(void*) {
    if (Fl_Window* window = Fl::first_window())
        if (Fl_Widget* go = FindLabelled(window, "Go")) go->do_callback();
}

// Sends the window an event of no meaning, which wakes a loop that waits for
// the display.
void Nudge(const std::string& caption) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    ::Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) && name && caption == name) {
                XEvent event{};
                event.xclient.type = ClientMessage;
                event.xclient.window = children[i];
                event.xclient.message_type = XInternAtom(display, "MW_NUDGE", False);
                event.xclient.format = 32;
                XSendEvent(display, children[i], False, NoEventMask, &event);
            }
            if (name) XFree(name);
        }
        if (children) XFree(children);
    }
    XSync(display, False);
    XCloseDisplay(display);
}

// A click that ends the dialog runs from the event loop after the click
// itself; the modal loop must then return at once, not when the display
// next happens to send something (on an idle display: never).
TEST(RealDialogModalLoop, ReturnsAsSoonAsAClickEndsTheDialog) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    DisplayHolder holder;
    if (!holder.display) GTEST_SKIP() << "the X display cannot be opened";

    DialogControl go;
    go.id = 7;
    go.kind = ControlKind::PushButton;
    go.flags = ctl::TabStop;
    go.x = 10;
    go.y = 10;
    go.width = 50;
    go.height = 14;
    go.text = "Go";
    const DialogTemplate layout = OneControlLayout("Loop test", 120, 40, go);
    std::unique_ptr<Dialog> dialog = FltkToolkit().CreateDialog(layout, nullptr, nullptr);
    ASSERT_NE(dialog, nullptr);
    dialog->SetHandler([&](const ControlEvent& event) {
        if (event.id == 7 && event.what == Notify::Clicked) dialog->EndDialog(7);
    });

    // Pressed once the window is up and the display has gone quiet.
    Fl::add_timeout(0.5, PressGo, nullptr);
    std::atomic<bool> returned{false}, nudged{false};
    std::thread watchdog([&] {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!returned && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        while (!returned) {
            nudged = true;
            Nudge(layout.caption);
            std::this_thread::sleep_for(200ms);
        }
    });
    const int result = dialog->RunModal();
    returned = true;
    watchdog.join();
    EXPECT_EQ(result, 7);
    EXPECT_FALSE(nudged) << "the loop went on waiting after its dialog had ended";
    dialog.reset();
}

// An item selected before the window is shown (the folder chooser's start
// folder, deep in a long list) is in view once the window is up.
TEST(RealDialogTree, TheSelectionMadeBeforeShowingIsScrolledIntoView) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    DisplayHolder holder;
    if (!holder.display) GTEST_SKIP() << "the X display cannot be opened";

    DialogControl tree;
    tree.id = 9;
    tree.kind = ControlKind::Tree;
    tree.flags = ctl::TabStop;
    tree.x = 5;
    tree.y = 5;
    tree.width = 150;
    tree.height = 80;
    const DialogTemplate layout = OneControlLayout("Tree test", 160, 120, tree);
    std::unique_ptr<Dialog> dialog = FltkToolkit().CreateDialog(layout, nullptr, nullptr);
    ASSERT_NE(dialog, nullptr);
    TreeItem target = kTreeRoot;
    for (int i = 0; i < 60; ++i) {
        const TreeItem item =
            dialog->InsertTreeItem(9, kTreeRoot, "folder " + std::to_string(i), false);
        if (i == 47) target = item;
    }
    dialog->SelectTreeItem(9, target);
    dialog->ShowDialog(true);
    Fl::check();

    Fl_Tree* shown = FindWidget<Fl_Tree>(Fl::first_window());
    ASSERT_NE(shown, nullptr);
    Fl_Tree_Item* selected = shown->first_selected_item();
    ASSERT_NE(selected, nullptr);
    EXPECT_STREQ(selected->label(), "folder 47");
    EXPECT_TRUE(shown->displayed(selected)) << "the selected item is scrolled out of view";
    dialog.reset();
}

// A line longer than a read-only log panel is wide is shown whole, down to
// its last character, inside the panel (the installation log's folders).
TEST(RealDialogLog, ALongLineIsNotCutOffAtThePanelsEdge) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    DisplayHolder holder;
    if (!holder.display) GTEST_SKIP() << "the X display cannot be opened";

    DialogControl log;
    log.id = 4;
    log.kind = ControlKind::Edit;
    log.flags = ctl::MultiLine | ctl::ReadOnly;
    log.x = 5;
    log.y = 5;
    log.width = 150;
    log.height = 60;
    const DialogTemplate layout = OneControlLayout("Log test", 160, 80, log);
    std::unique_ptr<Dialog> dialog = FltkToolkit().CreateDialog(layout, nullptr, nullptr);
    ASSERT_NE(dialog, nullptr);
    const std::string line =
        "Creating a Shortcut in the Start Menu (Folder \"/usr/local/share/applications/"
        "Meridan Works/Arbolux 7\").";
    ASSERT_GT(dialog->TextWidth(line), dialog->TextAreaWidth(4)) << "the line must be too long";
    dialog->AppendText(4, line + "\r\n");
    dialog->ScrollToTop(4);
    dialog->ShowDialog(true);
    Fl::check();

    Fl_Text_Display* panel = FindWidget<Fl_Text_Display>(Fl::first_window());
    ASSERT_NE(panel, nullptr);
    int x = 0, y = 0;
    ASSERT_NE(panel->position_to_xy(static_cast<int>(line.size()) - 1, &x, &y), 0)
        << "the line's end is not in view";
    EXPECT_LT(x, panel->x() + panel->w()) << "the line's end is cut off";
    dialog.reset();
}

// A key as the window gets it from the display, then the clicks it posted.
void PressKey(int key, int state = 0) {
    Fl::e_keysym = key;
    Fl::e_state = state;
    Fl::e_length = 0;
    Fl::handle(FL_KEYBOARD, Fl::first_window());
    for (int i = 0; i < 5; ++i) Fl::check();
}

// The method page's keyboard: the arrow keys move the focus and the check
// together, Tab lands on the checked button (Space there cannot undo the
// choice), and a button that has the focus shows it.
TEST(RealDialogRadioGroup, ArrowsMoveFocusAndCheckAndTabLandsOnTheCheckedButton) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    DisplayHolder holder;
    if (!holder.display) GTEST_SKIP() << "the X display cannot be opened";

    DialogTemplate layout;
    std::string error;
    uint32_t id = 0;
    ASSERT_TRUE(ParseDialogSource(R"(dialog 3
size 120 80
font "MS Shell Dlg" 8
caption "Radio test"
style popup caption sysmenu
control 1 defpushbutton "Next" 5 60 40 14 tabstop group
control 20 radiobutton "Quick" 5 5 80 8 group tabstop
control 21 radiobutton "Advanced" 5 15 80 8
control 22 radiobutton "Other" 5 25 80 8
control 23 checkbox "D" 5 40 80 8 tabstop group
)",
                                  id, layout, error))
        << error;
    layout.caption += " " + std::to_string(getpid());
    std::unique_ptr<Dialog> dialog = FltkToolkit().CreateDialog(layout, nullptr, nullptr);
    ASSERT_NE(dialog, nullptr);
    dialog->SetChecked(20, true);
    dialog->ShowDialog(true);
    dialog->SetFocus(20);
    Fl::check();
    auto checked = [&] {
        for (int id : {20, 21, 22})
            if (dialog->IsChecked(id)) return id;
        return 0;
    };

    PressKey(FL_Down);
    EXPECT_EQ(dialog->Focus(), 21) << "the focus stayed behind the check";
    EXPECT_EQ(checked(), 21);
    EXPECT_TRUE(FindLabelled(Fl::first_window(), "Advanced")->visible_focus());
    PressKey(FL_Up);
    EXPECT_EQ(dialog->Focus(), 20);
    EXPECT_EQ(checked(), 20);

    PressKey(FL_Down);
    PressKey(FL_Down);
    EXPECT_EQ(checked(), 22);
    dialog->SetFocus(1);
    PressKey(FL_Tab);
    EXPECT_EQ(dialog->Focus(), 22) << "Tab landed on an unchecked button";
    PressKey(' ');
    EXPECT_EQ(checked(), 22) << "Space undid the choice";
    PressKey(FL_Tab);
    EXPECT_EQ(dialog->Focus(), 23);
    PressKey(FL_Tab, FL_SHIFT);
    EXPECT_EQ(dialog->Focus(), 22);
    dialog.reset();
}

// The shared keyboard table on the real windows: each key reaches the focused
// widget first, as it comes from the display, and only what the widgets
// leave goes on to the control model; typing goes to FLTK's own editor.
TEST(RealDialogKeyboard, SharedKeyboardCases) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    DisplayHolder holder;
    if (!holder.display) GTEST_SKIP() << "the X display cannot be opened";
    static char text[2] = {};
    auto send = [](int sym, int state, char typed) {
        text[0] = typed;
        Fl::e_keysym = sym;
        Fl::e_state = state;
        Fl::e_text = text;
        Fl::e_length = typed ? 1 : 0;
        Fl::handle(FL_KEYBOARD, Fl::first_window());
    };
    mwtest::KeyDriver driver{[&](Dialog&, Key key) {
                                 switch (key) {
                                     case Key::Enter:
                                         return send(FL_Enter, 0, 0);
                                     case Key::Escape:
                                         return send(FL_Escape, 0, 0);
                                     case Key::Tab:
                                         return send(FL_Tab, 0, 0);
                                     case Key::ShiftTab:
                                         return send(FL_Tab, FL_SHIFT, 0);
                                     case Key::Space:
                                         return send(' ', 0, ' ');
                                     case Key::Up:
                                         return send(FL_Up, 0, 0);
                                     case Key::Down:
                                         return send(FL_Down, 0, 0);
                                     default:
                                         FAIL() << "a key the table does not use";
                                 }
                             },
                             [&](Dialog&, const std::string& typed) {
                                 for (char ch : typed) send(static_cast<unsigned char>(ch), 0, ch);
                             },
                             [] {
                                 for (int i = 0; i < 5; ++i) Fl::check();
                             }};
    for (const mwtest::KeyboardCase& c : mwtest::KeyboardCases())
        mwtest::RunKeyboardCase(FltkToolkit(), c, driver, "Keyboard " + std::to_string(getpid()));
}

// The window menu: a right-click on the banner asks for it at the pointer;
// Shift+F10 and the Menu key (which no window manager takes, unlike
// Alt+Space) ask for it under the focused control.
TEST(RealDialogWindowMenu, OpensAtThePointerOrUnderTheFocus) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    DisplayHolder holder;
    if (!holder.display) GTEST_SKIP() << "the X display cannot be opened";

    DialogTemplate layout;
    std::string error;
    uint32_t id = 0;
    ASSERT_TRUE(ParseDialogSource(R"(dialog 4
size 160 80
font "MS Shell Dlg" 8
caption "Menu test"
style popup caption sysmenu
control 5 whiterect "" 0 0 40 80
control 7 pushbutton "Go" 60 40 50 14 tabstop
)",
                                  id, layout, error))
        << error;
    layout.caption += " " + std::to_string(getpid());
    std::unique_ptr<Dialog> dialog = FltkToolkit().CreateDialog(layout, nullptr, nullptr);
    ASSERT_NE(dialog, nullptr);
    int asked = 0;
    dialog->SetHandler([&](const ControlEvent& event) {
        if (event.what == Notify::SystemMenu) ++asked;
    });
    dialog->ShowDialog(true);
    dialog->SetFocus(7);
    Fl::check();
    auto* base = dynamic_cast<DialogBase*>(dialog.get());
    ASSERT_NE(base, nullptr);
    const Rect go = dialog->ControlRect(7);

    Fl::e_keysym = FL_Button + FL_RIGHT_MOUSE;
    Fl::e_x = 12;
    Fl::e_y = 50;
    Fl::handle(FL_PUSH, Fl::first_window());
    Fl::handle(FL_RELEASE, Fl::first_window());
    for (int i = 0; i < 5; ++i) Fl::check();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(base->MenuAnchor(), (Point{12, 50})) << "not at the pointer";

    struct Key {
        const char* name;
        int key, state;
    } keys[] = {{"Shift+F10", FL_F + 10, FL_SHIFT}, {"Menu", FL_Menu, 0}};
    for (const Key& k : keys) {
        SCOPED_TRACE(k.name);
        const int before = asked;
        PressKey(k.key, k.state);
        EXPECT_EQ(asked, before + 1);
        EXPECT_EQ(base->MenuAnchor(), (Point{go.x, go.bottom()}));
    }
    PressKey(FL_F + 10);  // F10 alone is not the menu's key
    EXPECT_EQ(asked, 3);
    dialog.reset();
}

// Relative luminance and contrast ratio of two colours, as the usual
// readability rules measure them (4.5 is their floor for body text).
double Luminance(const uchar* rgb) {
    auto channel = [](uchar v) {
        const double c = v / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(rgb[0]) + 0.7152 * channel(rgb[1]) + 0.0722 * channel(rgb[2]);
}

// The contrast between the commonest colour of a rectangle of the window
// (the background) and the colour that stands out most from it (the text).
double TextContrast(Fl_Window* window, int x, int y, int w, int h) {
    window->make_current();
    std::vector<uchar> pixels(static_cast<std::size_t>(w * h * 3));
    fl_read_image(pixels.data(), x, y, w, h);
    std::map<std::array<uchar, 3>, int> counts;
    for (std::size_t i = 0; i < pixels.size(); i += 3)
        ++counts[{pixels[i], pixels[i + 1], pixels[i + 2]}];
    auto background = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                          return a.second < b.second;
                      })->first;
    const double lb = Luminance(background.data());
    double best = 1.0;
    for (const auto& [colour, n] : counts) {
        const double l = Luminance(colour.data());
        best = std::max(best, (std::max(l, lb) + 0.05) / (std::min(l, lb) + 0.05));
    }
    return best;
}

// The language list shows its chosen name readably while it has the focus.
TEST(RealDialogList, TheChosenItemIsReadableWhileTheListHasTheFocus) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    DisplayHolder holder;
    if (!holder.display) GTEST_SKIP() << "the X display cannot be opened";

    DialogControl list;
    list.id = 8;
    list.kind = ControlKind::ComboBoxEx;
    list.flags = ctl::TabStop;
    list.x = 5;
    list.y = 5;
    list.width = 120;
    list.height = 80;
    const DialogTemplate layout = OneControlLayout("List test", 140, 40, list);
    std::unique_ptr<Dialog> dialog = FltkToolkit().CreateDialog(layout, nullptr, nullptr);
    ASSERT_NE(dialog, nullptr);
    dialog->InsertItem(8, -1, {"English", -1, 0});
    dialog->SetSelection(8, 0);
    dialog->ShowDialog(true);
    const Rect r = dialog->ControlRect(8);
    for (bool focused : {false, true}) {
        SCOPED_TRACE(focused ? "focused" : "not focused");
        if (focused) dialog->SetFocus(8);
        ASSERT_EQ(dialog->Focus() == 8, focused);
        Fl::first_window()->redraw();
        Fl::flush();
        // The text's part of the box, inside its frame and left of the arrow.
        EXPECT_GE(TextContrast(Fl::first_window(), r.x + 3, r.y + 3, r.w - 24, r.h - 6), 4.5);
    }
    dialog.reset();
}

// The headless measures with the real fonts (what the text-fit tests use)
// agree with the real window's: widths, line heights and where lines wrap.
TEST(RealDialogText, HeadlessRealFontMeasuresAgreeWithTheWindow) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    DisplayHolder holder;
    if (!holder.display) GTEST_SKIP() << "the X display cannot be opened";
    DialogControl text;
    text.id = 3;
    text.kind = ControlKind::Text;
    text.x = 5;
    text.y = 5;
    text.width = 100;
    text.height = 20;
    const DialogTemplate layout = OneControlLayout("Measure test", 120, 40, text);
    std::unique_ptr<Dialog> real = FltkToolkit().CreateDialog(layout, nullptr, nullptr);
    ASSERT_NE(real, nullptr);
    HeadlessToolkit headless;
    headless.metrics = mwtest::RealFontMetrics();
    std::unique_ptr<Dialog> twin = headless.CreateDialog(layout, nullptr);
    const char* const samples[] = {
        "Click on 'Next' to continue or on 'Cancel' to exit Installation.",
        "Klicken Sie auf \"Weiter\", um fortzufahren, oder auf \"Abbrechen\", um die "
        "Installation zu beenden.",
        "\u039a\u03ac\u03bd\u03c4\u03b5 \u03ba\u03bb\u03b9\u03ba \u03c3\u03c4\u03bf "
        "\u0395\u03c0\u03cc\u03bc\u03b5\u03bd\u03bf",
        "\u65e5\u672c\u8a9e \u30a4\u30f3\u30b9\u30c8\u30fc\u30eb",
        "Line one\r\nLine two, a little longer than the first",
    };
    for (const char* sample : samples) {
        SCOPED_TRACE(sample);
        EXPECT_EQ(twin->TextWidth(sample), real->TextWidth(sample));
        for (int wrap : {0, 120, 200, 300})
            EXPECT_EQ(twin->MeasureText(sample, wrap).h, real->MeasureText(sample, wrap).h) << wrap;
    }
    real.reset();
}

// Where a check box, a radio button and a group box draw their text, as the
// headless windows (with the real fonts) say for the text-fit tests, is
// where the real window draws it.
TEST(RealDialogText, HeadlessLabelAreasAgreeWithTheWindow) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    DisplayHolder holder;
    if (!holder.display) GTEST_SKIP() << "the X display cannot be opened";
    DialogTemplate layout;
    std::string error;
    uint32_t id = 0;
    ASSERT_TRUE(ParseDialogSource(R"(dialog 5
size 160 80
font "MS Shell Dlg" 8
caption "Areas test"
style popup caption sysmenu
control 10 groupbox "Mode" 5 5 150 60
control 11 radiobutton "Quick" 12 18 120 8 group tabstop
control 12 checkbox "Desktop" 12 32 120 10 tabstop group
control 13 text "Text" 12 46 120 8
)",
                                  id, layout, error))
        << error;
    layout.caption += " " + std::to_string(getpid());
    std::unique_ptr<Dialog> real = FltkToolkit().CreateDialog(layout, nullptr, nullptr);
    ASSERT_NE(real, nullptr);
    HeadlessToolkit headless;
    headless.metrics = mwtest::RealFontMetrics();
    std::unique_ptr<Dialog> twin = headless.CreateDialog(layout, nullptr);
    for (int control : {10, 11, 12, 13}) {
        SCOPED_TRACE(control);
        EXPECT_EQ(twin->ControlRect(control), real->ControlRect(control));
        EXPECT_EQ(twin->TextArea(control), real->TextArea(control));
    }
    real.reset();
}

}  // namespace
}  // namespace mw::platform
