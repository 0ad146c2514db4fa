#include "platform/ui/fltk_ui.hpp"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Multi_Label.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/Fl_Tree.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "platform/dialog_base.hpp"
#include "platform/ui/fltk_setup.hpp"
#include "platform/ui_dump.hpp"

namespace mw::platform {
namespace {

constexpr int kFontSize = 12;
// The selection's fill behind white text in lists: dark enough that the
// text stays readable (FLTK's default selection colour is the window's grey).
const Fl_Color kHighlight = fl_rgb_color(0, 84, 153);
// Japanese has no glyphs in DejaVu Sans; FLTK draws a string in one font.
constexpr Fl_Font kCjkFont = FL_FREE_FONT;

// The font a text needs: the CJK one when it holds CJK characters.
Fl_Font FontFor(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Lead bytes of U+3000..U+9FFF and of the half-width forms.
        if (c == 0xE3 || (c >= 0xE4 && c <= 0xE9) || c == 0xEF) return kCjkFont;
    }
    return FL_HELVETICA;
}

// ---- Keys that must not act ----
// A key that is already down when one of our windows is shown was pressed
// for the window before (an Enter that opened a box, a key held while a
// window opens); it is kept from the new window until it has been released.
// A held Enter, Escape or Space repeating does not press again either: each
// press of those keys answers one window at the most.
struct KeyGuard {
    std::bitset<256> down;   // pressed, as we saw it
    std::bitset<256> stale;  // down when a window was shown, not released since
};

KeyGuard& Keys() {
    static KeyGuard keys;
    return keys;
}

bool ActsOnce(const XKeyEvent& key) {
    XKeyEvent copy = key;
    const KeySym sym = XLookupKeysym(&copy, 0);
    return sym == XK_Return || sym == XK_KP_Enter || sym == XK_Escape || sym == XK_space;
}

std::bitset<256> KeysOf(const char (&map)[32]) {
    std::bitset<256> keys;
    for (unsigned code = 0; code < 256; ++code)
        if (map[code / 8] & (1 << (code % 8))) keys.set(code);
    return keys;
}

int FilterKeys(void* event, void*) {
    const XEvent& e = *static_cast<const XEvent*>(event);
    KeyGuard& keys = Keys();
    if (e.type == KeymapNotify) {
        // The keys as they are when one of our windows gets the focus: a
        // release that went to another window (ours had closed on the
        // press) is not missed.
        const std::bitset<256> now = KeysOf(e.xkeymap.key_vector);
        keys.down &= now;
        keys.stale &= now;
        return 0;
    }
    if (e.type != KeyPress && e.type != KeyRelease) return 0;
    const unsigned code = e.xkey.keycode & 0xFF;
    if (e.type == KeyRelease) {
        // FLTK still sees the release, so that its own idea of the keys
        // held stays right.
        keys.down.reset(code);
        keys.stale.reset(code);
        return 0;
    }
    if (keys.stale.test(code)) return 1;
    const bool repeat = keys.down.test(code);
    keys.down.set(code);
    return repeat && ActsOnce(e.xkey) ? 1 : 0;
}

// Called as a window is shown: the keys down now are not for it.
void MarkHeldKeysStale() {
    char map[32] = {};
    XQueryKeymap(fl_display, map);
    KeyGuard& keys = Keys();
    keys.down = keys.stale = KeysOf(map);
}

void SetUpFonts() {
    static bool done = false;
    if (done) return;
    done = true;
    // A held key then repeats as presses alone, without a release between
    // them, which is how the guard tells a repeat from a new press.
    XkbSetDetectableAutoRepeat(fl_display, True, nullptr);
    Fl::add_system_handler(FilterKeys, nullptr);
    Fl::set_font(kCjkFont, " IPAGothic");
    Fl::background(240, 240, 240);
    Fl::visible_focus(1);
}

// "@" starts a symbol in FLTK labels; for buttons '&' stays the access key,
// elsewhere it is shown as it is ("&&" for FLTK).
std::string LabelOf(const std::string& text, bool accessKeys) {
    std::string label = ToLabelText(text);
    if (accessKeys) return label;
    std::string out;
    for (char c : label) {
        out += c;
        if (c == '&') out += '&';
    }
    return out;
}

class CFltkDialog;

// The top-level dialogs whose modal loops run, innermost last.
std::vector<CFltkDialog*>& ModalRuns() {
    static std::vector<CFltkDialog*> runs;
    return runs;
}

// What the view keeps of a control besides its state (which the dialog
// base keeps): the widget and what it draws from.
struct Control {
    DialogControl source;
    Fl_Widget* widget = nullptr;
    // Pictures, kept alive as long as the widgets draw them.
    std::optional<Image> picture;
    std::unique_ptr<Fl_RGB_Image> pictureImage;
    std::vector<Image> images;
    std::vector<std::unique_ptr<Fl_RGB_Image>> imageViews;
    std::unique_ptr<Fl_Text_Buffer> buffer;
    // The widget's item of each of the tree's items.
    std::map<TreeItem, Fl_Tree_Item*> tree;
    std::string stockIcon;
};

struct WidgetLink {
    CFltkDialog* dialog;
    int id;
};

class CDialogWindow;

class CFltkDialog final : public DialogBase {
public:
    CFltkDialog(const DialogTemplate& dialog, CFltkDialog* parent);
    ~CFltkDialog() override;

    using DialogBase::Send;
    using DialogBase::State;
    void SetTitle(const std::string& title) override;
    std::string Title() const override { return title_; }
    void SetIcon(const Image& icon) override;
    Rect Geometry() const override;
    void SetGeometry(const Rect& rect) override;
    int DialogUnitsX(int units) const override { return units * baseX_ / 4; }
    int DialogUnitsY(int units) const override { return units * baseY_ / 8; }
    int TextWidth(std::string_view text) const override;
    Rect MeasureText(std::string_view text, int wrapWidth) const override;
    void ShowDialog(bool shown) override;
    bool IsDialogShown() const override;
    int RunModal() override;
    void Minimize() override;
    void Restore() override;
    bool IsMinimized() const override;
    int PopupMenu(const std::vector<MenuItem>& items) override;
    void Dump() override;
    void SetWindowClass(const std::string& name) override;

    Rect ControlRect(int id) const override;
    void SetControlRect(int id, const Rect& rect) override;
    int AddImage(int id, const Image& image) override;
    void ScrollToTop(int id) override;
    int TextAreaWidth(int id) const override;
    Rect TextArea(int id) const override;

