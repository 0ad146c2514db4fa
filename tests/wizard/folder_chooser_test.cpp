// The folder chooser on the headless toolkit, over real folders: where it
// opens, what a click proposes, what a typed folder gives, and what the
// tree shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/errors.hpp"
#include "app/identity.hpp"
#include "folder_chooser_table.hpp"
#include "page_fixture.hpp"
#include "platform/roots.hpp"
#include "wizard/folder_browser.hpp"
#include "wizard/folder_dialog.hpp"

namespace mw {
namespace {

using platform::HeadlessDialog;
using platform::TreeItem;
namespace fd = folder_dialog;

// The item of an absolute folder in the chooser's tree, found through the
// texts the tree shows (kTreeRoot when it is not there yet).
TreeItem ItemOf(HeadlessDialog& d, const std::string& path) {
    // Finds the tree's top item; with no items the tree is empty and kTreeRoot is returned.
    std::vector<TreeItem> top = d.TreeChildren(fd::kTree, platform::kTreeRoot);
    if (top.empty()) return platform::kTreeRoot;
    const std::string& rootText = d.TreeItemText(fd::kTree, top[0]);
    std::filesystem::path rel;
    // A tree rooted at "/" takes the path without its leading slash; otherwise the path starts
    // with the root's text, e.g. "applications/Games", and that first element is skipped below
    // while still at the top item.
    if (rootText == "/") {
        rel = std::filesystem::path(path).relative_path();
    } else {
        // A rooted tree shows its top folder's name; the cases give the
        // path from there.
        rel = std::filesystem::path(path);
    }
    TreeItem item = top[0];
    for (const auto& element : rel) {
        if (element.empty() || (rootText != "/" && element == rootText && item == top[0])) continue;
        // Children are read only on expanding (see the lazy-fill test), so each level must be
        // expanded before it is searched.
        d.ExpandByUser(fd::kTree, item);  // as a user opens the levels on the way
        TreeItem next = platform::kTreeRoot;
        for (TreeItem child : d.TreeChildren(fd::kTree, item)) {
            // If two children have the same text, the last one wins.
            if (d.TreeItemText(fd::kTree, child) == element.string()) next = child;
        }
        // An element not found stops the walk; callers check for kTreeRoot.
        if (next == platform::kTreeRoot) return platform::kTreeRoot;
        item = next;
    }
    return item;
}

// What the dialog showed on opening, before the test's own actions run.
struct Seen {
    std::string selected;  // the selected item's text
    bool expanded = false;
    bool editShown = false;
    std::string edit;
};

// Adds to the page fixture's ui, boxes, home and productCode a helper that queues one scripted
// user for the next modal dialog.
struct Chooser : mwtest::PageFixture, ::testing::Test {
    // Runs BrowseForFolder with `act` as the user; records what the dialog
    // showed when it opened.
    std::string Run(const std::string& start, const std::string& subfolder,
                    std::function<void(HeadlessDialog&)> act, Seen& seen) {
        // The script is queued before BrowseForFolder opens the dialog and runs inside it; it
        // holds seen by reference, which stays valid because Run returns only after the dialog
        // ends.
        ui.modalScripts.push_back([&seen, act](HeadlessDialog& d) {
            TreeItem selected = d.SelectedTreeItem(fd::kTree);
            // An empty selection gives an empty text rather than a lookup on a null item.
            seen.selected = selected ? d.TreeItemText(fd::kTree, selected) : "";
            seen.expanded = d.IsTreeItemExpanded(fd::kTree, selected);
            seen.editShown = d.IsVisible(fd::kEdit);
            seen.edit = d.Text(fd::kEdit);
            act(d);
        });
        // Returns the chosen folder, or "" when the dialog is cancelled.
        return BrowseForFolder(ui, start, subfolder, "Choose");
    }
    static void Confirm(HeadlessDialog& d) { d.PressKey(platform::Key::Enter); }
};

TEST_F(Chooser, TableOfStartsAndTypedFolders) {
    // The table supplies start folders and typed text; an empty typed text confirms the proposal
    // as it stands.
    mwtest::RunChooserTable([this](const std::string& start, const std::string& typed) {
        ui.modalScripts.push_back([typed](HeadlessDialog& d) {
            if (!typed.empty()) d.Type(fd::kEdit, typed);
            Confirm(d);
        });
        return BrowseForFolder(ui, start, ProductKeyName(productCode), "Choose");
    });
    // No typed folder in the table may cause a message box.
    EXPECT_TRUE(boxes.shown.empty());
}

// A click proposes the clicked folder plus the product folder, unless the clicked folder's name
// already equals it ignoring case; confirming must not create the proposed folder.
TEST_F(Chooser, AClickProposesTheProductFolderOnceAndConfirmingCreatesNothing) {
    mwtest::ScratchDir dir;
    MakeFolder(dir / "Apps/ARBOLUX 7");
    MakeFolder(dir / "Other");
    struct Case {
        std::string click;
        std::string proposed;
    } cases[] = {
        {dir.path(), dir / "Arbolux 7"},
        {dir / "Apps", dir / "Apps/Arbolux 7"},
        {dir / "Apps/ARBOLUX 7", dir / "Apps/ARBOLUX 7"},  // other case: nothing appended
        {"/", "/Arbolux 7"},
    };
    for (const Case& c : cases) {
        Seen seen;
        std::string edit;
        std::string chosen = Run(
            dir / "Other", "Arbolux 7",
            [&](HeadlessDialog& d) {
                TreeItem item = ItemOf(d, c.click);
                ASSERT_NE(item, platform::kTreeRoot) << c.click;
                ASSERT_TRUE(d.ChooseTreeItem(fd::kTree, item));
                edit = d.Text(fd::kEdit);
                Confirm(d);
            },
            seen);
        // On opening, the edit box holds the start folder with the product folder appended.
        EXPECT_EQ(seen.edit, dir / "Other/Arbolux 7");
        EXPECT_EQ(edit, c.proposed) << c.click;
        EXPECT_EQ(chosen, c.proposed) << c.click;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "Arbolux 7"));
    EXPECT_FALSE(std::filesystem::exists(dir / "Apps/Arbolux 7"));
}

TEST_F(Chooser, TypedFoldersAreCheckedAndARefusedOneKeepsTheDialogOpen) {
    mwtest::ScratchDir dir;
    MakeFolder(dir / "Apps");
    struct Case {
        std::string typed;
        // A non-zero error means the typed text must be refused with that system error's message.
        uint32_t error;  // 0: accepted
        std::string chosen;
    } cases[] = {
        {dir / "New/Deeper", 0, dir / "New/Deeper"},
        {"  " + (dir / "Apps") + "/  ", 0, dir / "Apps"},
        {dir / "A*", kErrorBadPathname, ""},
        {dir / "A?", kErrorBadPathname, ""},
        {dir / "A\nB", kErrorBadPathname, ""},
    };
    for (const Case& c : cases) {
        boxes.shown.clear();
        Seen seen;
        bool stayed = false;
        std::string chosen = Run(
            dir / "Apps", "Arbolux 7",
            [&](HeadlessDialog& d) {
                d.Type(fd::kEdit, c.typed);
                Confirm(d);
                // A refused folder leaves the dialog open; Cancel then ends it, so Run returns "".
                stayed = !d.Ended();
                if (stayed) d.Click(platform::cmd::Cancel);
            },
            seen);
        EXPECT_EQ(chosen, c.chosen) << c.typed;
        EXPECT_EQ(stayed, c.error != 0) << c.typed;
        if (c.error) {
            ASSERT_EQ(boxes.shown.size(), 1u) << c.typed;
            // The refusal shows one box with the system error text, no caption and an exclamation
            // icon.
            EXPECT_EQ(boxes.shown[0].text, SystemErrorText(c.error, 0));
            EXPECT_EQ(boxes.shown[0].caption, "");
            EXPECT_EQ(boxes.shown[0].type, platform::mb::IconExclamation);
        } else {
            EXPECT_TRUE(boxes.shown.empty()) << c.typed;
        }
    }
    // An accepted folder that does not exist is returned without being created.
    EXPECT_FALSE(std::filesystem::exists(dir / "New"));
}

// At the keyboard: the proposal in the edit box starts selected, so a
// folder typed at once replaces it; after a click on a folder the new
// proposal is selected again.
TEST_F(Chooser, TypingReplacesTheSelectedProposal) {
    mwtest::ScratchDir dir;
    MakeFolder(dir / "Apps");
    MakeFolder(dir / "Other");
    struct Case {
        const char* name;
        bool clickFirst;  // click "Other" in the tree before typing
    } cases[] = {{"typed at once", false}, {"typed after a click", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        const std::string chosen = Run(
            dir / "Apps", "Arbolux 7",
            [&](HeadlessDialog& d) {
                if (c.clickFirst) {
                    ASSERT_TRUE(d.ChooseTreeItem(fd::kTree, ItemOf(d, dir / "Other")));
                    // Moves the focus back to the edit box so that the typed keys reach it.
                    d.SetFocus(fd::kEdit);
                }
                // Typing goes through the keyboard path; if the proposal were not selected, the
                // keys would be added to it and the chosen folder would differ.
                ASSERT_TRUE(d.Perform("type:" + (dir / "srv")));
                Confirm(d);
            },
            seen);
        EXPECT_EQ(chosen, dir / "srv");
    }
}

// Up and Down in the tree move the selection, and the edit box follows it
// as it follows a click.
TEST_F(Chooser, ArrowKeysInTheTreeMoveTheSelectionAndTheEditBox) {
    mwtest::ScratchDir dir;
    MakeFolder(dir / "A");
    MakeFolder(dir / "B/Inner");
    MakeFolder(dir / "C");
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::string selected;  // the folder selected afterwards
    } cases[] = {
        {"Down goes to the next folder", {"key:Down"}, dir / "B"},
        {"Down twice passes a closed folder's children", {"key:Down", "key:Down"}, dir / "C"},
        {"Up goes back", {"key:Down", "key:Up"}, dir / "A"},
        {"Up from the first folder of a level goes to its parent", {"key:Up"}, dir.path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        std::string edit;
        const std::string chosen = Run(
            dir / "A", "Arbolux 7",
            [&](HeadlessDialog& d) {
                // The dialog opens with the edit box focused; shift+Tab moves the focus to the
                // tree.
                ASSERT_TRUE(d.Perform("key:shift+Tab"));  // from the edit box to the tree
                ASSERT_EQ(d.Focus(), fd::kTree);
                // Starting on A: Down gives B, a second Down skips B's closed child Inner and
                // gives C, and Up from A gives the scratch folder, A's parent.
                for (const std::string& step : c.steps) ASSERT_TRUE(d.Perform(step));
                edit = d.Text(fd::kEdit);
                Confirm(d);
            },
            seen);
        // The edit box, and so the choice, is the selected folder with "/Arbolux 7" appended.
        EXPECT_EQ(edit, c.selected + "/Arbolux 7");
        EXPECT_EQ(chosen, c.selected + "/Arbolux 7");
    }
}

// The menu chooser shows the programs folder as "applications" and paths from there; a typed path
// that leaves it or is absolute is refused with a box and the dialog stays open.
TEST_F(Chooser, StartMenuChooserShowsPathsRelativeToTheStartMenuAndStaysInside) {
    const std::string programs = platform::SpecialFolder(platform::csidl::CommonPrograms);
    MakeFolder(programs + "/Meridan Works/Arbolux 7");
    MakeFolder(programs + "/Games");
    std::string opened, clicked;
    ui.modalScripts.push_back([&](HeadlessDialog& d) {
        // The tree starts at the programs folder itself.
        std::vector<TreeItem> top = d.TreeChildren(fd::kTree, platform::kTreeRoot);
        ASSERT_EQ(top.size(), 1u);
        EXPECT_EQ(d.TreeItemText(fd::kTree, top[0]), "applications");
        opened = d.Text(fd::kEdit);
        d.ChooseTreeItem(fd::kTree, ItemOf(d, "applications/Games"));
        clicked = d.Text(fd::kEdit);
        // The ".." elements lead outside the programs folder, so this one is refused.
        d.Type(fd::kEdit, "../../Other");
        Confirm(d);
        EXPECT_FALSE(d.Ended());
        d.Type(fd::kEdit, "/opt/Other");
        Confirm(d);
        EXPECT_FALSE(d.Ended());
        d.Type(fd::kEdit, "applications/Games/Arbolux 7");
        Confirm(d);
    });
    MenuFolderChoice choice =
        BrowseForMenuFolder(ui, programs + "/Meridan Works/Arbolux 7", "Arbolux 7", "Menu");
    EXPECT_EQ(opened, "applications/Meridan Works/Arbolux 7");
    EXPECT_EQ(clicked, "applications/Games/Arbolux 7");
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].text, SystemErrorText(kErrorBadPathname, 0));
    // The relative choice is mapped back onto the real programs folder.
    EXPECT_EQ(choice.folder, programs + "/Games/Arbolux 7");
    EXPECT_EQ(choice.relative, "applications/Games/Arbolux 7");
}

