/*
 * Provides a toolkit that builds dialogs without real windows, so scripted runs can drive them and
 * record what they show. Each HeadlessDialog turns its template's dialog units into pixels using
 * the toolkit's font metrics when they are given, and fixed widths otherwise. It registers itself
 * in the toolkit's dialog list for its lifetime. RunModal runs one queued script and then takes
 * steps off the toolkit's queue until the dialog ends. Popup menus are answered from a queue of
 * answers. When a dump path is set, the whole visible window, child dialogs included, is appended
 * as one dump.
 */
#include "platform/headless_ui.hpp"

#include <algorithm>
#include <cstdlib>

#include "platform/ui_dump.hpp"

namespace mw::platform {
namespace {

// Fixed pixel sizes for use without metrics; kBaseY is the per-line height in MeasureText's
// fixed-width measure.
constexpr int kBaseX = 6;
constexpr int kBaseY = 13;
// Where a check box's or radio button's label starts: the real window's box
// is as wide as its 12-pixel font, with 2 pixels before and after it.
constexpr int kIndicator = 16;

// Kinds whose dumped text passes through ReadableLabel, so their mnemonic ampersands do not
// appear.
bool IsButtonKind(ControlKind kind) {
    return kind == ControlKind::PushButton || kind == ControlKind::DefPushButton ||
           kind == ControlKind::CheckBox || kind == ControlKind::RadioButton;
}

// Code points of a UTF-8 text, for the fixed-width measure.
int CharWidth(std::string_view text, std::size_t& i) {
    // Advances i past one UTF-8 sequence, judged by its lead byte: for example, 0xC3 >> 5 is 6,
    // giving 2 bytes, and 0xE2 >> 4 is 14, giving 3. It returns a fixed pixel width for that code
    // point, so "a b" measures 6 + 3 + 6 = 15.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    i += len;
    if (c == ' ') return 3;
    if (c == '-') return 4;
    return 6;
}

}  // namespace

// Smallest rectangle holding both: {0,0,10,10} and {5,5,10,10} give {0,0,15,15}.
Rect Union(const Rect& a, const Rect& b) {
    const int x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    return {x, y, std::max(a.right(), b.right()) - x, std::max(a.bottom(), b.bottom()) - y};
}

// Removes mnemonic marks: "&&" becomes a literal "&" and a lone "&" is dropped, so "Save && &Quit"
// reads "Save & Quit".
std::string ReadableLabel(std::string_view label) {
    std::string out;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '&') {
            if (i + 1 < label.size() && label[i + 1] == '&') out += '&', ++i;
            continue;
        }
        out += label[i];
    }
    return out;
}

// Doubles each '@' and turns a CR, or a CRLF pair, into one LF, so "a\r\nb@" becomes "a\nb@@".
std::string ToLabelText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '@') {
            out += "@@";
        } else if (c == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += c;
        }
    }
    return out;
}

// ---- HeadlessDialog ----

HeadlessDialog::HeadlessDialog(HeadlessToolkit& toolkit, const DialogTemplate& dialog,
                               HeadlessDialog* parent)
    : toolkit_(toolkit), template_(dialog), title_(dialog.caption) {
    // Both callbacks are needed; with either one missing, baseX_ and baseY_ keep their initial
    // values.
    if (toolkit.metrics.width && toolkit.metrics.lineHeight) {
        // The base units of the font, as the real windows derive them: the
        // average width of the 52 Latin letters, rounded, and the line height.
        const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        // The sum over 52 letters divided by 26 is twice the average width; adding 1 and halving
        // rounds it. A total of 312 gives 12, then (12 + 1) / 2 = 6.
        baseX_ = (toolkit.metrics.width(letters) / 26 + 1) / 2;
        baseY_ = toolkit.metrics.lineHeight(letters);
    }
    rect_ = {DialogUnitsX(dialog.x), DialogUnitsY(dialog.y), DialogUnitsX(dialog.width),
             DialogUnitsY(dialog.height)};
    // DumpInto pairs controls_[i] with States()[i], so the loop below pushes one entry per
    // template control, in template order.
    InitControls(dialog, parent);
    for (const DialogControl& c : dialog.controls) {
        Control control;
        control.id = c.id;
        control.rect = {DialogUnitsX(c.x), DialogUnitsY(c.y), DialogUnitsX(c.width),
                        DialogUnitsY(c.height)};
        // A combo box's template height is that of its dropped list.
        if (c.kind == ControlKind::ComboBoxEx) control.rect.h = DialogUnitsY(12);
        // A bitmap or icon takes its image's pixel size only if the image callback exists, the
        // image id is nonzero, and the lookup returns an image; otherwise the template size stays.
        if ((c.kind == ControlKind::Bitmap || c.kind == ControlKind::Icon) && toolkit.images) {
            if (c.image != 0) {
                if (auto image = toolkit.images(c.kind, c.image)) {
                    control.rect.w = image->width;
                    control.rect.h = image->height;
                }
            }
        }
        controls_.push_back(std::move(control));
    }
    shown_ = (dialog.style & dlg::Visible) != 0;
    // The toolkit's list makes the dialog reachable there until the destructor erases it.
    toolkit_.dialogs_.push_back(this);
}

