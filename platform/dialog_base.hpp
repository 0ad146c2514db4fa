// The control model of our dialogs, shared by the two toolkits (the FLTK
// windows and the headless twin): every control's state (texts, enabling,
// checks, the edit's selection, list items, the trees' items), the focus and
// the default button, and the rules a user meets at the keyboard and mouse
// (Tab order, radio groups, Enter and Escape, Space, the arrow keys, an edit
// reached by Tab starting selected). A toolkit is a view of it: it builds
// and draws its widgets, keeps them in step through the hooks below and
// forwards what the user did to the rules here, so that both toolkits
// behave alike and the headless tests catch the keyboard's faults.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/controls.hpp"

namespace mw::platform {

enum class Key { Enter, Escape, Tab, ShiftTab, Space, Up, Down, AltSpace, ShiftF10, Menu };

class DialogBase : public Dialog {
public:
    ~DialogBase() override;

    void SetHandler(Handler handler) override { handler_ = std::move(handler); }
    void EndDialog(int result) override {
        ended_ = true;
        result_ = result;
    }

    // ---- Controls, by id ----
    bool HasControl(int id) const final { return State(id) != nullptr; }
    void SetText(int id, const std::string& text) final;
    std::string Text(int id) const final;
    void Enable(int id, bool enabled) final;
    bool IsEnabled(int id) const final;
    void Show(int id, bool visible) final;
    bool IsVisible(int id) const final;
    void SetChecked(int id, bool checked) final;
    bool IsChecked(int id) const final;
    void SetReadOnly(int id, bool readOnly) final;
    bool IsReadOnly(int id) const final;
    void SetTextLimit(int id, int characters) final;
    void SelectAllText(int id) final;
    void SetFocus(int id) final;
    int Focus() const final;
    void SetDefaultButton(int id) final;
    int DefaultButton() const final;
    int InsertItem(int id, int position, const ListItem& item) final;
    int ItemCount(int id) const final;
    std::optional<ListItem> Item(int id, int position) const final;
    void ClearItems(int id) final;
    void SetSelection(int id, int position) final;
    int Selection(int id) const final;
    void SetDropWidth(int id, int pixels) final;
    int DropWidth(int id) const final;
    void AppendText(int id, const std::string& text) final;
    void SetProgress(int id, int percent) final;
    int Progress(int id) const final;

    TreeItem InsertTreeItem(int id, TreeItem parent, const std::string& text,
                            bool hasChildren) final;
    std::vector<TreeItem> TreeChildren(int id, TreeItem parent) const final;
    TreeItem TreeParent(int id, TreeItem item) const final;
    std::string TreeItemText(int id, TreeItem item) const final;
    void DeleteTreeChildren(int id, TreeItem parent) final;
    void ExpandTreeItem(int id, TreeItem item, bool expanded) final;
    bool IsTreeItemExpanded(int id, TreeItem item) const final;
    void SelectTreeItem(int id, TreeItem item) final;
    TreeItem SelectedTreeItem(int id) const final;
    // The item `step` rows below `item` (above it for a negative step) as
    // the tree shows it, its expanded items open; 0 when there is none.
    // From no item, Down gives the first row.
    TreeItem NextVisibleTreeItem(int id, TreeItem item, int step) const;

    // ---- What a user does ----
    // A click on an enabled, visible button of a shown dialog: a check box
    // toggles, a radio button checks itself and unchecks the rest of its
    // group; the button takes the focus.
    bool Click(int id);
    // Picks an item of a list, or a tree item.
    bool Choose(int id, int position);
    bool ChooseTreeItem(int id, TreeItem item);
    // A key, as the top-level window gets it: Enter presses the focused push
    // button, else the default button; Escape sends Cancel; Tab and
    // Shift+Tab move the focus through the tab stops (the shown pages'
    // too), an edit reached so having its text selected; Space clicks the
    // focused button; Up and Down move the focus and the check within a
    // radio group, the selection of a tree and of a closed drop-down list;
    // Alt+Space, Shift+F10 and the Menu key ask for the window menu under
    // the focused control.
    void PressKey(Key key);
    // The edit's selection, in bytes of its text; the caret is at its end.
    std::pair<std::size_t, std::size_t> TextSelection(int id) const;

    // The control with the keyboard focus in this dialog's window: its
    // dialog (this one or a page) and id; null when none has it.
    std::pair<DialogBase*, int> FocusedControl();
    // The controls Tab visits, in order, through the shown pages.
    std::vector<std::pair<DialogBase*, int>> TabStops();

    // ---- The window menu ----
    // Where the next menu opens, in the window's client coordinates.
    Point MenuAnchor() const { return menuAnchor_; }
    // Whether a point of the client area lies on the banner (the side
    // picture and its background), where a right-click asks for the menu.
    bool IsBannerAt(Point at) const;

    // ---- Radio groups ----
    // A group runs from a control marked "group" up to the next such
    // control; its radio buttons, in template order.
    std::vector<int> RadioGroup(int id) const;
    // The radio button `step` places after `id` (before it for a negative
    // step) in its group, passing over disabled and hidden ones; 0 at the
    // group's end.
    int NextRadio(int id, int step) const;
    // Where Tab into the group of `id` lands: its checked button when that
    // one can take the focus, else `id`. Landing on an unchecked button
    // would let Space undo the user's choice.
    int RadioTabTarget(int id) const;
    // Checks `id` and unchecks the rest of its group.
    void CheckRadio(int id);