// With no programs folder the tree still shows its root, without an expander; the proposal is
// returned as is and nothing is created.
TEST_F(Chooser, StartMenuChooserBeforeTheProgramsFolderExists) {
    const std::string programs = platform::SpecialFolder(platform::csidl::CommonPrograms);
    ASSERT_FALSE(std::filesystem::exists(programs));
    std::string opened;
    ui.modalScripts.push_back([&](HeadlessDialog& d) {
        std::vector<TreeItem> top = d.TreeChildren(fd::kTree, platform::kTreeRoot);
        ASSERT_EQ(top.size(), 1u);
        EXPECT_EQ(d.TreeItemText(fd::kTree, top[0]), "applications");
        EXPECT_FALSE(d.ExpandByUser(fd::kTree, top[0])) << "nothing to expand yet";
        opened = d.Text(fd::kEdit);
        Confirm(d);
    });
    MenuFolderChoice choice =
        BrowseForMenuFolder(ui, programs + "/Meridan Works/Arbolux 7", "Arbolux 7", "Menu");
    EXPECT_EQ(opened, "applications/Meridan Works/Arbolux 7");
    EXPECT_EQ(choice.folder, programs + "/Meridan Works/Arbolux 7");
    EXPECT_EQ(choice.relative, "applications/Meridan Works/Arbolux 7");
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_FALSE(std::filesystem::exists(programs));
}