// Leaves its family of dialogs before leaving the toolkit's list.
HeadlessDialog::~HeadlessDialog() {
    LeaveFamily();
    std::erase(toolkit_.dialogs_, this);
}

// Linear search; the first control with the id wins, and an unknown id gives nullptr.
HeadlessDialog::Control* HeadlessDialog::Find(int id) {
    for (Control& c : controls_)
        if (c.id == id) return &c;
    return nullptr;
}

const HeadlessDialog::Control* HeadlessDialog::Find(int id) const {
    for (const Control& c : controls_)
        if (c.id == id) return &c;
    return nullptr;
}

// Replaces the whole text: it selects all current text first, then TypeKeys overwrites that
// selection.
bool HeadlessDialog::Type(int id, const std::string& text) {
    const ControlState* c = State(id);
    if (!c || !c->enabled || !c->visible || c->readOnly || c->source.kind != ControlKind::Edit)
        return false;
    NoteEditText(id, c->text, 0, c->text.size());
    return TypeKeys(id, text);
}

bool HeadlessDialog::TypeKeys(int id, const std::string& text) {
    const ControlState* c = State(id);
    if (!c || !c->enabled || !c->visible || c->readOnly || c->source.kind != ControlKind::Edit)
        return false;
    // Clamps the selection into the text, with end at least start: selStart 5 and selEnd 2 on
    // "abc" give 3 and 3.
    const std::size_t start = std::min(c->selStart, c->text.size());
    const std::size_t end = std::clamp(c->selEnd, start, c->text.size());
    std::string typed = text;
    if (c->limit > 0) {
        // The limit counts characters, not bytes: what does not fit is not
        // taken.
        auto count = [](const std::string& s) {
            int n = 0;
            for (std::size_t i = 0; i < s.size(); ++n) CharWidth(s, i);
            return n;
        };
        // Room in characters left by the text kept on both sides. With limit 5, text "abcd" and
        // selection 1..3, "a" and "d" are kept, leaving room 3, so typing "xyzw" keeps "xyz".
        const int room = c->limit - count(c->text.substr(0, start)) - count(c->text.substr(end));
        std::size_t i = 0;
        for (int n = 0; i < typed.size() && n < room; ++n) CharWidth(typed, i);
        // Zero or negative room keeps nothing. True is still returned and TextChanged still sent.
        typed.resize(room > 0 ? std::min(i, typed.size()) : 0);
    }
    // The typed text replaces the selection, and the caret is left just after it.
    const std::string after = c->text.substr(0, start) + typed + c->text.substr(end);
    NoteEditText(id, after, start + typed.size(), start + typed.size());
    Send({id, Notify::TextChanged, 0});
    return true;
}

// Unlike Type, this does not check visibility. A leaf item is refused, and ItemExpanding is sent
// before the expansion is recorded.
bool HeadlessDialog::ExpandByUser(int id, TreeItem item) {
    const ControlState* c = State(id);
    if (!c || !c->enabled || !HasTreeItem(id, item)) return false;
    if (!TreeItemHasChildren(id, item)) return false;
    Send({id, Notify::ItemExpanding, item});
    NoteTreeExpansion(id, item, true);
    return true;
}

// Handled by the top-level dialog. Only a click on the banner counts; its point becomes the anchor
// that PopupMenu records.
bool HeadlessDialog::RightClick(Point at) {
    HeadlessDialog& top = TopLevel();
    if (&top != this) return top.RightClick(at);
    if (!IsBannerAt(at)) return false;
    SetMenuAnchor(at);
    Send({0, Notify::SystemMenu, 0});
    return true;
}

// Closing behaves as a click on the Cancel command.
void HeadlessDialog::CloseWindow() {
    Send({cmd::Cancel, Notify::Clicked, 0});
}