    // ---- For the widgets ----
    // Sends the event from the event loop once the widget's own handling
    // (a mouse release, say) has finished: a handler that runs a modal
    // dialog must not run inside a button's release, or FLTK keeps
    // delivering the mouse to the pressed button and the dialog gets none.
    void Post(const ControlEvent& event);
    Control* Find(int id);
    const Control* Find(int id) const;
    CFltkDialog& TopLevel() { return static_cast<CFltkDialog&>(TopLevelDialog()); }
    bool IsDefault(int id) const { return id != 0 && DefaultButton() == id; }
    // The user edited an edit in its widget: its text and selection.
    void EditChanged(int id);
    // The widget with the keyboard focus as the dialog base has it, or null.
    Fl_Widget* FocusWidget();
    // Gives the widget the base's focus, where the toolkit lost it (another
    // window took the keyboard) or never had it (the window was not shown).
    void ApplyFocus();
    // A mouse click may have moved the toolkit's focus: the base learns it.
    void NoteToolkitFocus();
    void OpenList(int id);
    void TreeCallback(int id, Fl_Tree* tree);
    // The user asked for the window menu at a point of the window.
    void AskForMenu(Point at) {
        SetMenuAnchor(at);
        Post({0, Notify::SystemMenu, 0});
    }
    Fl_Group* group() const { return group_; }
    bool running() const { return running_; }
    int BaseY() const { return baseY_; }

private:
    CFltkDialog* Parent() const { return static_cast<CFltkDialog*>(ParentDialog()); }
    const DialogTemplate& Layout() const override { return template_; }
    void Deliver(const ControlEvent& event) override { Post(event); }
    void ControlChanged(int id, Change what) override;
    void TextAppended(int id, const std::string& text) override;
    void FocusMoved(int id) override;
    void DefaultButtonChanged() override { group_->redraw(); }
    void TreeItemInserted(int id, TreeItem parent, TreeItem item, const std::string& text,
                          bool hasChildren) override;
    void TreeItemsDeleted(int id, TreeItem parent, const std::vector<TreeItem>& items) override;
    void TreeItemExpanded(int id, TreeItem item, bool expanded) override;
    void TreeItemSelected(int id, TreeItem item) override;
    void BuildControl(const DialogControl& source, const ControlState& state);
    void TakeKeyboard();
    void RevealTreeSelections();
    void ApplyLabel(Control& c, const ControlState& state);
    void DumpInto(UiDumpWindow& dump);
    int OriginX() const { return Parent() ? group_->x() : 0; }
    int OriginY() const { return Parent() ? group_->y() : 0; }
    TreeItem TreeIdOf(const Control& c, Fl_Tree_Item* item) const;

    struct Posted {
        CFltkDialog* dialog;
        ControlEvent event;
    };
    static void DeliverPosted(void* data);
    std::vector<std::unique_ptr<Posted>> posted_;

    DialogTemplate template_;
    CDialogWindow* window_ = nullptr;  // top-level only
    Fl_Group* group_ = nullptr;        // the window itself, or the page's group
    std::vector<std::unique_ptr<Control>> controls_;
    std::vector<std::unique_ptr<WidgetLink>> links_;
    std::string title_;
    std::string windowClass_ = "Dialog";
    std::optional<Image> icon_;
    std::unique_ptr<Fl_RGB_Image> iconImage_;
    int baseX_ = 6, baseY_ = 13;
    bool placed_ = false;
};

// Which key of the control model an FLTK key is, if it is one.
std::optional<Key> ModelKey() {
    const int key = Fl::event_key();
    const int state = Fl::event_state() & (FL_SHIFT | FL_CTRL | FL_ALT | FL_META);
    if (key == FL_Escape) return Key::Escape;
    // The window menu from the keyboard: Alt+Space where no window manager
    // takes it, and Shift+F10 and the Menu key, which none does.
    if (key == ' ' && state == FL_ALT) return Key::AltSpace;
    if (key == FL_F + 10 && state == FL_SHIFT) return Key::ShiftF10;
    if (key == FL_Menu) return Key::Menu;
    if (key == FL_Tab && state == 0) return Key::Tab;
    if (key == FL_Tab && state == FL_SHIFT) return Key::ShiftTab;
    if (state != 0) return std::nullopt;
    if (key == FL_Enter || key == FL_KP_Enter) return Key::Enter;
    if (key == ' ') return Key::Space;
    if (key == FL_Up) return Key::Up;
    if (key == FL_Down) return Key::Down;
    return std::nullopt;
}

// A page inside the window: the keys its controls leave go on to the
// window, which moves the focus by the model's rules, not FLTK's.
class CPageGroup : public Fl_Group {
public:
    CPageGroup(int x, int y, int w, int h) : Fl_Group(x, y, w, h) {}
    int handle(int event) override {
        if (event == FL_KEYBOARD) return 0;
        return Fl_Group::handle(event);
    }
};

// ---- Widgets ----

class CDialogWindow : public Fl_Double_Window {
public:
    CDialogWindow(CFltkDialog& owner, int w, int h) : Fl_Double_Window(w, h), owner_(owner) {}