// With no product folder the edit box is hidden, OK starts enabled, and the choice is the clicked
// folder itself.
TEST_F(Chooser, WithoutProductFolderNoEditBoxAndTheClickedFolderIsTheChoice) {
    mwtest::ScratchDir dir;
    MakeFolder(dir / "A/B");
    Seen seen;
    std::string chosen = Run(
        dir / "A", "",
        [&](HeadlessDialog& d) {
            EXPECT_TRUE(d.IsEnabled(platform::cmd::Ok));
            d.ChooseTreeItem(fd::kTree, ItemOf(d, dir / "A/B"));
            Confirm(d);
        },
        seen);
    EXPECT_FALSE(seen.editShown);
    EXPECT_EQ(seen.selected, "A");
    EXPECT_EQ(chosen, dir / "A/B");

    // Cancel gives nothing.
    EXPECT_EQ(Run(
                  dir / "A", "", [](HeadlessDialog& d) { d.Click(platform::cmd::Cancel); }, seen),
              "");
}

// An empty start opens at the Documents folder in the fixture's home.
TEST_F(Chooser, EmptyStartOpensAtTheUsersDocumentsFolder) {
    MakeFolder(home / "Documents");
    Seen seen;
    std::string chosen = Run("", "", Confirm, seen);
    EXPECT_EQ(seen.selected, "Documents");
    EXPECT_EQ(chosen, home / "Documents");
}