// Steps are a key name from the table, "close", "type:<text>" into the focused control, or
// "click:<id>". An unknown step, or one with no target, returns false.
bool HeadlessDialog::Perform(const std::string& step) {
    static const std::pair<const char*, Key> keys[] = {
        {"key:Return", Key::Enter},
        {"key:KP_Enter", Key::Enter},
        {"key:Escape", Key::Escape},
        {"key:Tab", Key::Tab},
        {"key:shift+Tab", Key::ShiftTab},
        {"key:space", Key::Space},
        {"key:Up", Key::Up},
        {"key:Down", Key::Down},
        {"key:alt+space", Key::AltSpace},
        {"key:shift+F10", Key::ShiftF10},
        {"key:Menu", Key::Menu},
    };
    for (const auto& [name, key] : keys) {
        if (step == name) {
            PressKey(key);
            return true;
        }
    }
    if (step == "close") {
        TopLevel().CloseWindow();
        return true;
    }
    if (step.rfind("type:", 0) == 0) {
        auto [fd, id] = FocusedControl();
        // Text goes to whichever dialog holds the focus, through TypeKeys, so the current
        // selection is replaced.
        return fd && static_cast<HeadlessDialog*>(fd)->TypeKeys(id, step.substr(5));
    }
    if (step.rfind("click:", 0) == 0) {
        // atoi gives 0 for a non-numeric id. The first dialog of the window that is top-level or
        // shown and has the control takes the click.
        const int id = std::atoi(step.c_str() + 6);
        for (DialogBase* d : WindowDialogs())
            if ((!static_cast<HeadlessDialog*>(d)->Parent() || d->IsDialogShown()) &&
                d->HasControl(id))
                return d->Click(id);
    }
    return false;
}

// Splits on ';' and skips empty pieces: "key:Tab;;click:7;" gives "key:Tab" and "click:7". Because
// of this, a step's text cannot hold a semicolon.
std::deque<std::string> HeadlessToolkit::ParseSteps(const std::string& script) {
    std::deque<std::string> steps;
    std::size_t start = 0;
    while (start < script.size()) {
        std::size_t end = script.find(';', start);
        if (end == std::string::npos) end = script.size();
        if (end > start) steps.push_back(script.substr(start, end - start));
        start = end + 1;
    }
    return steps;
}

void HeadlessDialog::SetTitle(const std::string& title) {
    title_ = title;
}
std::string HeadlessDialog::Title() const {
    return title_;
}
void HeadlessDialog::SetIcon(const Image&) {
    hasIcon_ = true;
}
Rect HeadlessDialog::Geometry() const {
    return rect_;
}
void HeadlessDialog::SetGeometry(const Rect& rect) {
    rect_ = rect;
}
// X units are quarters of baseX_ and Y units eighths of baseY_, truncated: 40 units at baseX_ 6 is
// 60 pixels, and 8 units at baseY_ 13 is 13.
int HeadlessDialog::DialogUnitsX(int units) const {
    return units * baseX_ / 4;
}
int HeadlessDialog::DialogUnitsY(int units) const {
    return units * baseY_ / 8;
}

// The metrics' width callback if set, otherwise the sum of CharWidth values.
int HeadlessDialog::TextWidth(std::string_view text) const {
    if (toolkit_.metrics.width) return toolkit_.metrics.width(text);
    int width = 0;
    for (std::size_t i = 0; i < text.size();) width += CharWidth(text, i);
    return width;
}

// Without both metrics, a line wider than wrapWidth counts as ceil(w / wrapWidth) lines at full
// wrap width: width 50 with wrap 20 gives 3 lines, widest 20.
Rect HeadlessDialog::MeasureText(std::string_view text, int wrapWidth) const {
    if (toolkit_.metrics.width && toolkit_.metrics.lineHeight)
        return MeasureWrapped(text, wrapWidth);
    int lines = 0, widest = 0;
    std::size_t start = 0;
    const std::string label = ToLabelText(text);
    // "<=" makes empty text one line and a trailing newline add an empty line: "ab\n" is 2 lines.
    while (start <= label.size()) {
        std::size_t end = label.find('\n', start);
        if (end == std::string::npos) end = label.size();
        std::string_view line(label.data() + start, end - start);
        int w = TextWidth(line);
        if (wrapWidth > 0 && w > wrapWidth) {
            lines += (w + wrapWidth - 1) / wrapWidth;
            widest = wrapWidth;
        } else {
            ++lines;
            widest = std::max(widest, w);
        }
        start = end + 1;
    }
    return {0, 0, widest, lines * kBaseY};
}

