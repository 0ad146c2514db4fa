/*
 * Keeps the toolkit-independent state of a dialog's controls (text, edit selection, flags, list
 * items and selection, progress, trees) built from a dialog template, so a subclass only mirrors
 * changes through hooks such as ControlChanged, FocusMoved and the TreeItem ones. A page joins its
 * parent's children_ in InitControls, and the focus and default button of the whole family live on
 * the top-level dialog, reached by following parent_. User actions (Click, Choose, ChooseTreeItem,
 * PressKey) check that the control can be used, change the state as the user would, then deliver a
 * ControlEvent. Send gives that event to the handler, or ends a running modal dialog on Ok or
 * Cancel, then dumps the window. Until InitControls has run every id is unknown, so setters do
 * nothing and getters return empty values.
 */
#include "platform/dialog_base.hpp"

#include <algorithm>

namespace mw::platform {
namespace {

// The kinds Press accepts and Space clicks; combo boxes, edits and trees go through Choose,
// ChooseTreeItem or the arrow keys instead.
bool IsButtonKind(ControlKind kind) {
    return kind == ControlKind::PushButton || kind == ControlKind::DefPushButton ||
           kind == ControlKind::CheckBox || kind == ControlKind::RadioButton;
}

// Only these win over the default button when Enter is pressed while they have the focus.
bool IsPushButton(ControlKind kind) {
    return kind == ControlKind::PushButton || kind == ControlKind::DefPushButton;
}

}  // namespace

// Unlinks this dialog so that neither its parent nor its children keep a pointer to it, and clears
// the family's focus if it was here.
DialogBase::~DialogBase() {
    LeaveFamily();
}

// Replaces any earlier state with the template's, the caret after the initial text ("abc" gives
// selStart = selEnd = 3). DialogUnitsX is called here, so the subclass must already convert dialog
// units. The first DefPushButton becomes this dialog's default only while it has none.
void DialogBase::InitControls(const DialogTemplate& layout, DialogBase* parent) {
    states_.clear();
    for (const DialogControl& c : layout.controls) {
        ControlState state;
        state.source = c;
        state.text = c.text;
        state.selStart = state.selEnd = c.text.size();
        state.enabled = (c.flags & ctl::Disabled) == 0;
        state.visible = (c.flags & ctl::Hidden) == 0;
        state.readOnly = (c.flags & ctl::ReadOnly) != 0;
        // A combo box drops a list as wide as the template's box.
        if (c.kind == ControlKind::ComboBoxEx) state.dropWidth = DialogUnitsX(c.width);
        if (c.kind == ControlKind::DefPushButton && defaultButton_ == 0) defaultButton_ = c.id;
        states_.push_back(std::move(state));
    }
    parent_ = parent;
    if (parent_) parent_->children_.push_back(this);
}

// TopLevelDialog is read before parent_ is cleared, so the focus held by the top level is still
// found; former children become top-level dialogs of their own.
void DialogBase::LeaveFamily() {
    DialogBase& top = TopLevelDialog();
    if (top.focusDialog_ == this) {
        top.focusDialog_ = nullptr;
        top.focusId_ = 0;
    }
    // A page outliving its window (or the other way round) forgets it.
    for (DialogBase* child : children_) child->parent_ = nullptr;
    children_.clear();
    if (parent_) std::erase(parent_->children_, this);
    parent_ = nullptr;
}

// A dialog without a parent is its own top level.
DialogBase& DialogBase::TopLevelDialog() {
    DialogBase* d = this;
    while (d->parent_) d = d->parent_;
    return *d;
}

const DialogBase& DialogBase::TopLevelDialog() const {
    const DialogBase* d = this;
    while (d->parent_) d = d->parent_;
    return *d;
}

// Breadth first, by index rather than iterator because push_back may reallocate: the top level,
// then its pages in the order they joined, then theirs.
std::vector<DialogBase*> DialogBase::WindowDialogs() {
    std::vector<DialogBase*> all{&TopLevelDialog()};
    for (std::size_t i = 0; i < all.size(); ++i)
        for (DialogBase* child : all[i]->children_) all.push_back(child);
    return all;
}

// Linear search by id; the first match wins if a template repeats an id, and null makes every
// setter a no-op and every getter return its default.
DialogBase::ControlState* DialogBase::State(int id) {
    for (ControlState& c : states_)
        if (c.source.id == id) return &c;
    return nullptr;
}

const DialogBase::ControlState* DialogBase::State(int id) const {
    for (const ControlState& c : states_)
        if (c.source.id == id) return &c;
    return nullptr;
}

// ---- Controls ----

void DialogBase::SetText(int id, const std::string& text) {
    ControlState* c = State(id);
    if (!c) return;
    c->text = text;
    c->selStart = c->selEnd = text.size();
    ControlChanged(id, Change::Text);
}

std::string DialogBase::Text(int id) const {
    const ControlState* c = State(id);
    return c ? c->text : std::string();
}

void DialogBase::Enable(int id, bool enabled) {
    ControlState* c = State(id);
    if (!c) return;
    c->enabled = enabled;
    ControlChanged(id, Change::Enabled);
}

bool DialogBase::IsEnabled(int id) const {
    const ControlState* c = State(id);
    return c && c->enabled;
}

void DialogBase::Show(int id, bool visible) {
    ControlState* c = State(id);
    if (!c) return;
    c->visible = visible;
    ControlChanged(id, Change::Visible);
}

bool DialogBase::IsVisible(int id) const {
    const ControlState* c = State(id);
    return c && c->visible;
}

void DialogBase::SetChecked(int id, bool checked) {
    ControlState* c = State(id);
    if (!c) return;
    c->checked = checked;
    ControlChanged(id, Change::Checked);
}

bool DialogBase::IsChecked(int id) const {
    const ControlState* c = State(id);
    return c && c->checked;
}

void DialogBase::SetReadOnly(int id, bool readOnly) {
    ControlState* c = State(id);
    if (!c) return;
    c->readOnly = readOnly;
    ControlChanged(id, Change::ReadOnly);
}

bool DialogBase::IsReadOnly(int id) const {
    const ControlState* c = State(id);
    return c && c->readOnly;
}

void DialogBase::SetTextLimit(int id, int characters) {
    ControlState* c = State(id);
    if (!c) return;
    c->limit = characters;
    ControlChanged(id, Change::Limit);
}

void DialogBase::SelectAllText(int id) {
    ControlState* c = State(id);
    if (!c) return;
    c->selStart = 0;
    c->selEnd = c->text.size();
    ControlChanged(id, Change::EditSelection);
}

std::pair<std::size_t, std::size_t> DialogBase::TextSelection(int id) const {
    const ControlState* c = State(id);
    return c ? std::make_pair(c->selStart, c->selEnd)
             : std::make_pair(std::size_t{0}, std::size_t{0});
}

// Records what the user's typing produced and, unlike SetText, calls no hook. The selection is
// clamped into the text: for "ab" with 5 and 1, selStart becomes 2 and selEnd clamp(1, 2, 2) = 2.
void DialogBase::NoteEditText(int id, const std::string& text, std::size_t selStart,
                              std::size_t selEnd) {
    ControlState* c = State(id);
    if (!c) return;
    c->text = text;
    c->selStart = std::min(selStart, text.size());
    c->selEnd = std::clamp(selEnd, c->selStart, text.size());
}

// Unknown ids are ignored; the focus is recorded on the top-level dialog, not here.
void DialogBase::SetFocus(int id) {
    if (!State(id)) return;
    MoveFocus(this, id);
}

// A page and its window see 0 when the focus is in the other one, because only the dialog named in
// focusDialog_ gets the id.
int DialogBase::Focus() const {
    const DialogBase& top = TopLevelDialog();
    return top.focusDialog_ == this ? top.focusId_ : 0;
}

std::pair<DialogBase*, int> DialogBase::FocusedControl() {
    DialogBase& top = TopLevelDialog();
    return {top.focusDialog_, top.focusId_};
}

// The focus is recorded before FocusMoved runs, so the hook already sees it through Focus().
void DialogBase::MoveFocus(DialogBase* dialog, int id) {
    NoteFocus(dialog, id);
    dialog->FocusMoved(id);
}

// A null dialog clears the id as well, so no stale id outlives the focus.
void DialogBase::NoteFocus(DialogBase* dialog, int id) {
    DialogBase& top = TopLevelDialog();
    top.focusDialog_ = dialog;
    top.focusId_ = dialog ? id : 0;
}

// Looks the default up only among the top level's own controls, and only an enabled, visible
// button gets the focus.
void DialogBase::FocusDefaultIfNone() {
    DialogBase& top = TopLevelDialog();
    if (top.focusDialog_) return;
    const ControlState* c = top.State(top.defaultButton_);
    if (c && c->enabled && c->visible) MoveFocus(&top, top.defaultButton_);
}

// Any id is accepted, even one no dialog has; Enter then presses nothing.
void DialogBase::SetDefaultButton(int id) {
    DialogBase& top = TopLevelDialog();
    top.defaultButton_ = id;
    top.DefaultButtonChanged();
}

int DialogBase::DefaultButton() const {
    return TopLevelDialog().defaultButton_;
}

int DialogBase::InsertItem(int id, int position, const ListItem& item) {
    ControlState* c = State(id);
    if (!c) return -1;
    position = InsertListItem(c->items, c->selection, position, item);
    ControlChanged(id, Change::Items);
    return position;
}

int DialogBase::ItemCount(int id) const {
    const ControlState* c = State(id);
    return c ? static_cast<int>(c->items.size()) : 0;
}

std::optional<ListItem> DialogBase::Item(int id, int position) const {
    const ControlState* c = State(id);
    if (!c || position < 0 || position >= static_cast<int>(c->items.size())) return std::nullopt;
    return c->items[static_cast<std::size_t>(position)];
}

void DialogBase::ClearItems(int id) {
    ControlState* c = State(id);
    if (!c) return;
    c->items.clear();
    c->selection = -1;
    ControlChanged(id, Change::Items);
}

// Out of range means none: with 3 items, position 3 gives -1.
void DialogBase::SetSelection(int id, int position) {
    ControlState* c = State(id);
    if (!c) return;
    c->selection = position >= 0 && position < static_cast<int>(c->items.size()) ? position : -1;
    ControlChanged(id, Change::Selection);
}

int DialogBase::Selection(int id) const {
    const ControlState* c = State(id);
    return c ? c->selection : -1;
}

// No hook runs: the width is only read back through DropWidth.
void DialogBase::SetDropWidth(int id, int pixels) {
    if (ControlState* c = State(id)) c->dropWidth = pixels;
}

int DialogBase::DropWidth(int id) const {
    const ControlState* c = State(id);
    return c ? c->dropWidth : 0;
}

// Unlike SetText, TextAppended gets only the new part, and the caret moves to the end of the whole
// text.
void DialogBase::AppendText(int id, const std::string& text) {
    ControlState* c = State(id);
    if (!c) return;
    c->text += text;
    c->selStart = c->selEnd = c->text.size();
    TextAppended(id, text);
}

// Out of range values are clamped: 150 becomes 100 and -5 becomes 0.
void DialogBase::SetProgress(int id, int percent) {
    ControlState* c = State(id);
    if (!c) return;
    c->progress = std::clamp(percent, 0, 100);
    ControlChanged(id, Change::Progress);
}

int DialogBase::Progress(int id) const {
    const ControlState* c = State(id);
    return c ? c->progress : 0;
}

// ---- What a user does ----

bool DialogBase::Click(int id) {
    return Press(id, true);
}

// A page that is not shown takes no press. The check box toggles, or the radio group moves its
// check, before the event, so the handler reads the new state. Enter passes focus false so the
// default button is pressed without taking the focus.
bool DialogBase::Press(int id, bool focus) {
    ControlState* c = State(id);
    if (!c || !c->enabled || !c->visible || !IsButtonKind(c->source.kind)) return false;
    if (parent_ && !IsDialogShown()) return false;
    if (c->source.kind == ControlKind::CheckBox) SetChecked(id, !c->checked);
    if (c->source.kind == ControlKind::RadioButton) CheckRadio(id);
    if (focus) MoveFocus(this, id);
    Deliver({id, Notify::Clicked, 0});
    return true;
}

// Fails for any position outside the items, which is how Up on the first item or Down on the last
// changes nothing.
bool DialogBase::Choose(int id, int position) {
    ControlState* c = State(id);
    if (!c || !c->enabled || !c->visible) return false;
    if (position < 0 || position >= static_cast<int>(c->items.size())) return false;
    c->selection = position;
    ControlChanged(id, Change::Selection);
    Deliver({id, Notify::SelectionChanged, 0});
    return true;
}

// Needs an enabled tree and an existing item; unlike Choose it does not test visibility.
bool DialogBase::ChooseTreeItem(int id, TreeItem item) {
    ControlState* c = State(id);
    if (!c || !c->enabled || !HasTreeItem(id, item)) return false;
    NoteTreeSelection(id, item);
    TreeItemSelected(id, item);
    Deliver({id, Notify::SelectionChanged, item});
    return true;
}

// Order: the top level's controls in template order, then each shown page's, recursively in
// joining order.
std::vector<std::pair<DialogBase*, int>> DialogBase::TabStops() {
    std::vector<std::pair<DialogBase*, int>> stops;
    TopLevelDialog().CollectTabStops(stops);
    return stops;
}

// Each radio button counts as its group's checked member, and equal neighbouring stops collapse:
// radios 10, 11, 12 with 11 checked all give 11, so the group is one stop.
void DialogBase::CollectTabStops(std::vector<std::pair<DialogBase*, int>>& out) {
    for (const ControlState& c : states_) {
        if (!(c.source.flags & ctl::TabStop) || !c.enabled || !c.visible) continue;
        const int id =
            c.source.kind == ControlKind::RadioButton ? RadioTabTarget(c.source.id) : c.source.id;
        if (out.empty() || out.back() != std::make_pair(this, id)) out.emplace_back(this, id);
    }
    for (DialogBase* child : children_)
        if (child->IsDialogShown()) child->CollectTabStops(out);
}

// The bottom-left of the focused control, moved by each page's Geometry up to but not including
// the top level, whose geometry is on the screen. A control at (5, 10, 50, 20) on a page at (100,
// 40) gives (105, 70).
Point DialogBase::FocusAnchor() {
    auto [fd, id] = FocusedControl();
    if (!fd || !fd->State(id)) return {};
    const Rect r = fd->ControlRect(id);
    Point at{r.x, r.bottom()};
    for (DialogBase* d = fd; d->parent_; d = d->parent_) {
        const Rect g = d->Geometry();
        at.x += g.x;
        at.y += g.y;
    }
    return at;
}

// Keys go to the window as a whole, so a page forwards them to its top level.
void DialogBase::PressKey(Key key) {
    DialogBase& top = TopLevelDialog();
    if (&top != this) return top.PressKey(key);
    auto [fd, fid] = FocusedControl();
    const ControlState* focused = fd ? fd->State(fid) : nullptr;
    switch (key) {
        case Key::Enter: {
            // The focused push button wins over the default one, as in the
            // system's dialogs.
            if (focused && IsPushButton(focused->source.kind)) {
                fd->Click(fid);
                return;
            }
            // The first dialog holding a control with the default id gets the press, top level
            // first; hidden pages are skipped.
            for (DialogBase* d : WindowDialogs()) {
                if (d->parent_ && !d->IsDialogShown()) continue;
                // Enter presses it where the focus is; the focus stays.
                if (d->State(defaultButton_)) {
                    d->Press(defaultButton_, false);
                    return;
                }
            }
            return;
        }
        case Key::Escape:
            // Escape cancels whatever has the focus.
            Deliver({cmd::Cancel, Notify::Clicked, 0});
            return;
        case Key::Tab:
        case Key::ShiftTab: {
            const std::vector<std::pair<DialogBase*, int>> stops = TabStops();
            if (stops.empty()) return;
            auto it = std::find(stops.begin(), stops.end(), std::make_pair(fd, fid));
            // When the focus is on no stop, Tab starts at the first and Shift+Tab at the last.
            // Both wrap: with 3 stops, Tab from index 2 gives 0 and Shift+Tab from 0 gives (0 + 3
            // - 1) % 3 = 2.
            std::size_t index = key == Key::Tab ? 0 : stops.size() - 1;
            if (it != stops.end()) {
                const std::size_t at = static_cast<std::size_t>(it - stops.begin());
                index = key == Key::Tab ? (at + 1) % stops.size()
                                        : (at + stops.size() - 1) % stops.size();
            }
            auto [d, id] = stops[index];
            MoveFocus(d, id);
            // An edit reached by Tab has its text selected, so that what the
            // user types replaces it, as in the system's dialogs.
            if (d->State(id)->source.kind == ControlKind::Edit) d->SelectAllText(id);
            // The focus moved without an event, so the dump is written here.
            Dump();
            return;
        }
        case Key::Space:
            if (focused && IsButtonKind(focused->source.kind)) fd->Click(fid);
            return;
        case Key::Up:
        case Key::Down: {
            if (!focused) return;
            const int step = key == Key::Down ? 1 : -1;
            switch (focused->source.kind) {
                case ControlKind::ComboBoxEx:
                    // A closed drop-down list chooses the neighbour at once.
                    fd->Choose(fid, focused->selection + step);
                    return;
                case ControlKind::Tree:
                    // In a tree the selection moves, as a click on the row does.
                    if (const TreeItem next =
                            fd->NextVisibleTreeItem(fid, fd->SelectedTreeItem(fid), step))
                        fd->ChooseTreeItem(fid, next);
                    return;
                case ControlKind::RadioButton:
                    // The focus and the check move together.
                    if (const int next = fd->NextRadio(fid, step)) fd->Click(next);
                    return;
                default:
                    return;
            }
        }
        case Key::AltSpace:
        case Key::ShiftF10:
        case Key::Menu:
            // The menu opens under the focused control, as PopupMenu places it after a key.
            SetMenuAnchor(FocusAnchor());
            Deliver({0, Notify::SystemMenu, 0});
            return;
    }
}

// Without a handler, only Ok and Cancel clicks during RunModal do anything.
void DialogBase::Send(const ControlEvent& event) {
    if (handler_) {
        // The handler may end or even replace itself; keep it alive for the call.
        Handler handler = handler_;
        handler(event);
    } else if (running_ && event.what == Notify::Clicked &&
               (event.id == cmd::Ok || event.id == cmd::Cancel)) {
        EndDialog(event.id);
    }
    // A window that has just ended is not shown any more.
    DialogBase& top = TopLevelDialog();
    // ended_ is read on the top level, so an event on a page of an ended window writes no dump
    // either.
    if (!top.ended_) top.Dump();
}

// Only Bitmap and WhiteRect controls count; the rectangle is half-open, so a point on its right or
// bottom edge is outside.
bool DialogBase::IsBannerAt(Point at) const {
    for (const DialogControl& c : Layout().controls) {
        if (c.kind != ControlKind::Bitmap && c.kind != ControlKind::WhiteRect) continue;
        const Rect r = ControlRect(c.id);
        if (at.x >= r.x && at.x < r.right() && at.y >= r.y && at.y < r.bottom()) return true;
    }
    return false;
}

// Walks back to the nearest control flagged Group (or the first control), then forward up to the
// next Group flag, collecting the radio buttons between; any other kind, or an unknown id, gives
// an empty group.
std::vector<int> DialogBase::RadioGroup(int id) const {
    const std::vector<DialogControl>& controls = Layout().controls;
    auto at = std::find_if(controls.begin(), controls.end(),
                           [id](const DialogControl& c) { return c.id == id; });
    if (at == controls.end() || at->kind != ControlKind::RadioButton) return {};
    auto first = at;
    while (first != controls.begin() && !(first->flags & ctl::Group)) --first;
    std::vector<int> group;
    for (auto it = first; it != controls.end(); ++it) {
        if (it != first && (it->flags & ctl::Group)) break;
        if (it->kind == ControlKind::RadioButton) group.push_back(it->id);
    }
    return group;
}

// Only the sign of step matters; disabled or hidden buttons are skipped, and 0 means none in that
// direction.
int DialogBase::NextRadio(int id, int step) const {
    const std::vector<int> group = RadioGroup(id);
    const auto at = std::find(group.begin(), group.end(), id);
    if (at == group.end() || step == 0) return 0;
    const int direction = step > 0 ? 1 : -1;
    for (auto i = at - group.begin() + direction;
         i >= 0 && i < static_cast<std::ptrdiff_t>(group.size()); i += direction) {
        const int other = group[static_cast<std::size_t>(i)];
        if (IsEnabled(other) && IsVisible(other)) return other;
    }
    return 0;
}

// Falls back to the button itself when no member is checked, enabled and visible.
int DialogBase::RadioTabTarget(int id) const {
    for (int other : RadioGroup(id))
        if (IsChecked(other) && IsEnabled(other) && IsVisible(other)) return other;
    return id;
}

// Goes through SetChecked, so every member of the group gets its Checked hook.
void DialogBase::CheckRadio(int id) {
    for (int other : RadioGroup(id)) SetChecked(other, other == id);
}

// Keeps the same item selected: with a, b, c and b selected (1), inserting at 0 moves the
// selection to 2. Positions below 0 or past the end append.
int DialogBase::InsertListItem(std::vector<ListItem>& items, int& selection, int position,
                               const ListItem& item) {
    const int count = static_cast<int>(items.size());
    if (position < 0 || position > count) position = count;
    items.insert(items.begin() + position, item);
    if (selection >= position) ++selection;
    return position;
}

std::string DialogBase::SelectedListText(const std::vector<ListItem>& items, int selection) {
    return selection >= 0 && selection < static_cast<int>(items.size()) ? items[selection].text
                                                                        : std::string();
}

bool DialogBase::IsTree(int id) const {
    const ControlState* c = State(id);
    return c && c->source.kind == ControlKind::Tree;
}

// The non-const lookup creates an empty tree on first use for a Tree control; the const one
// creates nothing, so queries before any change see no tree.
DialogBase::Tree* DialogBase::FindTree(int id) {
    if (!IsTree(id)) return nullptr;
    return &trees_[id];
}

const DialogBase::Tree* DialogBase::FindTree(int id) const {
    auto it = trees_.find(id);
    return it == trees_.end() ? nullptr : &it->second;
}

const DialogBase::TreeNode* DialogBase::FindTreeNode(int id, TreeItem item) const {
    const Tree* tree = FindTree(id);
    if (!tree) return nullptr;
    auto it = tree->nodes.find(item);
    return it == tree->nodes.end() ? nullptr : &it->second;
}

// Items are numbered from tree->next and never reused, so an id stays unique after deletion. On
// failure the root (0) is returned; a parent given a child is marked as having children.
TreeItem DialogBase::InsertTreeItem(int id, TreeItem parent, const std::string& text,
                                    bool hasChildren) {
    Tree* tree = FindTree(id);
    if (!tree || (parent != kTreeRoot && !tree->nodes.contains(parent))) return kTreeRoot;
    const TreeItem item = tree->next++;
    tree->nodes[item] = {parent, text, hasChildren, false, {}};
    if (parent == kTreeRoot) {
        tree->top.push_back(item);
    } else {
        TreeNode& p = tree->nodes[parent];
        p.children.push_back(item);
        p.hasChildren = true;
    }
    TreeItemInserted(id, parent, item, text, hasChildren);
    return item;
}

std::vector<TreeItem> DialogBase::TreeChildren(int id, TreeItem parent) const {
    const Tree* tree = FindTree(id);
    if (!tree) return {};
    if (parent == kTreeRoot) return tree->top;
    auto it = tree->nodes.find(parent);
    return it == tree->nodes.end() ? std::vector<TreeItem>{} : it->second.children;
}

TreeItem DialogBase::TreeParent(int id, TreeItem item) const {
    const Tree* tree = FindTree(id);
    if (!tree) return kTreeRoot;
    auto it = tree->nodes.find(item);
    return it == tree->nodes.end() ? kTreeRoot : it->second.parent;
}

std::string DialogBase::TreeItemText(int id, TreeItem item) const {
    const TreeNode* node = FindTreeNode(id, item);
    return node ? node->text : std::string();
}

// A parent keeps its hasChildren mark, so its expander stays and a later expansion can fill it
// again. A deleted selection falls back to none.
void DialogBase::DeleteTreeChildren(int id, TreeItem parent) {
    Tree* tree = FindTree(id);
    if (!tree || (parent != kTreeRoot && !tree->nodes.contains(parent))) return;
    // Breadth first, so that every item comes after its parent.
    std::vector<TreeItem> doomed = TreeChildren(id, parent);
    for (std::size_t i = 0; i < doomed.size(); ++i) {
        const std::vector<TreeItem>& more = tree->nodes[doomed[i]].children;
        doomed.insert(doomed.end(), more.begin(), more.end());
    }
    for (TreeItem item : doomed) {
        if (tree->selected == item) tree->selected = kTreeRoot;
        tree->nodes.erase(item);
    }
    if (parent == kTreeRoot) {
        tree->top.clear();
    } else {
        tree->nodes[parent].children.clear();
    }
    TreeItemsDeleted(id, parent, doomed);
}

void DialogBase::ExpandTreeItem(int id, TreeItem item, bool expanded) {
    if (!HasTreeItem(id, item)) return;
    NoteTreeExpansion(id, item, expanded);
    TreeItemExpanded(id, item, expanded);
}

bool DialogBase::IsTreeItemExpanded(int id, TreeItem item) const {
    const TreeNode* node = FindTreeNode(id, item);
    return node && node->expanded;
}

// The root clears the selection; unlike ChooseTreeItem, no SelectionChanged is delivered.
void DialogBase::SelectTreeItem(int id, TreeItem item) {
    if (item != kTreeRoot && !HasTreeItem(id, item)) return;
    if (!FindTree(id)) return;
    NoteTreeSelection(id, item);
    TreeItemSelected(id, item);
}

TreeItem DialogBase::SelectedTreeItem(int id) const {
    const Tree* tree = FindTree(id);
    return tree ? tree->selected : kTreeRoot;
}

// Preorder from a stack, children pushed in reverse so the first is popped first, and only
// expanded items add theirs. With A expanded over A1, A2, then B, the rows are A, A1, A2, B: step
// 1 from A2 gives B, step -1 from A gives the root. An item not shown leads forward to the first
// row and back to none.
TreeItem DialogBase::NextVisibleTreeItem(int id, TreeItem item, int step) const {
    const Tree* tree = FindTree(id);
    if (!tree || step == 0) return kTreeRoot;
    // The rows in the order the tree shows them.
    std::vector<TreeItem> rows;
    std::vector<TreeItem> pending(tree->top.rbegin(), tree->top.rend());
    while (!pending.empty()) {
        const TreeItem row = pending.back();
        pending.pop_back();
        rows.push_back(row);
        const TreeNode& node = tree->nodes.at(row);
        if (node.expanded)
            pending.insert(pending.end(), node.children.rbegin(), node.children.rend());
    }
    if (rows.empty()) return kTreeRoot;
    const auto at = std::find(rows.begin(), rows.end(), item);
    if (at == rows.end()) return step > 0 ? rows.front() : kTreeRoot;
    const std::ptrdiff_t index = (at - rows.begin()) + step;
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(rows.size())) return kTreeRoot;
    return rows[static_cast<std::size_t>(index)];
}

bool DialogBase::HasTreeItem(int id, TreeItem item) const {
    return FindTreeNode(id, item) != nullptr;
}

bool DialogBase::TreeItemHasChildren(int id, TreeItem item) const {
    const TreeNode* node = FindTreeNode(id, item);
    return node && node->hasChildren;
}

// Records without a hook or event; items the tree does not have are ignored.
void DialogBase::NoteTreeSelection(int id, TreeItem item) {
    if (Tree* tree = FindTree(id)) {
        if (item == kTreeRoot || tree->nodes.contains(item)) tree->selected = item;
    }
}

void DialogBase::NoteTreeExpansion(int id, TreeItem item, bool expanded) {
    if (Tree* tree = FindTree(id)) {
        if (auto it = tree->nodes.find(item); it != tree->nodes.end())
            it->second.expanded = expanded;
    }
}

}  // namespace mw::platform