// Only folders are listed, not files, and a folder's children are read when it is first expanded.
TEST_F(Chooser, TheTreeIsFilledOneLevelAtATimeWhenExpanded) {
    mwtest::ScratchDir dir;
    MakeFolder(dir / "A/B/C");
    MakeFolder(dir / "Empty");
    mwtest::WriteFile(dir / "file", "x");
    Seen seen;
    Run(
        dir.path(), "",
        [&](HeadlessDialog& d) {
            TreeItem start = d.SelectedTreeItem(fd::kTree);
            std::vector<std::string> names;
            for (TreeItem child : d.TreeChildren(fd::kTree, start)) {
                names.push_back(d.TreeItemText(fd::kTree, child));
            }
            EXPECT_EQ(names, (std::vector<std::string>{"A", "Empty"}));
            TreeItem a = ItemOf(d, dir / "A");
            EXPECT_TRUE(d.TreeChildren(fd::kTree, a).empty()) << "not read before expanding";
            EXPECT_TRUE(d.ExpandByUser(fd::kTree, a));
            ASSERT_EQ(d.TreeChildren(fd::kTree, a).size(), 1u);
            EXPECT_FALSE(d.ExpandByUser(fd::kTree, ItemOf(d, dir / "Empty")))
                << "a folder without subfolders has no expander";
            d.Click(platform::cmd::Cancel);
        },
        seen);
}

// A toolkit that cannot make windows (no display, no template).
class NoWindows final : public platform::UiToolkit {
public:
    // Always returns no dialog, so any attempt to open one fails.
    std::unique_ptr<platform::Dialog> CreateDialog(const platform::DialogTemplate&,
                                                   platform::Dialog*, platform::Window*) override {
        return nullptr;
    }
    void PumpEvents() override {}
    bool IsHeadless() const override { return true; }
    void SetImageSource(platform::ImageSource) override {}
};

// When the dialog cannot be made, BrowseForFolder shows one box with the kEFail text and returns
// "".
TEST_F(Chooser, AChooserThatCannotOpenSaysSoAndChoosesNothing) {
    NoWindows none;
    EXPECT_EQ(BrowseForFolder(none, "/opt", "Arbolux 7", "Choose"), "");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, SystemErrorText(kEFail, 0));
    // Masking with 0xF0 compares only the icon part of the box type.
    EXPECT_EQ(boxes.shown[0].type & 0xF0, platform::mb::IconExclamation);
}

}  // namespace
}  // namespace mw