    // The state of one control.
    struct ControlState {
        DialogControl source;
        std::string text;
        bool enabled = true, visible = true, checked = false, readOnly = false;
        int limit = 0;
        // The edit's selection in bytes of `text`; the caret is at its end.
        std::size_t selStart = 0, selEnd = 0;
        std::vector<ListItem> items;
        int selection = -1;
        int dropWidth = 0;
        int progress = 0;
    };

protected:
    // What changed in a control, for the view to show.
    enum class Change {
        Text,
        Enabled,
        Visible,
        Checked,
        ReadOnly,
        Limit,
        EditSelection,
        Items,
        Selection,
        Progress,
    };

    // Called by the toolkit's constructor once its font's base units are
    // known: the controls' state as the template gives it, and the place in
    // the parent's family.
    void InitControls(const DialogTemplate& layout, DialogBase* parent);
    // Called first by the toolkit's destructor: leaves the family and the
    // window's focus.
    void LeaveFamily();

    DialogBase* ParentDialog() const { return parent_; }
    const std::vector<DialogBase*>& ChildDialogs() const { return children_; }
    DialogBase& TopLevelDialog();
    const DialogBase& TopLevelDialog() const;
    // This window's dialogs: itself, then its pages, breadth first.
    std::vector<DialogBase*> WindowDialogs();
    ControlState* State(int id);
    const ControlState* State(int id) const;
    const std::vector<ControlState>& States() const { return states_; }
    // The template the dialog was made from.
    virtual const DialogTemplate& Layout() const = 0;

    // Hands the event to the handler; without one, OK and Cancel end a
    // running modal run with their id. Then the top-level window, unless
    // the event ended it, writes its dump record.
    void Send(const ControlEvent& event);
    // How a user's action reaches the handler: at once (Send), or, for a
    // toolkit inside its widgets' own event handling, once that is over.
    virtual void Deliver(const ControlEvent& event) { Send(event); }

    // What the user did in a toolkit's own widgets, recorded without
    // showing it back: the focus a mouse click moved; an edit's text and
    // selection after the toolkit's editor changed them.
    void NoteFocus(DialogBase* dialog, int id);
    void NoteEditText(int id, const std::string& text, std::size_t selStart, std::size_t selEnd);
    // A modal run starts: without a focused control the default button
    // takes the focus.
    void FocusDefaultIfNone();

    // What a user did to a tree, as the toolkit saw it.
    bool HasTreeItem(int id, TreeItem item) const;
    bool TreeItemHasChildren(int id, TreeItem item) const;
    void NoteTreeSelection(int id, TreeItem item);
    void NoteTreeExpansion(int id, TreeItem item, bool expanded);

    // ---- Hooks for the toolkit's view; the state is already as the call
    // says when they run. ----
    virtual void ControlChanged(int /*id*/, Change /*what*/) {}
    virtual void TextAppended(int /*id*/, const std::string& /*text*/) {}
    // Control `id` of this dialog got the keyboard focus.
    virtual void FocusMoved(int /*id*/) {}
    virtual void DefaultButtonChanged() {}
    virtual void TreeItemInserted(int, TreeItem /*parent*/, TreeItem /*item*/,
                                  const std::string& /*text*/, bool /*hasChildren*/) {}
    virtual void TreeItemsDeleted(int, TreeItem /*parent*/, const std::vector<TreeItem>&) {}
    virtual void TreeItemExpanded(int, TreeItem, bool) {}
    virtual void TreeItemSelected(int, TreeItem) {}

    // The rules of a list's items: an item inserted at `position` (out of
    // range: at the end) moves the selection down when it lands at or above
    // it; the text of the selected item ("" for none). InsertListItem gives
    // the position the item got.
    static int InsertListItem(std::vector<ListItem>& items, int& selection, int position,
                              const ListItem& item);
    static std::string SelectedListText(const std::vector<ListItem>& items, int selection);

    // The user asked for the window menu at `at` (client coordinates).
    void SetMenuAnchor(Point at) { menuAnchor_ = at; }
    // Under the focused control, in the window's client coordinates (the
    // top-left corner when no control has the focus).
    Point FocusAnchor();

    Handler handler_;
    Point menuAnchor_;
    bool running_ = false, ended_ = false;
    int result_ = 0;

private:
    struct TreeNode {
        TreeItem parent = kTreeRoot;
        std::string text;
        bool hasChildren = false;
        bool expanded = false;
        std::vector<TreeItem> children;
    };
    struct Tree {
        std::map<TreeItem, TreeNode> nodes;
        std::vector<TreeItem> top;  // the items below the root, in order
        TreeItem next = 1;
        TreeItem selected = kTreeRoot;
    };
    void MoveFocus(DialogBase* dialog, int id);
    // A click of a button; a key's press of the default button leaves the
    // focus where it is.
    bool Press(int id, bool focus);
    void CollectTabStops(std::vector<std::pair<DialogBase*, int>>& out);
    bool IsTree(int id) const;
    Tree* FindTree(int id);
    const Tree* FindTree(int id) const;
    const TreeNode* FindTreeNode(int id, TreeItem item) const;

    std::vector<ControlState> states_;
    std::map<int, Tree> trees_;
    DialogBase* parent_ = nullptr;
    std::vector<DialogBase*> children_;
    // Kept by the top-level dialog for its whole window.
    DialogBase* focusDialog_ = nullptr;
    int focusId_ = 0;
    int defaultButton_ = 0;
};

}  // namespace mw::platform
