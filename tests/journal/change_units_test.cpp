#include "journal/change_units.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "journal/journal.hpp"
#include "journal_fixture.hpp"
#include "platform/registry.hpp"

namespace {

namespace fs = std::filesystem;
using Kind = mw::JournalEntryKind;

const std::string kProductKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Arbolux 7";
const std::string kMakerKey = "Software\\Meridan Works";

std::vector<std::pair<Kind, std::string>> Kinds(const std::list<mw::JournalEntry>& entries) {
    std::vector<std::pair<Kind, std::string>> out;
    for (const auto& e : entries) out.emplace_back(e.kind, e.path);
    return out;
}

class ChangeUnitsTest : public mwtest::JournalFixture {};

// With no earlier launcher of its kind, a file that stands where the new
// launcher goes is saved first: when the launcher cannot be made, the file
// is back as it was, not overwritten and then deleted.
TEST_F(ChangeUnitsTest, AFileWhereALauncherGoesComesBackWhenTheLauncherCannotBeMade) {
    const std::string folder = root + "/Desktop";
    const std::string link = folder + "/Arbolux 7.13c.desktop";
    fs::create_directories(folder);
    mwtest::WriteFile(link, "the user's own launcher");
    ASSERT_TRUE(journal.RecordShortcut(mw::ShortcutSlot::Desktop, folder, link));
    EXPECT_FALSE(fs::exists(link)) << "still in the way of the new launcher";
    mwtest::WriteFile(link, "half of a new");
    journal.WithdrawShortcut();
    EXPECT_EQ(mwtest::ReadFile(link), "the user's own launcher");
    EXPECT_TRUE(journal.CurrentEntries().empty());
    journal.RollBack();  // the backup folder goes with the journal's end
    EXPECT_EQ(mwtest::ReadFile(link), "the user's own launcher");
    EXPECT_EQ(TempItems(), 0u);
}

// A step that could not make its launcher takes it back; any other change
// that happens to be the newest must neither be undone nor forgotten by
// that: it stays made, stays listed and is still undone by a rollback.
TEST_F(ChangeUnitsTest, WithdrawShortcutTakesBackOnlyALauncher) {
    struct Case {
        const char* name;
        std::function<void(mw::InstallJournal&)> make;  // records and makes the change
        std::function<bool()> made;  // the change is on the machine (empty: it changes nothing)
    };
    const std::string file = root + "/d/file";
    const std::string folder = root + "/a/b";
    std::error_code ec;
    const std::vector<Case> cases = {
        {"installed file",
         [&](mw::InstallJournal& j) {
             ASSERT_TRUE(j.RecordFile(file, 0, false));
             mwtest::WriteFile(file, "half of it");
             j.MarkResult(false);
         },
         [&] { return fs::exists(file); }},
        {"folder made", [&](mw::InstallJournal& j) { ASSERT_TRUE(j.CreateFolders(folder)); },
         [&] { return fs::is_directory(folder); }},
        {"uninstall key",
         [&](mw::InstallJournal& j) {
             ASSERT_TRUE(j.RecordUninstallKey(false));
             ASSERT_FALSE(registry->CreateKey(kProductKey));
             j.MarkResult(false);
         },
         [&] { return registry->KeyExists(kProductKey, ec); }},
        {"program's registration",
         [&](mw::InstallJournal& j) {
             ASSERT_TRUE(j.RecordRegistration(kMakerKey));
             ASSERT_FALSE(registry->CreateKey(kMakerKey + "\\Arbolux"));
             j.MarkResult(false);
         },
         [&] { return registry->KeyExists(kMakerKey + "\\Arbolux", ec); }},
        {"DirectX update",
         [&](mw::InstallJournal& j) {
             j.RecordDirectXUpdate();
             j.MarkResult(false, "DirectX");
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mw::InstallJournal journal("Arbolux 7", "Arbolux 7.13c");
        c.make(journal);
        if (c.made) {
            ASSERT_TRUE(c.made());
        }
        const auto entries = Kinds(journal.CurrentEntries());
        ASSERT_FALSE(entries.empty());

        journal.WithdrawShortcut();
        if (c.made) {
            EXPECT_TRUE(c.made());
        }
        EXPECT_EQ(Kinds(journal.CurrentEntries()), entries);

        journal.RollBack();
        EXPECT_TRUE(journal.CurrentEntries().empty());
        if (c.made) {
            EXPECT_FALSE(c.made());
        }
        EXPECT_FALSE(fs::exists(root + "/a"));
        EXPECT_FALSE(fs::exists(root + "/d"));
        EXPECT_EQ(TempItems(), 0u);
    }
}

}  // namespace