// Greedy word wrap with real metrics. Each line takes words while the span from its first word
// still fits, so a word wider than wrapWidth sits alone on its own line.
Rect HeadlessDialog::MeasureWrapped(std::string_view text, int wrapWidth) const {
    const std::string label = ToLabelText(text);
    int lines = 0, widest = 0;
    std::size_t start = 0;
    while (start <= label.size()) {
        std::size_t end = label.find('\n', start);
        if (end == std::string::npos) end = label.size();
        const std::string_view line(label.data() + start, end - start);
        // Word by word: a line takes words while they fit, and at least one.
        std::size_t from = 0;
        do {
            std::size_t to = line.find(' ', from), fits = std::string_view::npos;
            for (;;) {
                const std::size_t stop = to == std::string_view::npos ? line.size() : to;
                // fits is npos only for a line's first word, so that word is always taken.
                if (fits != std::string_view::npos && wrapWidth > 0 &&
                    TextWidth(line.substr(from, stop - from)) > wrapWidth)
                    break;
                fits = stop;
                if (stop == line.size()) break;
                to = line.find(' ', stop + 1);
            }
            // Only the text that fit is measured, so spaces after the last word taken are not
            // counted.
            widest = std::max(widest, TextWidth(line.substr(from, fits - from)));
            ++lines;
            // Spaces at the break are skipped, so the next line starts at a word.
            from = fits;
            while (from < line.size() && line[from] == ' ') ++from;
        } while (from < line.size());
        start = end + 1;
    }
    // The height uses one line height, measured on the whole label, for every line.
    return {0, 0, widest, lines * toolkit_.metrics.lineHeight(label)};
}

// Dumps only on a hidden-to-shown change of a top-level dialog.
void HeadlessDialog::ShowDialog(bool shown) {
    const bool was = shown_;
    shown_ = shown;
    if (shown && !was && !Parent()) Dump();
}
bool HeadlessDialog::IsDialogShown() const {
    return shown_;
}

// Shows the dialog, focuses the default control if nothing has focus, dumps, and runs at most one
// queued script. Queued steps follow until ended_ is set; steps left over stay queued.
int HeadlessDialog::RunModal() {
    running_ = true;
    ended_ = false;
    toolkit_.modalRuns.push_back(title_);
    shown_ = true;
    FocusDefaultIfNone();
    Dump();
    if (!toolkit_.modalScripts.empty()) {
        HeadlessToolkit::Script script = std::move(toolkit_.modalScripts.front());
        toolkit_.modalScripts.pop_front();
        script(*this);
    }
    while (!ended_ && !toolkit_.steps.empty()) {
        const std::string step = toolkit_.steps.front();
        toolkit_.steps.pop_front();
        Perform(step);
    }
    // Running out of steps without an end returns Cancel.
    if (!ended_) {
        ended_ = true;
        result_ = cmd::Cancel;
    }
    running_ = false;
    shown_ = false;
    return result_;
}

void HeadlessDialog::Minimize() {
    minimized_ = true;
}
void HeadlessDialog::Restore() {
    minimized_ = false;
}
bool HeadlessDialog::IsMinimized() const {
    return minimized_;
}

// Records the items and the top-level anchor. Each call takes one queued answer even when it is
// rejected. It returns 0 when no answer is queued, for command 0, for a command not in the list,
// and for a disabled item.
int HeadlessDialog::PopupMenu(const std::vector<MenuItem>& items) {
    toolkit_.menusShown.push_back(items);
    toolkit_.menuPlaces.push_back(TopLevel().MenuAnchor());
    if (toolkit_.menuAnswers.empty()) return 0;
    const int answer = toolkit_.menuAnswers.front();
    toolkit_.menuAnswers.pop_front();
    // A greyed item cannot be chosen.
    for (const MenuItem& item : items)
        if (item.command == answer && item.command != 0) return item.enabled ? answer : 0;
    return 0;
}

