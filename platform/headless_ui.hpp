// The headless toolkit: the shared control model (dialog_base.hpp) without a
// display, for tests and for runs with MW_HEADLESS=1. A test acts on its
// dialogs as a user would (click, type, choose, press keys, close); each
// action goes through the same rules as on the real window and reaches the
// dialog's handler as the real toolkit's events do, and the UI dump is
// written the same way.
//
// Fixed metrics, so that layouts and measured texts are predictable: base
// units 6 x 13 (as "MS Shell Dlg" 8 points at 96 dpi), every character 6
// pixels wide except a space (3) and "-" (4), lines 13 pixels high.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/controls.hpp"
#include "platform/dialog_base.hpp"

namespace mw::platform {

// How a toolkit measures texts: the width of one line and the height of a
// line of the font a text is drawn in.
struct TextMetrics {
    std::function<int(std::string_view)> width;
    std::function<int(std::string_view)> lineHeight;
};

class HeadlessToolkit;

class HeadlessDialog final : public DialogBase {
public:
    HeadlessDialog(HeadlessToolkit& toolkit, const DialogTemplate& dialog, HeadlessDialog* parent);
    ~HeadlessDialog() override;

    // ---- What a user does ----
    // (Click, Choose, ChooseTreeItem and PressKey are the shared rules.)
    // Replaces an editable edit control's whole text (cut at its limit).
    bool Type(int id, const std::string& text);
    // Typing at the keyboard: the text replaces the edit's selection, or is
    // inserted at the caret when nothing is selected (what does not fit the
    // limit is dropped). The "type:" step of a script.
    bool TypeKeys(int id, const std::string& text);
    // Expands a tree item as a click on its expander does.
    bool ExpandByUser(int id, TreeItem item);
    // A right-click at a point of the top-level window's client area: on
    // the banner it asks for the window menu there.
    bool RightClick(Point at);
    // The window's close button.
    void CloseWindow();
    // One step of a script (HeadlessToolkit::steps); false when unknown.
    bool Perform(const std::string& step);
    // Whether a modal run has ended and with what.
    bool Ended() const { return ended_; }
    int Result() const { return result_; }
    const DialogTemplate& Template() const { return template_; }
    HeadlessDialog* Parent() const { return static_cast<HeadlessDialog*>(ParentDialog()); }
    // The top-level dialog above this one (itself when it is one).
    HeadlessDialog& TopLevel() { return static_cast<HeadlessDialog&>(TopLevelDialog()); }

    // ---- Dialog ----
    void SetTitle(const std::string& title) override;
    std::string Title() const override;
    void SetIcon(const Image& icon) override;
    Rect Geometry() const override;
    void SetGeometry(const Rect& rect) override;
    int DialogUnitsX(int units) const override;
    int DialogUnitsY(int units) const override;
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

    // State a test may look at that the interface does not give.
    int ImageCount(int id) const;
    bool HasIcon() const { return hasIcon_; }
    // The most characters an edit takes (0: no limit).
    int TextLimit(int id) const;

    // What the headless view keeps of a control besides its state.
    struct Control {
        int id = 0;
        Rect rect;
        int images = 0;
    };

private:
    friend class HeadlessToolkit;
    Control* Find(int id);
    const Control* Find(int id) const;
    const DialogTemplate& Layout() const override { return template_; }
    // MeasureText with the toolkit's metrics.
    Rect MeasureWrapped(std::string_view text, int wrapWidth) const;
    void DumpInto(struct UiDumpWindow& dump, int dx, int dy);

    HeadlessToolkit& toolkit_;
    DialogTemplate template_;
    std::vector<Control> controls_;
    std::string title_;
    std::string windowClass_ = "Dialog";
    Rect rect_;
    bool shown_ = false;
    bool minimized_ = false;
    bool hasIcon_ = false;
    int baseX_ = 6, baseY_ = 13;  // the fixed metrics' base units
};

class HeadlessToolkit final : public UiToolkit {
public:
    std::unique_ptr<Dialog> CreateDialog(const DialogTemplate& dialog, Dialog* parent,
                                         Window* owner = nullptr) override;
    void PumpEvents() override;
    void FlushDrawing(bool) override { ++drawings; }
    bool IsHeadless() const override { return true; }
    void SetImageSource(ImageSource source) override { images = std::move(source); }

    // What a modal run does: the next script acts on the dialog (as a user
    // would); a run whose script did not end it, or that has none, ends
    // with Cancel (2), as Escape would.
    using Script = std::function<void(HeadlessDialog&)>;
    std::deque<Script> modalScripts;
    // Answers of PopupMenu, in order; with none, the menu is dismissed (0).
    std::deque<int> menuAnswers;
    // Every menu shown, with its items as they were, and where it opened
    // (client coordinates of its window).
    std::vector<std::vector<MenuItem>> menusShown;
    std::vector<Point> menuPlaces;
    // Titles of the modal runs, in order.
    std::vector<std::string> modalRuns;
    // Steps of a script that drives the modal runs the way a user at the
    // keyboard would (MW_UI_SCRIPT, separated by ';'): "key:Return",
    // "key:Escape", "key:Tab", "key:shift+Tab", "key:space", "key:Up",
    // "key:Down", "key:alt+space", "key:shift+F10", "key:Menu", "type:TEXT"
    // (typed at the caret of the focused edit),
    // "click:ID", "close". A modal run performs steps until it ends; one
    // left without steps ends as its modal script says.
    std::deque<std::string> steps;
    static std::deque<std::string> ParseSteps(const std::string& script);
    // How often the windows were asked to draw without handling events.
    int drawings = 0;
    // Another font's measures for TextWidth, MeasureText and the base units
    // of the dialogs made after it is set (unset: the fixed ones above);
    // with them MeasureText wraps at spaces as the real windows do, a word
    // longer than the width staying whole.
    TextMetrics metrics;
    // Called by PumpEvents (a test can act while a long operation runs).
    std::function<void()> onPump;
    ImageSource images;

    // The live dialogs, oldest first.
    const std::vector<HeadlessDialog*>& Dialogs() const { return dialogs_; }

private:
    friend class HeadlessDialog;
    std::vector<HeadlessDialog*> dialogs_;
};

}  // namespace mw::platform