    // Every key the focused widget leaves goes through the control model;
    // FLTK's own focus moves (Tab, the arrow keys) never run.
    int handle(int event) override {
        // The keyboard still reaches the control that had the focus after
        // another window took the X focus away (FLTK then has no focused
        // widget).
        if (event == FL_FOCUS) {
            owner_.ApplyFocus();
            if (Fl::focus() && contains(Fl::focus()) && Fl::focus() != this) return 1;
            // Nothing focused yet: FLTK picks a control, and the model learns it.
            const int handled = Fl_Double_Window::handle(event);
            owner_.NoteToolkitFocus();
            return handled;
        }
        if (event == FL_KEYBOARD || event == FL_SHORTCUT) {
            if (!contains(Fl::focus())) owner_.ApplyFocus();
            if (const std::optional<Key> key = ModelKey()) {
                // What they start (the exit question, the window menu) runs
                // after the key's own handling, posted as clicks are.
                owner_.PressKey(*key);
                return 1;
            }
            const int key = Fl::event_key();
            if (key == FL_Left || key == FL_Right || key == FL_Up || key == FL_Down ||
                key == FL_Tab)
                return 1;
            const int handled = Fl_Double_Window::handle(event);
            if (handled) owner_.Dump();
            return handled;
        }
        if (event == FL_PUSH && Fl::event_button() == FL_RIGHT_MOUSE &&
            owner_.IsBannerAt({Fl::event_x(), Fl::event_y()})) {
            // At the pointer, as a context menu opens.
            owner_.AskForMenu({Fl::event_x(), Fl::event_y()});
            return 1;
        }
        const int handled = Fl_Double_Window::handle(event);
        if (event == FL_PUSH) owner_.NoteToolkitFocus();
        return handled;
    }

private:
    CFltkDialog& owner_;
};

WidgetLink* LinkOf(Fl_Widget* w) {
    return static_cast<WidgetLink*>(w->user_data());
}

// A widget's callback: what the user did goes through the control model's
// rules (a click checks, unchecks and focuses as the model says).
void OnWidget(Fl_Widget* w, void* data) {
    auto* link = static_cast<WidgetLink*>(data);
    Control* c = link->dialog->Find(link->id);
    if (!c) return;
    switch (c->source.kind) {
        case ControlKind::Edit:
            link->dialog->EditChanged(link->id);
            break;
        case ControlKind::Tree:
            link->dialog->TreeCallback(link->id, static_cast<Fl_Tree*>(w));
            break;
        default:
            link->dialog->Click(link->id);
    }
}

// Enter and Space on a button are the model's (the focused push button, the
// default button, a click on the focused one), not the widget's.
bool IsModelButtonKey(int event) {
    if (event != FL_KEYBOARD) return false;
    const int key = Fl::event_key();
    return key == FL_Enter || key == FL_KP_Enter ||
           (key == ' ' && !(Fl::event_state() & (FL_SHIFT | FL_CTRL | FL_ALT | FL_META)));
}

// A push button: Enter presses it when it has the focus, as in the system's
// dialogs, and the default button wears a dark frame.
class CPushButton : public Fl_Button {
public:
    CPushButton(int x, int y, int w, int h) : Fl_Button(x, y, w, h) {}
    int handle(int event) override {
        if (IsModelButtonKey(event)) return 0;
        if (event == FL_FOCUS || event == FL_UNFOCUS) redraw();
        return Fl_Button::handle(event);
    }
    void draw() override {
        Fl_Button::draw();
        WidgetLink* link = LinkOf(this);
        if (link && link->dialog->IsDefault(link->id) && active_r()) {
            fl_color(fl_rgb_color(0, 84, 153));
            fl_rect(x(), y(), w(), h());
            if (Fl::focus() == this) fl_rect(x() + 1, y() + 1, w() - 2, h() - 2);
        }
    }
};

// A tree whose Up and Down keys move the selection (and with it what the
// dialog shows for it), by the model's rule, and whose Enter presses the
// default button.
class CTree : public Fl_Tree {
public:
    CTree(int x, int y, int w, int h) : Fl_Tree(x, y, w, h) {}
    int handle(int event) override;
};

// An automatic radio button: a click checks it and unchecks the others of
// its group; Up and Down move the check within the group (the model's keys).
class CRadioButton : public Fl_Round_Button {
public:
    CRadioButton(int x, int y, int w, int h) : Fl_Round_Button(x, y, w, h) {}
    int handle(int event) override;
};

class CCheckBox : public Fl_Check_Button {
public:
    CCheckBox(int x, int y, int w, int h) : Fl_Check_Button(x, y, w, h) {}
    int handle(int event) override {
        if (IsModelButtonKey(event)) return 0;
        return Fl_Check_Button::handle(event);
    }
};

// A frame with its caption on the top edge.
class CGroupFrame : public Fl_Widget {
public:
    CGroupFrame(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}
    void draw() override {
        fl_font(FL_HELVETICA, kFontSize);
        const int top = y() + fl_height() / 2;
        fl_color(fl_rgb_color(160, 160, 160));
        fl_rect(x(), top, w() - 1, h() - (top - y()) - 1);
        fl_color(FL_WHITE);
        fl_rect(x() + 1, top + 1, w() - 1, h() - (top - y()) - 1);
        if (label() && *label()) {
            const int tw = static_cast<int>(fl_width(label()));
            fl_color(color());
            fl_rectf(x() + 6, y(), tw + 6, fl_height());
            fl_color(active_r() ? FL_FOREGROUND_COLOR : fl_inactive(FL_FOREGROUND_COLOR));
            fl_draw(label(), x() + 9, y() + fl_height() - fl_descent());
        }
    }
};

// A static text: the text fills the control's rectangle (inside its frame),
// without the 3 pixels FLTK keeps free on each side of a left- or
// right-aligned label, so that a text measured to fit the control fits.
class CLabel : public Fl_Box {
public:
    CLabel(int x, int y, int w, int h) : Fl_Box(x, y, w, h) {}
    void draw() override {
        draw_box();
        const int inset = box() == FL_NO_BOX ? 0 : 2;
        draw_label(x() + Fl::box_dx(box()) + inset, y() + Fl::box_dy(box()) + inset / 2,
                   w() - Fl::box_dw(box()) - 2 * inset, h() - Fl::box_dh(box()) - inset);
    }
};

class CEtchedLine : public Fl_Widget {
public:
    CEtchedLine(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}
    void draw() override {
        fl_color(fl_rgb_color(160, 160, 160));
        fl_xyline(x(), y(), x() + w() - 1);
        fl_color(FL_WHITE);
        fl_xyline(x(), y() + 1, x() + w() - 1);
    }
};

// The stock icons of message boxes.
class CStockIcon : public Fl_Widget {
public:
    CStockIcon(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}
    std::string kind;
    void draw() override {
        const int x0 = x(), y0 = y(), s = std::min(w(), h());
        if (kind == "error") {
            fl_color(fl_rgb_color(200, 32, 32));
            fl_pie(x0, y0, s, s, 0, 360);
            fl_color(FL_WHITE);
            fl_line_style(FL_SOLID | FL_CAP_ROUND, 4);
            fl_line(x0 + 10, y0 + 10, x0 + s - 11, y0 + s - 11);
            fl_line(x0 + s - 11, y0 + 10, x0 + 10, y0 + s - 11);
            fl_line_style(0);
        } else if (kind == "question" || kind == "information") {
            fl_color(fl_rgb_color(32, 96, 192));
            fl_pie(x0, y0, s, s, 0, 360);
            fl_color(FL_WHITE);
            fl_font(kind == "question" ? FL_HELVETICA_BOLD : FL_TIMES_BOLD, 22);
            fl_draw(kind == "question" ? "?" : "i", x0, y0, s, s, FL_ALIGN_CENTER, nullptr, 0);
        } else if (kind == "exclamation") {
            fl_color(fl_rgb_color(240, 192, 16));
            fl_polygon(x0 + s / 2, y0 + 1, x0 + s - 1, y0 + s - 2, x0, y0 + s - 2);
            fl_color(fl_rgb_color(128, 96, 0));
            fl_loop(x0 + s / 2, y0 + 1, x0 + s - 1, y0 + s - 2, x0, y0 + s - 2);
            fl_color(FL_BLACK);
            fl_font(FL_HELVETICA_BOLD, 20);
            fl_draw("!", x0, y0 + 6, s, s - 6, FL_ALIGN_CENTER, nullptr, 0);
        }
    }
};

// The extended combo box as a drop-down list: the chosen item with its
// image; a click, Space, F4 or Alt+Down drops the list (Up and Down, which
// choose the neighbour at once, are the model's).
class CComboBox : public Fl_Widget {
public:
    CComboBox(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {
        box(FL_DOWN_BOX);
        color(FL_WHITE);
    }
    void draw() override {
        draw_box();
        WidgetLink* link = LinkOf(this);
        Control* c = link ? link->dialog->Find(link->id) : nullptr;
        const auto* state = link ? link->dialog->State(link->id) : nullptr;
        const int arrowW = 17;
        fl_push_clip(x() + 2, y() + 2, w() - 4 - arrowW, h() - 4);
        const bool focused = Fl::focus() == this;
        if (focused) {
            fl_color(kHighlight);
            fl_rectf(x() + 2, y() + 2, w() - 4 - arrowW, h() - 4);
        }
        if (c && state && state->selection >= 0 &&
            state->selection < static_cast<int>(state->items.size())) {
            const ListItem& item = state->items[static_cast<std::size_t>(state->selection)];
            int tx = x() + 4;
            if (item.image >= 0 && item.image < static_cast<int>(c->imageViews.size())) {
                Fl_RGB_Image* image = c->imageViews[item.image].get();
                image->draw(tx, y() + (h() - image->h()) / 2);
                tx += image->w() + 4;
            }
            fl_font(FontFor(item.text), kFontSize);
            fl_color(focused
                         ? FL_WHITE
                         : (active_r() ? FL_FOREGROUND_COLOR : fl_inactive(FL_FOREGROUND_COLOR)));
            fl_draw(item.text.c_str(), tx, y(), w() - (tx - x()) - arrowW, h(), FL_ALIGN_LEFT,
                    nullptr, 0);
        }
        fl_pop_clip();
        // The drop button.
        const int bx = x() + w() - arrowW - 2;
        fl_draw_box(FL_UP_BOX, bx, y() + 2, arrowW, h() - 4, FL_BACKGROUND_COLOR);
        fl_color(active_r() ? FL_FOREGROUND_COLOR : fl_inactive(FL_FOREGROUND_COLOR));
        const int cx = bx + arrowW / 2, cy = y() + h() / 2;
        fl_polygon(cx - 4, cy - 2, cx + 4, cy - 2, cx, cy + 2);
    }
    int handle(int event) override {
        WidgetLink* link = LinkOf(this);
        switch (event) {
            case FL_FOCUS:
            case FL_UNFOCUS:
                redraw();
                return 1;
            case FL_PUSH:
                if (Fl::visible_focus()) take_focus();
                link->dialog->OpenList(link->id);
                return 1;
            case FL_KEYBOARD: {
                const int key = Fl::event_key();
                if (key == ' ' || key == FL_F + 4 ||
                    ((key == FL_Down || key == FL_Up) && (Fl::event_state() & FL_ALT))) {
                    link->dialog->OpenList(link->id);
                    return 1;
                }
                // Up and Down choose the neighbour: the model's keys.
                return 0;
            }
            default:
                return Fl_Widget::handle(event);
        }
    }
};

int CRadioButton::handle(int event) {
    if (IsModelButtonKey(event)) return 0;
    if (event == FL_KEYBOARD && (Fl::event_key() == FL_Down || Fl::event_key() == FL_Up)) return 0;
    return Fl_Round_Button::handle(event);
}

int CTree::handle(int event) {
    if (event == FL_KEYBOARD && !(Fl::event_state() & (FL_SHIFT | FL_CTRL | FL_ALT)) &&
        (Fl::event_key() == FL_Down || Fl::event_key() == FL_Up || Fl::event_key() == FL_Enter ||
         Fl::event_key() == FL_KP_Enter))
        return 0;
    return Fl_Tree::handle(event);
}

void OnWindowClose(Fl_Widget*, void* data) {
    static_cast<CFltkDialog*>(data)->Send({cmd::Cancel, Notify::Clicked, 0});
}

// ---- CFltkDialog ----

CFltkDialog::CFltkDialog(const DialogTemplate& dialog, CFltkDialog* parent)
    : template_(dialog), title_(dialog.caption) {
    SetUpFonts();
    fl_font(FL_HELVETICA, kFontSize);
    // The base units as Windows derives them from a font: the average width
    // of the 52 Latin letters, rounded, and the line height.
    const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    baseX_ = static_cast<int>((fl_width(letters) / 26 + 1) / 2);
    baseY_ = fl_height();
    const int w = DialogUnitsX(dialog.width), h = DialogUnitsY(dialog.height);
    InitControls(dialog, parent);
    if (!parent) {
        window_ = new CDialogWindow(*this, w, h);
        window_->callback(OnWindowClose, this);
        window_->resizable(nullptr);
        window_->size_range(w, h, w, h);
        group_ = window_;
        window_->copy_label(title_.c_str());
        window_->xclass("Dialog");
    } else {
        Fl_Group* outer = parent->group_;
        group_ = new CPageGroup(parent->OriginX() + DialogUnitsX(dialog.x),
                                parent->OriginY() + DialogUnitsY(dialog.y), w, h);
        group_->resizable(nullptr);
        group_->end();
        outer->add(group_);
        group_->hide();
    }
    group_->begin();
    for (std::size_t i = 0; i < dialog.controls.size(); ++i)
        BuildControl(dialog.controls[i], States()[i]);
    group_->end();
    if (window_) Fl_Group::current(nullptr);
}

CFltkDialog::~CFltkDialog() {
    std::erase(ModalRuns(), this);
    for (auto& posted : posted_) Fl::remove_timeout(DeliverPosted, posted.get());
    LeaveFamily();
    if (window_) {
        window_->hide();
        delete window_;
    } else if (group_) {
        if (group_->parent()) group_->parent()->remove(group_);
        delete group_;
    }
}

ImageSource& Images() {
    static ImageSource source;
    return source;
}

void CFltkDialog::BuildControl(const DialogControl& s, const ControlState& state) {
    auto c = std::make_unique<Control>();
    c->source = s;
    const int x = OriginX() + DialogUnitsX(s.x), y = OriginY() + DialogUnitsY(s.y);
    int w = DialogUnitsX(s.width), h = DialogUnitsY(s.height);
    Fl_Widget* widget = nullptr;
    switch (s.kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton:
            widget = new CPushButton(x, y, w, h);
            break;
        case ControlKind::GroupBox:
            widget = new CGroupFrame(x, y, w, h);
            break;
        case ControlKind::RadioButton:
            widget = new CRadioButton(x, y, w, h);
            break;
        case ControlKind::CheckBox:
            widget = new CCheckBox(x, y, w, h);
            break;
        case ControlKind::Text: {
            auto* box = new CLabel(x, y, w, h);
            box->align(FL_ALIGN_INSIDE | FL_ALIGN_TOP | FL_ALIGN_WRAP | FL_ALIGN_CLIP |
                       ((s.flags & ctl::Right) ? FL_ALIGN_RIGHT : FL_ALIGN_LEFT));
            if (s.flags & ctl::Sunken) box->box(FL_THIN_DOWN_BOX);
            widget = box;
            break;
        }
        case ControlKind::WhiteRect: {
            auto* box = new Fl_Box(FL_FLAT_BOX, x, y, w, h, nullptr);
            box->color(FL_WHITE);
            widget = box;
            break;
        }
        case ControlKind::Bitmap:
        case ControlKind::Icon: {
            std::optional<Image> picture;
            if (s.image != 0 && Images()) picture = Images()(s.kind, s.image);
            if (picture) {
                c->picture = std::move(picture);
                c->pictureImage = std::make_unique<Fl_RGB_Image>(
                    c->picture->rgba.data(), c->picture->width, c->picture->height, 4);
                if (s.kind == ControlKind::Bitmap) {
                    w = c->picture->width;
                    h = c->picture->height;
                }
                auto* box = new Fl_Box(x, y, w, h);
                box->image(c->pictureImage.get());
                box->align(FL_ALIGN_INSIDE | FL_ALIGN_CENTER);
                widget = box;
            } else {
                auto* icon = new CStockIcon(x, y, w, h);
                icon->kind = s.text;
                widget = icon;
            }
            break;
        }
        case ControlKind::EtchedLine:
            widget = new CEtchedLine(x, y, w, std::max(h, 2));
            break;
        case ControlKind::Edit:
            if (s.flags & ctl::MultiLine) {
                auto* display = new Fl_Text_Display(x, y, w, h);
                c->buffer = std::make_unique<Fl_Text_Buffer>();
                display->buffer(c->buffer.get());
                display->textfont(FL_HELVETICA);
                display->textsize(kFontSize);
                display->box(FL_DOWN_BOX);
                display->color(FL_WHITE);
                display->scrollbar_align(FL_ALIGN_RIGHT);
                // A multi-line edit without horizontal scrolling wraps its
                // lines at the panel's edge rather than cutting them off (a
                // long folder in the installation log, say).
                display->wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
                widget = display;
            } else {
                auto* input = new Fl_Input(x, y, w, h);
                input->textfont(FL_HELVETICA);
                input->textsize(kFontSize);
                input->when(FL_WHEN_CHANGED);
                input->readonly(state.readOnly ? 1 : 0);
                if (state.readOnly) input->color(FL_BACKGROUND_COLOR);
                widget = input;
            }
            break;
        case ControlKind::ComboBoxEx:
            // The template's height is the dropped list's.
            h = DialogUnitsY(12) + 2;
            widget = new CComboBox(x, y, w, h);
            break;
        case ControlKind::ProgressBar: {
            auto* bar = new Fl_Progress(x, y, w, h);
            bar->minimum(0);
            bar->maximum(100);
            bar->value(0);
            bar->box(FL_THIN_DOWN_BOX);
            bar->color(FL_WHITE);
            bar->selection_color(fl_rgb_color(6, 176, 37));
            widget = bar;
            break;
        }
        case ControlKind::Tree: {
            auto* tree = new CTree(x, y, w, h);
            tree->showroot(0);
            tree->selectmode(FL_TREE_SELECT_SINGLE);
            tree->item_labelfont(FL_HELVETICA);
            tree->item_labelsize(kFontSize);
            widget = tree;
            break;
        }
    }
    widget->labelfont(FL_HELVETICA);
    widget->labelsize(kFontSize);
    auto link = std::make_unique<WidgetLink>(WidgetLink{this, s.id});
    widget->callback(OnWidget, link.get());
    links_.push_back(std::move(link));
    const bool focusable = s.kind == ControlKind::PushButton ||
                           s.kind == ControlKind::DefPushButton ||
                           s.kind == ControlKind::RadioButton || s.kind == ControlKind::CheckBox ||
                           s.kind == ControlKind::Edit || s.kind == ControlKind::ComboBoxEx ||
                           s.kind == ControlKind::Tree;
    // Only tab stops take the focus (a read-only log without one is still
    // scrolled with the mouse); the buttons of a radio group all do, for the
    // arrow keys, and the model's Tab lands on the checked one.
    widget->visible_focus(
        focusable && ((s.flags & ctl::TabStop) || s.kind == ControlKind::RadioButton) ? 1 : 0);
    c->widget = widget;
    if (!state.enabled) widget->deactivate();
    if (!state.visible) widget->hide();
    controls_.push_back(std::move(c));
    ApplyLabel(*controls_.back(), state);
}

// The panel shows line ends as LF alone (a CR would be drawn).
std::string WithoutCarriageReturns(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (char ch : text)
        if (ch != '\r') shown += ch;
    return shown;
}

void CFltkDialog::ApplyLabel(Control& c, const ControlState& state) {
    switch (c.source.kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton:
        case ControlKind::RadioButton:
        case ControlKind::CheckBox:
            c.widget->copy_label(LabelOf(state.text, true).c_str());
            c.widget->labelfont(FontFor(state.text));
            break;
        case ControlKind::GroupBox:
        case ControlKind::Text:
            c.widget->copy_label(LabelOf(state.text, false).c_str());
            c.widget->labelfont(FontFor(state.text));
            break;
        case ControlKind::Edit:
            if (c.buffer) {
                c.buffer->text(WithoutCarriageReturns(state.text).c_str());
            } else {
                auto* input = static_cast<Fl_Input*>(c.widget);
                input->value(state.text.c_str());
                input->position(static_cast<int>(state.selEnd), static_cast<int>(state.selStart));
            }
            break;
        default:
            break;
    }
    c.widget->redraw();
    if (c.widget->parent()) c.widget->parent()->redraw();
}

Control* CFltkDialog::Find(int id) {
    for (auto& c : controls_)
        if (c->source.id == id) return c.get();
    return nullptr;
}
const Control* CFltkDialog::Find(int id) const {
    for (const auto& c : controls_)
        if (c->source.id == id) return c.get();
    return nullptr;
}

void CFltkDialog::EditChanged(int id) {
    Control* c = Find(id);
    if (!c || c->buffer) return;
    auto* input = static_cast<Fl_Input*>(c->widget);
    const int position = input->position(), mark = input->mark();
    NoteEditText(id, input->value(), static_cast<std::size_t>(std::min(position, mark)),
                 static_cast<std::size_t>(std::max(position, mark)));
    Post({id, Notify::TextChanged, 0});
}

Fl_Widget* CFltkDialog::FocusWidget() {
    auto [dialog, id] = FocusedControl();
    if (!dialog) return nullptr;
    const Control* c = static_cast<CFltkDialog*>(dialog)->Find(id);
    return c ? c->widget : nullptr;
}

void CFltkDialog::ApplyFocus() {
    Fl_Widget* w = TopLevel().FocusWidget();
    if (w && Fl::focus() != w && w->visible_r() && w->active_r()) w->take_focus();
}

void CFltkDialog::NoteToolkitFocus() {
    Fl_Widget* focus = Fl::focus();
    if (!focus || focus == FocusWidget()) return;
    for (DialogBase* d : WindowDialogs()) {
        auto* dialog = static_cast<CFltkDialog*>(d);
        for (const auto& c : dialog->controls_) {
            if (c->widget == focus && c->source.id != 0) {
                NoteFocus(dialog, c->source.id);
                return;
            }
        }
    }
}

void CFltkDialog::FocusMoved(int id) {
    const Control* c = Find(id);
    if (!c) return;
    if (Fl::focus() != c->widget) c->widget->take_focus();
    // FLTK places an edit's caret by the last key as the edit takes the
    // focus; the model's selection is what stands.
    if (auto* input = dynamic_cast<Fl_Input*>(c->widget)) {
        const auto [start, end] = TextSelection(id);
        input->position(static_cast<int>(end), static_cast<int>(start));
    }
}

void CFltkDialog::ControlChanged(int id, Change what) {
    Control* c = Find(id);
    const ControlState* state = State(id);
    if (!c || !state) return;
    Fl_Widget* w = c->widget;
    switch (what) {
        case Change::Text:
            ApplyLabel(*c, *state);
            return;
        case Change::Enabled:
            if (state->enabled) {
                w->activate();
            } else {
                w->deactivate();
            }
            break;
        case Change::Visible:
            if (state->visible) {
                w->show();
            } else {
                w->hide();
            }
            if (w->parent()) w->parent()->redraw();
            break;
        case Change::Checked:
            if (auto* b = dynamic_cast<Fl_Button*>(w)) b->value(state->checked ? 1 : 0);
            break;
        case Change::ReadOnly:
            if (auto* input = dynamic_cast<Fl_Input*>(w)) {
                input->readonly(state->readOnly ? 1 : 0);
                input->color(state->readOnly ? FL_BACKGROUND_COLOR : FL_WHITE);
            }
            break;
        case Change::Limit:
            if (auto* input = dynamic_cast<Fl_Input*>(w))
                input->maximum_size(state->limit > 0 ? state->limit : 32767);
            return;
        case Change::EditSelection:
            if (auto* input = dynamic_cast<Fl_Input*>(w))
                input->position(static_cast<int>(state->selEnd), static_cast<int>(state->selStart));
            break;
        case Change::Items:
        case Change::Selection:
            break;
        case Change::Progress:
            if (auto* bar = dynamic_cast<Fl_Progress*>(w)) bar->value(float(state->progress));
            break;
    }
    w->redraw();
}

void CFltkDialog::TextAppended(int id, const std::string& text) {
    Control* c = Find(id);
    const ControlState* state = State(id);
    if (!c || !state) return;
    if (!c->buffer) {
        ApplyLabel(*c, *state);
        return;
    }
    c->buffer->append(WithoutCarriageReturns(text).c_str());
    auto* display = static_cast<Fl_Text_Display*>(c->widget);
    display->insert_position(c->buffer->length());
    display->show_insert_position();
}

void CFltkDialog::Post(const ControlEvent& event) {
    posted_.push_back(std::make_unique<Posted>(Posted{this, event}));
    Fl::add_timeout(0.0, DeliverPosted, posted_.back().get());
}

// Fl::wait runs the due timeouts first and then blocks until the next X
// event: a modal loop whose dialog a posted event (a timeout) has just ended
// would go on waiting for some unrelated event before it noticed, and under
// load that event may be seconds away. A zero timeout added from a check,
// which runs after the timeouts and before the wait, makes that wait return
// at once.
void WakeCheck(void*) {
    Fl::remove_check(WakeCheck, nullptr);
    Fl::add_timeout(
        0.0, [](void*) {}, nullptr);
}

void CFltkDialog::DeliverPosted(void* data) {
    auto* posted = static_cast<Posted*>(data);
    CFltkDialog* dialog = posted->dialog;
    const ControlEvent event = posted->event;
    std::erase_if(dialog->posted_, [posted](const auto& p) { return p.get() == posted; });
    // What the user did in a window before a modal dialog opened over it
    // (a second quick click on Browse, say) is dropped: delivered now it
    // would run inside that dialog's loop and open a second one.
    const std::vector<CFltkDialog*>& runs = ModalRuns();
    if (!runs.empty() && runs.back() != &dialog->TopLevel()) return;
    dialog->Send(event);
    if (!Fl::has_check(WakeCheck, nullptr)) Fl::add_check(WakeCheck, nullptr);
}

void CFltkDialog::SetTitle(const std::string& title) {
    title_ = title;
    if (window_) window_->copy_label(title.c_str());
}

void CFltkDialog::SetIcon(const Image& icon) {
    if (!window_) return;
    icon_ = icon;
    iconImage_ = std::make_unique<Fl_RGB_Image>(icon_->rgba.data(), icon_->width, icon_->height, 4);
    window_->icon(iconImage_.get());
}

Rect CFltkDialog::Geometry() const {
    if (window_) return {window_->x(), window_->y(), window_->w(), window_->h()};
    const CFltkDialog* parent = Parent();
    const int px = parent ? parent->OriginX() : 0, py = parent ? parent->OriginY() : 0;
    return {group_->x() - px, group_->y() - py, group_->w(), group_->h()};
}

void CFltkDialog::SetGeometry(const Rect& r) {
    if (window_) {
        // A window that only changes its size is still centred when shown.
        if (r.x != window_->x() || r.y != window_->y()) placed_ = true;
        window_->size_range(r.w, r.h, r.w, r.h);
        window_->resize(r.x, r.y, r.w, r.h);
        return;
    }
    const CFltkDialog* parent = Parent();
    const int px = parent ? parent->OriginX() : 0, py = parent ? parent->OriginY() : 0;
    group_->resize(px + r.x, py + r.y, r.w, r.h);
    group_->init_sizes();
    if (group_->parent()) group_->parent()->redraw();
}

int CFltkDialog::TextWidth(std::string_view text) const {
    const std::string s(text);
    fl_font(FontFor(s), kFontSize);
    return static_cast<int>(fl_width(s.c_str()) + 0.5);
}

Rect CFltkDialog::MeasureText(std::string_view text, int wrapWidth) const {
    const std::string label = ToLabelText(text);
    fl_font(FontFor(label), kFontSize);
    int w = wrapWidth, h = 0;
    fl_measure(label.c_str(), w, h, 0);
    if (wrapWidth > 0 && w > wrapWidth) w = wrapWidth;
    return {0, 0, w, std::max(h, fl_height())};
}

void CFltkDialog::ShowDialog(bool shown) {
    if (window_) {
        if (shown) {
            if (!placed_) {
                int sx, sy, sw, sh;
                Fl::screen_xywh(sx, sy, sw, sh);
                window_->position(sx + (sw - window_->w()) / 2, sy + (sh - window_->h()) / 2);
                placed_ = true;
            }
            MarkHeldKeysStale();
            window_->show();
            window_->wait_for_expose();
            RevealTreeSelections();
            TakeKeyboard();
            ApplyFocus();
            Dump();
        } else {
            window_->hide();
        }
        return;
    }
    if (shown) {
        group_->show();
    } else {
        group_->hide();
    }
    if (group_->parent()) group_->parent()->redraw();
}

void CFltkDialog::RevealTreeSelections() {
    // A tree knows where its items are only once it has been drawn, so the
    // selection made before the window was shown (the chooser's start
    // folder) is scrolled into view now.
    Fl::flush();
    for (DialogBase* base : WindowDialogs()) {
        for (auto& c : static_cast<CFltkDialog*>(base)->controls_) {
            if (c->source.kind != ControlKind::Tree) continue;
            auto* tree = static_cast<Fl_Tree*>(c->widget);
            Fl_Tree_Item* selected = tree->first_selected_item();
            if (selected && !tree->displayed(selected)) tree->show_item_middle(selected);
        }
    }
}

void CFltkDialog::TakeKeyboard() {
    // Without a window manager nobody else gives the window the keyboard.
    // The server is waited for, not just sent the request: the record the
    // dump gets next says the window is there to be typed into, and a key
    // sent on reading it must not go to the window that had the focus.
    const ::Window xid = fl_xid(window_);
    for (int attempt = 0; attempt < 50; ++attempt) {
        XSetInputFocus(fl_display, xid, RevertToParent, CurrentTime);
        XSync(fl_display, False);
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(fl_display, &focus, &revert);
        if (focus == xid) return;
        // Not viewable yet (a window manager may map it late).
        Fl::wait(0.02);
    }
}

bool CFltkDialog::IsDialogShown() const {
    if (window_) return window_->shown() != 0;
    return group_->visible() != 0;
}

int CFltkDialog::RunModal() {
    if (!window_) return 0;
    running_ = true;
    ended_ = false;
    window_->set_modal();
    ModalRuns().push_back(this);
    FocusDefaultIfNone();
    ShowDialog(true);
    while (!ended_ && window_->shown()) Fl::wait();
    std::erase(ModalRuns(), this);
    running_ = false;
    window_->hide();
    Fl::flush();
    return result_;
}

void CFltkDialog::Minimize() {
    if (window_) window_->iconize();
}
void CFltkDialog::Restore() {
    if (window_) window_->show();
}
bool CFltkDialog::IsMinimized() const {
    return window_ && window_->shown() && !window_->visible();
}

int CFltkDialog::PopupMenu(const std::vector<MenuItem>& items) {
    if (!window_) return 0;
    std::vector<Fl_Menu_Item> menu;
    std::vector<std::string> labels;
    labels.reserve(items.size());
    for (const MenuItem& item : items) {
        if (item.command == 0) {
            if (!menu.empty()) menu.back().flags |= FL_MENU_DIVIDER;
            continue;
        }
        labels.push_back(ToLabelText(item.text));
        Fl_Menu_Item m{};
        m.text = labels.back().c_str();
        m.user_data_ = reinterpret_cast<void*>(static_cast<intptr_t>(item.command));
        m.flags = item.enabled ? 0 : FL_MENU_INACTIVE;
        m.labelsize_ = kFontSize;
        m.labelfont_ = FL_HELVETICA;
        menu.push_back(m);
    }
    menu.push_back(Fl_Menu_Item{});
    const Point at = MenuAnchor();
    const Fl_Menu_Item* chosen = menu.front().popup(at.x, at.y);
    Dump();
    if (!chosen || !chosen->text) return 0;
    return static_cast<int>(reinterpret_cast<intptr_t>(chosen->user_data_));
}

void CFltkDialog::OpenList(int id) {
    Control* c = Find(id);
    const ControlState* state = State(id);
    if (!c || !state || state->items.empty()) return;
    const std::vector<ListItem>& items = state->items;
    std::vector<Fl_Menu_Item> menu(items.size() + 1);
    std::vector<Fl_Multi_Label> labels(items.size());
    std::vector<std::string> texts(items.size());
    // Giving an image to a menu item once makes FLTK know how to draw image
    // labels, which the multi-labels below need.
    if (!c->imageViews.empty()) {
        Fl_Menu_Item registration{};
        c->imageViews.front()->label(&registration);
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ListItem& item = items[i];
        Fl_Menu_Item& m = menu[i];
        m.labelsize_ = kFontSize;
        m.labelfont_ = FontFor(item.text);
        if (item.image >= 0 && item.image < static_cast<int>(c->imageViews.size())) {
            labels[i].labela = reinterpret_cast<const char*>(c->imageViews[item.image].get());
            labels[i].typea = _FL_IMAGE_LABEL;
            // A space keeps the name off its flag.
            texts[i] = " " + item.text;
            labels[i].labelb = texts[i].c_str();
            labels[i].typeb = FL_NORMAL_LABEL;
            labels[i].label(&m);
        } else {
            m.text = item.text.c_str();
        }
    }
    Fl_Widget* w = c->widget;
    const int selection = state->selection;
    const Fl_Menu_Item* start =
        selection >= 0 ? &menu[static_cast<std::size_t>(selection)] : nullptr;
    // With an item picked, FLTK centres that item on the rectangle given: the
    // box itself, so that the current name lies exactly over it. Given only
    // the box's lower edge, the item straddled that edge and left a sliver of
    // the box showing above the list.
    const int width = std::max(state->dropWidth, w->w());
    const Fl_Menu_Item* chosen = start ? menu.front().pulldown(w->x(), w->y(), width, w->h(), start)
                                       : menu.front().pulldown(w->x(), w->y() + w->h(), width, 0);
    if (!chosen) return;
    const int position = static_cast<int>(chosen - menu.data());
    if (position != selection) Choose(id, position);
}

void CFltkDialog::DumpInto(UiDumpWindow& dump) {
    for (std::size_t i = 0; i < controls_.size(); ++i) {
        const Control& c = *controls_[i];
        const ControlState& state = States()[i];
        std::string text = state.text;
        switch (c.source.kind) {
            case ControlKind::PushButton:
            case ControlKind::DefPushButton:
            case ControlKind::RadioButton:
            case ControlKind::CheckBox:
                text = ReadableLabel(state.text);
                break;
            case ControlKind::ComboBoxEx:
                text = SelectedListText(state.items, state.selection);
                break;
            case ControlKind::ProgressBar:
                text = std::to_string(state.progress);
                break;
            case ControlKind::Tree:
                text = TreeItemText(c.source.id, SelectedTreeItem(c.source.id));
                break;
            default:
                break;
        }
        Fl_Widget* w = c.widget;
        const bool isButton =
            c.source.kind == ControlKind::PushButton || c.source.kind == ControlKind::DefPushButton;
        dump.controls.push_back(
            {UiDumpClassOf(c.source.kind), c.source.id, text, w->x(), w->y(), w->w(), w->h(),
             UiDumpStates(isButton && IsDefault(c.source.id),
                          c.source.id != 0 && Focus() == c.source.id, state.enabled, state.visible,
                          state.checked, state.readOnly, (c.source.flags & ctl::RtlReading) != 0)});
    }
    for (DialogBase* d : ChildDialogs()) {
        auto* child = static_cast<CFltkDialog*>(d);
        if (child->group_->visible()) child->DumpInto(dump);
    }
}

void CFltkDialog::Dump() {
    if (Parent()) return TopLevel().Dump();
    if (!window_ || !window_->shown() || UiDumpPath().empty()) return;
    UiDumpWindow dump{windowClass_, title_, window_->x(), window_->y(), window_->w(),
                      window_->h(), {}};
    DumpInto(dump);
    AppendUiDump(dump);
}

void CFltkDialog::SetWindowClass(const std::string& name) {
    windowClass_ = name;
    if (window_ && !window_->shown()) window_->xclass(windowClass_.c_str());
}

Rect CFltkDialog::ControlRect(int id) const {
    const Control* c = Find(id);
    if (!c) return {};
    const Fl_Widget* w = c->widget;
    return {w->x() - OriginX(), w->y() - OriginY(), w->w(), w->h()};
}

void CFltkDialog::SetControlRect(int id, const Rect& r) {
    Control* c = Find(id);
    if (!c) return;
    c->widget->resize(OriginX() + r.x, OriginY() + r.y, r.w, r.h);
    group_->init_sizes();
    group_->redraw();
}

int CFltkDialog::AddImage(int id, const Image& image) {
    Control* c = Find(id);
    if (!c || image.width <= 0 || image.height <= 0) return -1;
    c->images.push_back(image);
    c->imageViews.clear();
    // The views point into `images`, which may have moved.
    for (Image& i : c->images)
        c->imageViews.push_back(
            std::make_unique<Fl_RGB_Image>(i.rgba.data(), i.width, i.height, 4));
    return static_cast<int>(c->images.size()) - 1;
}

void CFltkDialog::ScrollToTop(int id) {
    Control* c = Find(id);
    if (!c || !c->buffer) return;
    auto* display = static_cast<Fl_Text_Display*>(c->widget);
    display->insert_position(0);
    display->scroll(0, 0);
}

Rect CFltkDialog::TextArea(int id) const {
    const Control* c = Find(id);
    if (!c) return {};
    const Fl_Widget* w = c->widget;
    if (c->source.kind == ControlKind::CheckBox || c->source.kind == ControlKind::RadioButton) {
        // As FLTK draws a light button: the box, as wide as the label's size,
        // 2 pixels in and 2 pixels before the label.
        const int bx = Fl::box_dx(w->box()), lx = bx + 2 + w->labelsize() + 2;
        return {lx, 0, std::max(0, w->w() - lx - bx), w->h()};
    }
    if (c->source.kind == ControlKind::GroupBox)
        return {9, 0, std::max(0, w->w() - 18), baseY_};  // as CGroupFrame draws
    if (c->source.kind != ControlKind::Text) return {0, 0, w->w(), w->h()};
    // As CLabel draws.
    const int inset = w->box() == FL_NO_BOX ? 0 : 2;
    return {Fl::box_dx(w->box()) + inset, Fl::box_dy(w->box()) + inset / 2,
            std::max(0, w->w() - Fl::box_dw(w->box()) - 2 * inset),
            std::max(0, w->h() - Fl::box_dh(w->box()) - inset)};
}

int CFltkDialog::TextAreaWidth(int id) const {
    const Control* c = Find(id);
    if (!c) return 0;
    int width = c->widget->w() - Fl::box_dw(c->widget->box());
    if (c->buffer) width -= Fl::scrollbar_size() + 3 + 3;  // the panel's margins
    return std::max(0, width);
}

// ---- Trees ----
// An item whose children are not known yet carries one empty placeholder
// child, so that the tree draws its expander.

TreeItem CFltkDialog::TreeIdOf(const Control& c, Fl_Tree_Item* item) const {
    for (const auto& [id, i] : c.tree)
        if (i == item) return id;
    return kTreeRoot;
}

void CFltkDialog::TreeItemInserted(int id, TreeItem parent, TreeItem handle,
                                   const std::string& text, bool hasChildren) {
    Control* c = Find(id);
    auto* tree = static_cast<Fl_Tree*>(c->widget);
    Fl_Tree_Item* parentItem = tree->root();
    if (parent != kTreeRoot) {
        parentItem = c->tree.at(parent);
        // A real child replaces the placeholder.
        for (int i = parentItem->children() - 1; i >= 0; --i)
            if (!parentItem->child(i)->user_data()) tree->remove(parentItem->child(i));
    }
    Fl_Tree_Item* item = tree->add(parentItem, "");
    item->label(text.c_str());
    item->user_data(reinterpret_cast<void*>(static_cast<intptr_t>(handle)));
    if (hasChildren) {
        Fl_Tree_Item* placeholder = tree->add(item, " ");
        placeholder->user_data(nullptr);
    }
    item->close();
    c->tree[handle] = item;
    tree->redraw();
}

void CFltkDialog::TreeItemsDeleted(int id, TreeItem parent, const std::vector<TreeItem>& items) {
    Control* c = Find(id);
    auto* tree = static_cast<Fl_Tree*>(c->widget);
    for (TreeItem t : items) c->tree.erase(t);
    Fl_Tree_Item* p = parent == kTreeRoot ? tree->root() : c->tree.at(parent);
    p->clear_children();
    tree->redraw();
}

void CFltkDialog::TreeItemExpanded(int id, TreeItem item, bool expanded) {
    Control* c = Find(id);
    auto* tree = static_cast<Fl_Tree*>(c->widget);
    if (expanded) {
        tree->open(c->tree.at(item), 0);
    } else {
        tree->close(c->tree.at(item), 0);
    }
}

void CFltkDialog::TreeItemSelected(int id, TreeItem item) {
    Control* c = Find(id);
    auto* tree = static_cast<Fl_Tree*>(c->widget);
    if (item == kTreeRoot) {
        tree->deselect_all(nullptr, 0);
    } else {
        Fl_Tree_Item* shown = c->tree.at(item);
        tree->select_only(shown, 0);
        tree->set_item_focus(shown);
        if (!tree->displayed(shown)) tree->show_item_middle(shown);
    }
    tree->redraw();
}

void CFltkDialog::TreeCallback(int id, Fl_Tree* tree) {
    Control* c = Find(id);
    if (!c) return;
    Fl_Tree_Item* item = tree->callback_item();
    const TreeItem handle = item ? TreeIdOf(*c, item) : kTreeRoot;
    if (handle == kTreeRoot) return;
    switch (tree->callback_reason()) {
        case FL_TREE_REASON_OPENED:
            NoteTreeExpansion(id, handle, true);
            Post({id, Notify::ItemExpanding, handle});
            break;
        case FL_TREE_REASON_CLOSED:
            NoteTreeExpansion(id, handle, false);
            break;
        case FL_TREE_REASON_SELECTED:
            NoteTreeSelection(id, handle);
            Post({id, Notify::SelectionChanged, handle});
            break;
        case FL_TREE_REASON_DESELECTED:
            if (SelectedTreeItem(id) == handle) NoteTreeSelection(id, kTreeRoot);
            break;
        default:
            break;
    }
}

class CFltkToolkit final : public UiToolkit {
public:
    std::unique_ptr<Dialog> CreateDialog(const DialogTemplate& dialog, Dialog* parent,
                                         Window*) override {
        if (!EnsureFltkDisplay()) return nullptr;
        return std::make_unique<CFltkDialog>(dialog, static_cast<CFltkDialog*>(parent));
    }
    void PumpEvents() override {
        if (fl_display) Fl::check();
    }
    void FlushDrawing(bool now) override {
        if (!fl_display) return;
        // Five times a second and more, at a cost the installation does not
        // notice; the events stay queued.
        const auto at = std::chrono::steady_clock::now();
        if (!now && at - lastDrawing_ < std::chrono::milliseconds(40)) return;
        lastDrawing_ = at;
        Fl::flush();
    }
    bool IsHeadless() const override { return false; }
    void SetImageSource(ImageSource source) override { Images() = std::move(source); }

private:
    std::chrono::steady_clock::time_point lastDrawing_;
};

}  // namespace

UiToolkit& FltkToolkit() {
    static CFltkToolkit* toolkit = new CFltkToolkit;
    return *toolkit;
}

}  // namespace mw::platform