// Takes text from the selection, progress or tree as the kind needs; button kinds then show the
// label without mnemonics. Shown child dialogs are added recursively, offset by their rect, so
// positions accumulate from the top level.
void HeadlessDialog::DumpInto(UiDumpWindow& dump, int dx, int dy) {
    for (std::size_t i = 0; i < States().size(); ++i) {
        const ControlState& c = States()[i];
        std::string text = c.text;
        if (c.source.kind == ControlKind::ComboBoxEx) text = SelectedListText(c.items, c.selection);
        if (c.source.kind == ControlKind::ProgressBar) text = std::to_string(c.progress);
        if (c.source.kind == ControlKind::Tree)
            text = TreeItemText(c.source.id, SelectedTreeItem(c.source.id));
        if (IsButtonKind(c.source.kind)) text = ReadableLabel(c.text);
        const bool focused = c.source.id != 0 && Focus() == c.source.id;
        const Rect r = controls_[i].rect;
        dump.controls.push_back({UiDumpClassOf(c.source.kind), c.source.id, text, r.x + dx,
                                 r.y + dy, r.w, r.h,
                                 UiDumpStates(c.source.id != 0 && c.source.id == DefaultButton() &&
                                                  (c.source.kind == ControlKind::PushButton ||
                                                   c.source.kind == ControlKind::DefPushButton),
                                              focused, c.enabled, c.visible, c.checked, c.readOnly,
                                              (c.source.flags & ctl::RtlReading) != 0)});
    }
    for (DialogBase* d : ChildDialogs()) {
        auto* child = static_cast<HeadlessDialog*>(d);
        if (child->shown_) child->DumpInto(dump, dx + child->rect_.x, dy + child->rect_.y);
    }
}

// A child forwards to its top-level dialog, so each dump holds the whole window. Nothing is
// written when it is hidden or the dump path is empty.
void HeadlessDialog::Dump() {
    if (Parent()) return TopLevel().Dump();
    if (!shown_ || UiDumpPath().empty()) return;
    UiDumpWindow dump{windowClass_, title_, rect_.x, rect_.y, rect_.w, rect_.h, {}};
    DumpInto(dump, 0, 0);
    AppendUiDump(dump);
}

void HeadlessDialog::SetWindowClass(const std::string& name) {
    windowClass_ = name;
}

int HeadlessDialog::TextLimit(int id) const {
    const ControlState* c = State(id);
    return c ? c->limit : 0;
}
Rect HeadlessDialog::ControlRect(int id) const {
    const Control* c = Find(id);
    return c ? c->rect : Rect{};
}
void HeadlessDialog::SetControlRect(int id, const Rect& rect) {
    if (Control* c = Find(id)) c->rect = rect;
}
// Counts images only; it returns the new image's index from 0, or -1 for an unknown control or an
// image with no area.
int HeadlessDialog::AddImage(int id, const Image& image) {
    Control* c = Find(id);
    if (!c || image.width <= 0 || image.height <= 0) return -1;
    return c->images++;
}
int HeadlessDialog::ImageCount(int id) const {
    const Control* c = Find(id);
    return c ? c->images : 0;
}
void HeadlessDialog::ScrollToTop(int) {}
// Text area relative to the control: a sunken text of 100x20 gives {3,2,94,16}, and a group box's
// caption band is one baseY_ tall.
Rect HeadlessDialog::TextArea(int id) const {
    const Control* c = Find(id);
    const ControlState* s = State(id);
    if (!c || !s) return {};
    const int w = c->rect.w, h = c->rect.h;
    switch (s->source.kind) {
        case ControlKind::Text:
            // As the real window draws a static text: a sunken one inside
            // its frame and 2 pixels of margin.
            if (s->source.flags & ctl::Sunken)
                return {3, 2, std::max(0, w - 6), std::max(0, h - 4)};
            return {0, 0, w, h};
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
            // Right of the box or circle, as wide as the font's size, with
            // 2 pixels on either side.
            return {kIndicator, 0, std::max(0, w - kIndicator), h};
        case ControlKind::GroupBox:
            // The caption on the frame's top edge, from 9 pixels in, and as
            // far from the right edge.
            return {9, 0, std::max(0, w - 18), baseY_};
        default:
            return {0, 0, w, h};
    }
}

// Width 120 with a vertical scroll bar leaves 120 - 6 - 17 = 97.
int HeadlessDialog::TextAreaWidth(int id) const {
    const Control* c = Find(id);
    const ControlState* s = State(id);
    if (!c || !s) return 0;
    // A border of 2 on each side, the scroll bar and 1-pixel margins.
    int width = c->rect.w - 4 - 2;
    if (s->source.flags & ctl::VScroll) width -= 17;
    return std::max(0, width);
}
// ---- HeadlessToolkit ----

std::unique_ptr<Dialog> HeadlessToolkit::CreateDialog(const DialogTemplate& dialog, Dialog* parent,
                                                      Window*) {
    // The window argument is ignored, and a parent is taken to be a HeadlessDialog.
    return std::make_unique<HeadlessDialog>(*this, dialog, static_cast<HeadlessDialog*>(parent));
}

// Does nothing unless an onPump callback is set.
void HeadlessToolkit::PumpEvents() {
    if (onPump) onPump();
}

}  // namespace mw::platform
