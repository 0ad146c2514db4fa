/*
 * Checks the uninstall log's writer and reader against exact bytes. Writing tests fill a journal
 * or an entry list, write through InstallLogFile::Write or the journal's WriteLog, compare the
 * file with UTF-16LE bytes built by Le and Utf16Log, and often read it back and compare entries
 * through Summary. Reading tests feed crafted bytes to Parse through ParseText and check the
 * entries, product, folders, how reading ended and the line where it stopped. Fault tests swap the
 * platform file system for a counting, failing wrapper for one scope, so each file operation can
 * be made to fail in turn.
 */
#include "journal/install_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "journal/journal.hpp"
#include "journal_fixture.hpp"
#include "platform/file_system.hpp"
#include "platform/testing/faulty_file_system.hpp"
#include "platform/testing/scoped_for_testing.hpp"

namespace {

using mw::InstallLogContents;
using mw::InstallLogFile;
using mw::JournalEntry;
using Kind = mw::JournalEntryKind;
using End = InstallLogContents::End;

// UTF-16LE bytes of a text.
std::string Le(std::u16string_view text) {
    std::string out;
    // Each UTF-16 unit becomes two bytes, low byte first: u"A" gives "\x41\x00", and a surrogate
    // pair gives four bytes. No byte order mark is added here.
    for (char16_t u : text) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

// A log as the writer lays it out: byte order mark, lines ended by CR LF.
std::string Utf16Log(const std::vector<std::u16string>& lines) {
    // FF FE is the little-endian byte order mark. The CR LF is added before conversion, so line
    // ends are two-byte units like the rest.
    std::string out = "\xFF\xFE";
    for (const auto& line : lines) out += Le(line + u"\r\n");
    return out;
}

// fileKind defaults to -1, which the written codes show as ff in their low byte; succeeded
// defaults to true.
JournalEntry Entry(Kind kind, std::string path, bool succeeded = true, int32_t fileKind = -1) {
    JournalEntry e;
    e.kind = kind;
    e.path = std::move(path);
    e.succeeded = succeeded;
    e.fileKind = fileKind;
    return e;
}

using Taken = std::tuple<int, int, bool, std::string>;
// Flattens entries into (kind as int, fileKind, succeeded, path) tuples so that a whole list
// compares in one EXPECT_EQ and a mismatch prints every field. The expectations below show
// CreatedFolder as 0, InstalledFile as 1 and so on up to DirectXUpdate as 7.
std::vector<Taken> Summary(const std::list<JournalEntry>& entries) {
    std::vector<Taken> out;
    for (const auto& e : entries) {
        out.emplace_back(static_cast<int>(e.kind), e.fileKind, e.succeeded, e.path);
    }
    return out;
}

// Parses bytes held in memory without touching the file system. The code page is used for logs
// that have no byte order mark.
InstallLogContents ParseText(const std::string& bytes, unsigned codePage = 1252) {
    return InstallLogFile::Parse(bytes.data(), bytes.size(), codePage);
}

// The tests use journal, root, scratch and ModeOf unqualified; they come from JournalFixture.
class InstallLogTest : public mwtest::JournalFixture {};

// ------------------------------------------------------------------- writing

TEST_F(InstallLogTest, FirstInstallationIsWrittenByteForByte) {
    // One entry of each kind. The two InstalledFile entries with fileKind 2 and 3 show the low
    // byte of the code. The uninstall key and registration entries carry empty paths that the
    // writer replaces with fixed texts.
    journal.SetCurrentEntriesForTesting({
        Entry(Kind::CreatedFolder, "/apps"),
        Entry(Kind::CreatedFolder, "/apps/Arbolux 7"),
        Entry(Kind::InstalledFile, "/apps/Arbolux 7/Uninstall", true, 2),
        Entry(Kind::InstalledFile, "/apps/Arbolux 7/data.cfg", false, 3),
        Entry(Kind::ProgramShortcut, "/menu/Arbolux 7/Arbolux.desktop"),
        Entry(Kind::UninstallKey, ""),
        Entry(Kind::ApplicationRegistration, "", false),
        Entry(Kind::DirectXUpdate, "Mise à jour de DirectX..."),
    });
    std::string log = root + "/Uninstall.ulog";
    // The product on the third header line comes from the journal itself, not from this call.
    ASSERT_TRUE(journal.WriteLog(log, "/apps/Arbolux 7", "/menu/Arbolux 7"));

    // Each entry line is number:code:flag -- text, with the number in four decimal digits, the
    // code in four hex digits (high byte the kind, low byte the fileKind, ff for -1) and 1 or 0
    // for succeeded. For example, a failed InstalledFile with fileKind 3 at position 3 gives
    // 0003:0103:0. The separator line has 31 hyphens, the UTF-16 length of "Shortcut Path :
    // /menu/Arbolux 7".
    std::string expected = Utf16Log({
        u"// Uninstall Log File v1",
        u"// ############ WARNING: Do not delete or modify this file. ############",
        u"// Install Arbolux 7.13c",
        u"// Install Path : /apps/Arbolux 7",
        u"// Shortcut Path : /menu/Arbolux 7",
        u"// -------------------------------",
        u"0000:00ff:1 -- /apps",
        u"0001:00ff:1 -- /apps/Arbolux 7",
        u"0002:0102:1 -- /apps/Arbolux 7/Uninstall",
        u"0003:0103:0 -- /apps/Arbolux 7/data.cfg",
        u"0004:02ff:1 -- /menu/Arbolux 7/Arbolux.desktop",
        u"0005:05ff:1 -- HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\"
        u"Uninstall\\Arbolux 7",
        u"0006:06ff:0 -- HKEY_CLASSES_ROOT\\...",
        u"0007:07ff:1 -- Mise à jour de DirectX...",
    });
    // The whole file is compared, so the byte order mark and the final CR LF are checked too.
    EXPECT_EQ(mwtest::ReadFile(log), expected);
    // No write bit may remain for the owner, the group or others.
    EXPECT_EQ(ModeOf(log) & 0222, 0u) << "the log is read-only";
    // The fixed texts replace the entries' paths in memory as well.
    auto it = std::next(journal.CurrentEntries().begin(), 5);
    EXPECT_EQ(it->path, journal.UninstallKeyText());
    EXPECT_EQ(std::next(it)->path, "HKEY_CLASSES_ROOT\\...");
}

// A folder text with a line feed would have given the next elevated run an
// entry of someone else's choosing (a file for it to delete). Whichever
// header text carries the break, nothing is written and the earlier log
// stays (an entry's path: see ALineBreakInAPathFailsThatItemNotTheLog).
TEST_F(InstallLogTest, ALineBreakInAnyTextWritesNothing) {
    const std::string log = root + "/Uninstall.ulog";
    const std::string earlier = "earlier log";
    // After the line feed comes a full entry line. If it got through, it would read back as an
    // entry naming a file under root.
    const std::string planted = "x\n0001:01ff:1 -- " + root + "/victim";
    struct Case {
        const char* name;
        std::string installFolder, startMenuFolder, entryPath;
    } cases[] = {
        {"install folder", "/apps/A" + planted, "/menu", "/apps/A/f"},
        {"start-menu folder", "/apps/A", "/menu\r" + planted, "/apps/A/f"},
        {"carriage return alone", "/apps/A\r", "/menu", "/apps/A/f"},
    };
    // The earlier log is written again before each case, so a change made by one case cannot hide
    // a failure in the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mwtest::WriteFile(log, earlier);
        // The entry itself is clean, so only the header text can cause the failure.
        std::list<mw::JournalEntry> entries{Entry(Kind::InstalledFile, c.entryPath, true, 0)};
        EXPECT_FALSE(mw::InstallLogFile::Write(log, "Arbolux 7.13c", c.installFolder,
                                               c.startMenuFolder, entries));
        // Unchanged content shows that the write stopped before the earlier log was replaced.
        EXPECT_EQ(mwtest::ReadFile(log), earlier);
    }
    std::list<mw::JournalEntry> entries{Entry(Kind::InstalledFile, "/apps/A/f", true, 0)};
    // The product text is checked as well. The same call with a clean product then succeeds, which
    // shows that the failures come from the breaks alone.
    EXPECT_FALSE(mw::InstallLogFile::Write(log, "Arbolux\n7", "/apps/A", "/menu", entries));
    EXPECT_TRUE(mw::InstallLogFile::Write(log, "Arbolux 7.13c", "/apps/A", "/menu", entries));
}

// Lets an attacker act right before the first rename.
class SwapBeforeRename : public mw::platform::FaultyFileSystem {
public:
    // Passes every call on to the inner file system, except that the given action runs once, just
    // before the first Rename is passed on.
    SwapBeforeRename(mw::platform::FileSystem& inner, std::function<void()> attack)
        : FaultyFileSystem(inner), attack_(std::move(attack)) {}
    std::error_code Rename(const std::string& from, const std::string& to) override {
        // std::exchange empties the stored action before calling it, so the action fires once even
        // if the writer renames again.
        if (attack_) std::exchange(attack_, nullptr)();
        return FaultyFileSystem::Rename(from, to);
    }
    // True once the action has run, because the action is emptied only at that point.
    bool attacked() const { return !attack_; }

private:
    std::function<void()> attack_;
};

// The earlier log sits in a folder others may write. Right before the new
// log takes its name, another user puts a second name of root's secret (a
// hard link, as on a machine without protected hard links) where the earlier
// log was: the secret must keep its mode and content, and the log is the new
// one, read-only.
TEST_F(InstallLogTest, ALogSwappedForAHardLinkBeforeTheRenameChangesNothingElse) {
    // The swap has to be done as a different user through AsNobody, which needs root.
    if (geteuid() != 0) GTEST_SKIP() << "the attack needs another user";
    // The other user must be able to pass through scratch to reach the shared folder.
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    const std::string shared = scratch / "shared", secret = scratch / "secret";
    std::filesystem::create_directories(shared);
    // A world-writable folder lets the other user rename a file into it.
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    mwtest::WriteFile(secret, "root only");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    const std::string log = shared + "/Uninstall.ulog";
    mwtest::WriteFile(log, "earlier log");
    ASSERT_EQ(chmod(log.c_str(), 0444), 0);
    // A second name for the secret, made as root ahead of time, waits in the shared folder under a
    // hidden name.
    ASSERT_EQ(link(secret.c_str(), (shared + "/.planted").c_str()), 0);

    auto real = mw::platform::MakeRealFileSystem();
    // Just before the writer's own rename, the other user moves the planted link onto the log's
    // name. That name then refers to the secret's file.
    SwapBeforeRename attacker(*real, [&] {
        EXPECT_EQ(mwtest::AsNobody([&] {
                      return rename((shared + "/.planted").c_str(), log.c_str()) == 0 ? 0 : 1;
                  }),
                  0);
    });
    bool written = false;
    {
        // Only inside this scope do the writer's file operations go through the wrapper; it is
        // restored when the scope ends.
        const mw::platform::ScopedForTesting files(&mw::platform::SetFilesForTesting, &attacker);
        std::list<mw::JournalEntry> entries{Entry(Kind::InstalledFile, shared + "/f", true, 0)};
        written = mw::InstallLogFile::Write(log, "Arbolux 7.13c", shared, "/menu", entries);
    }
    // Without the swap the checks below would prove nothing, so the test stops here if the swap
    // did not happen.
    ASSERT_TRUE(attacker.attacked());
    EXPECT_TRUE(written);
    // Any chmod or write through the log's name after the swap would have reached the secret
    // through the link; its mode and text show that neither happened.
    EXPECT_EQ(ModeOf(secret), 0600u);
    EXPECT_EQ(mwtest::ReadFile(secret), "root only");
    // The name now holds the freshly written log with its one entry, marked read-only.
    EXPECT_EQ(mw::InstallLogFile::Read(log, 1252).entries.size(), 1u);
    EXPECT_EQ(ModeOf(log), 0444u);
}

TEST_F(InstallLogTest, HeaderVariants) {
    struct Case {
        const char* name;
        std::string previousProduct;
        std::string startMenu;
        std::u16string line3, line5, line6;
    };
    // A previous product adds " -- Update (previous)" to the install line. An empty start-menu
    // folder leaves "Shortcut Path : " with its trailing blank. The hyphens equal the UTF-16
    // length of the shortcut line after "// ": 16 plus the folder's units, so 18, 16 and 20.
    const Case cases[] = {
        {"update", "Arbolux 7.13b", "/m", u"// Install Arbolux 7.13c -- Update (Arbolux 7.13b)",
         u"// Shortcut Path : /m", u"// ------------------"},
        {"no start menu folder", "", "", u"// Install Arbolux 7.13c", u"// Shortcut Path : ",
         u"// ----------------"},
        // The hyphens count UTF-16 units: "𝄞" is two of them.
        {"wide folder", "", "/é𝄞", u"// Install Arbolux 7.13c", u"// Shortcut Path : /é𝄞",
         u"// --------------------"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh journal for each case, so that previousProduct from one case cannot leak into
        // the next.
        mw::InstallJournal j("Arbolux 7", "Arbolux 7.13c");
        j.previousProduct = c.previousProduct;
        std::string log = root + "/h.ulog";
        // No entries are set, so the file ends right after the separator line.
        ASSERT_TRUE(j.WriteLog(log, "/i", c.startMenu));
        std::string expected = Utf16Log({
            u"// Uninstall Log File v1",
            u"// ############ WARNING: Do not delete or modify this file. ############",
            c.line3,
            u"// Install Path : /i",
            c.line5,
            c.line6,
        });
        EXPECT_EQ(mwtest::ReadFile(log), expected);
        // Reading it back gives the product without the update part.
        InstallLogContents back = InstallLogFile::Read(log, 1252);
        EXPECT_EQ(back.product, "Arbolux 7.13c");
        EXPECT_EQ(back.end, End::EndOfFile);
    }
}

TEST_F(InstallLogTest, WrittenLogReadsBackTheSameEntries) {
    std::string installDir = root + "/install";
    std::filesystem::create_directories(installDir);
    // Setting this turns the install line into an update line. The reader below still gets the
    // product alone.
    journal.previousProduct = "Arbolux 7.12";
    journal.SetCurrentEntriesForTesting({
        Entry(Kind::CreatedFolder, installDir),
        Entry(Kind::InstalledFile, installDir + "/prog", true, 0),
        Entry(Kind::InstalledFile, installDir + "/lang/fr é.dll", true, 1),
        Entry(Kind::InstalledFile, installDir + "/Uninstall", false, 2),
        Entry(Kind::InstalledFile, installDir + "/日本/data", true, 3),
        Entry(Kind::InstalledFile, installDir + "/tex/𝄞.png", true, 4),
        Entry(Kind::ProgramShortcut, "/m/p.desktop"),
        Entry(Kind::UninstallShortcut, "/m/u.desktop", false),
        Entry(Kind::DesktopShortcut, "", false),
        Entry(Kind::UninstallKey, "anything"),
        Entry(Kind::ApplicationRegistration, "", true),
        Entry(Kind::DirectXUpdate, "Mise à jour de DirectX...", false),
    });
    std::string log = root + "/Uninstall.ulog";
    // The shortcut folder does not exist; the reader checks this when it takes the folders.
    ASSERT_TRUE(journal.WriteLog(log, installDir, root + "/no-such-menu"));

    // A separate journal does the reading, so nothing held in the writer's memory can make the
    // test pass.
    mw::InstallJournal reader("Arbolux 7", "Arbolux 7.13c");
    reader.ReadLog(log, 1252);
    // Kinds 5 and 6 come back with empty paths even though their lines carry texts. The fileKind
    // -1 of the other kinds comes back from its ff byte.
    std::vector<Taken> expected = {
        {0, -1, true, installDir},
        {1, 0, true, installDir + "/prog"},
        {1, 1, true, installDir + "/lang/fr é.dll"},
        {1, 2, false, installDir + "/Uninstall"},
        {1, 3, true, installDir + "/日本/data"},
        {1, 4, true, installDir + "/tex/𝄞.png"},
        {2, -1, true, "/m/p.desktop"},
        {3, -1, false, "/m/u.desktop"},
        {4, -1, false, ""},
        {5, -1, true, ""},  // the texts of these two kinds are not taken
        {6, -1, true, ""},
        {7, -1, false, "Mise à jour de DirectX..."},
    };
    EXPECT_EQ(Summary(reader.PreviousEntries()), expected);
    // Read from the log's install line, without the update part.
    EXPECT_EQ(reader.previousProduct, "Arbolux 7.13c");
    EXPECT_EQ(reader.installPath, installDir);
    EXPECT_EQ(reader.shortcutPath, "") << "a folder that does not exist is not taken";
}

TEST_F(InstallLogTest, ALineBreakInAPathFailsThatItemNotTheLog) {
    std::string installDir = root + "/install";
    std::filesystem::create_directories(installDir);
    std::string log = root + "/Uninstall.ulog";
    // A planted name would otherwise add a line of its own choosing.
    std::list<JournalEntry> entries = {
        Entry(Kind::InstalledFile, installDir + "/a", true, 0),
        Entry(Kind::InstalledFile, installDir + "/x\r\n00001 1 1 3 /etc/passwd", true, 0),
        Entry(Kind::InstalledFile, installDir + "/b\n", true, 0),
        Entry(Kind::InstalledFile, installDir + "/c", true, 0),
    };
    // The result is false, yet the log is still written: only the two items holding CR or LF are
    // left out, and the clean ones before and after them remain.
    EXPECT_FALSE(InstallLogFile::Write(log, "P", installDir, "/m", entries));
    InstallLogContents read = InstallLogFile::Read(log, 1252);
    std::vector<Taken> expected = {{1, 0, true, installDir + "/a"},
                                   {1, 0, true, installDir + "/c"}};
    EXPECT_EQ(Summary(read.entries), expected);
    // Leaving the items out does not cut the log; it still reads to its end.
    EXPECT_EQ(read.end, End::EndOfFile);

    // A header text with a line break writes nothing: the earlier log stays.
    std::string before = mwtest::ReadFile(log);
    // Unlike a bad entry, a break in either folder text stops the whole write.
    EXPECT_FALSE(InstallLogFile::Write(log, "P", installDir + "\n", "/m", entries));
    EXPECT_FALSE(InstallLogFile::Write(log, "P", installDir, "/m\r", entries));
    EXPECT_EQ(mwtest::ReadFile(log), before);
}

TEST_F(InstallLogTest, MoreThan9999EntriesGetLongerNumbers) {
    std::list<mw::JournalEntry> entries;
    // 10001 entries, numbered 0 through 10000, so the last number needs five digits.
    for (int i = 0; i < 10001; ++i) {
        entries.push_back(Entry(Kind::InstalledFile, "/f" + std::to_string(i), true, 0));
    }
    journal.SetCurrentEntriesForTesting(std::move(entries));
    std::string log = root + "/big.ulog";
    ASSERT_TRUE(journal.WriteLog(log, "/i", "/m"));
    std::string bytes = mwtest::ReadFile(log);
    // Numbers are padded to four digits and simply grow past that: 9999 is followed by 10000, and
    // the rest of the line is unchanged.
    EXPECT_NE(bytes.find(Le(u"\r\n9999:0100:1 -- /f9999\r\n10000:0100:1 -- /f10000\r\n")),
              std::string::npos);
    InstallLogContents back = InstallLogFile::Read(log, 1252);
    // The reader accepts the five-digit number like any other.
    EXPECT_EQ(back.entries.size(), 10001u);
    EXPECT_EQ(back.entries.back().path, "/f10000");
}

TEST_F(InstallLogTest, AnEarlierReadOnlyLogIsReplaced) {
    std::string log = root + "/Uninstall.ulog";
    journal.SetCurrentEntriesForTesting({Entry(Kind::InstalledFile, "/old", true, 0)});
    ASSERT_TRUE(journal.WriteLog(log, "/i", "/m"));
    // The second write below has to succeed even though the earlier log has no write bit.
    ASSERT_EQ(ModeOf(log) & 0222, 0u);

    mw::InstallJournal second("Arbolux 7", "Arbolux 7.13c");
    second.SetCurrentEntriesForTesting({Entry(Kind::InstalledFile, "/new", true, 0)});
    ASSERT_TRUE(second.WriteLog(log, "/i", "/m"));
    InstallLogContents back = InstallLogFile::Read(log, 1252);
    // Only the new entry remains; nothing of the first log is kept.
    EXPECT_EQ(Summary(back.entries), (std::vector<Taken>{{1, 0, true, "/new"}}));
    EXPECT_EQ(ModeOf(log) & 0222, 0u);
}

// WriteLog does not create the missing folder, so the write fails and the result is false.
TEST_F(InstallLogTest, ALogThatCannotBeCreatedIsAFailure) {
    journal.SetCurrentEntriesForTesting({Entry(Kind::InstalledFile, "/x", true, 0)});
    EXPECT_FALSE(journal.WriteLog(root + "/missing/Uninstall.ulog", "/i", "/m"));
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    // directory_iterator skips "." and ".." but lists hidden names, so a leftover temporary file
    // with a dot name shows up here too.
    for (const auto& item : std::filesystem::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    // The iterator's order is unspecified; sorting makes the comparison stable.
    std::sort(names.begin(), names.end());
    return names;
}

// Every operation of the writer fails once in turn, as on a full disk: the
// result is false, the earlier log stays byte for byte and read-only, and no
// temporary file is left beside it. Only the folder's own sync comes after
// the new log took its name; the new log is then complete, but its name may
// not yet be on the disk, so the result is false too.
TEST_F(InstallLogTest, EachFailingOperationOfTheWriterKeepsTheEarlierLog) {
    const std::string folder = root + "/app";
    std::filesystem::create_directories(folder);
    const std::string log = folder + "/Uninstall.ulog";
    const std::list<JournalEntry> earlierEntries = {Entry(Kind::InstalledFile, "/old", true, 0)};
    const std::list<JournalEntry> entries = {Entry(Kind::InstalledFile, "/a", true, 0),
                                             Entry(Kind::InstalledFile, "/b", true, 0)};
    // From here to the end of the test, every operation of the writer goes through the counting
    // wrapper.
    auto& real = mw::platform::Files();
    mw::platform::FaultyFileSystem faulty(real);
    const mw::platform::ScopedForTesting files(&mw::platform::SetFilesForTesting, &faulty);
    // A clean write gives the expected bytes of a complete new log.
    ASSERT_TRUE(InstallLogFile::Write(log, "P", "/i", "/m", entries));
    const std::string complete = mwtest::ReadFile(log);
    // The earlier log has to differ from the new one, so that a half-done replacement would show
    // in the comparison.
    ASSERT_TRUE(InstallLogFile::Write(log, "P", "/old", "/m", earlierEntries));
    const std::string earlier = mwtest::ReadFile(log);
    ASSERT_NE(earlier, complete);
    // Counting one clean write gives the number of operations to fail in turn below.
    faulty.ResetCount();
    ASSERT_TRUE(InstallLogFile::Write(log, "P", "/i", "/m", entries));
    const uint64_t operations = faulty.Count();
    ASSERT_GT(operations, 10u);

    std::set<std::string> failed;
    // Each pass first restores the earlier log, then resets the count, so n counts only the
    // operations of the write under test. Operation n alone fails, with ENOSPC.
    for (uint64_t n = 1; n <= operations; ++n) {
        SCOPED_TRACE("operation " + std::to_string(n));
        ASSERT_TRUE(InstallLogFile::Write(log, "P", "/old", "/m", earlierEntries));
        faulty.ResetCount();
        faulty.FailAt(n, ENOSPC);
        const bool ok = InstallLogFile::Write(log, "P", "/i", "/m", entries);
        // Cleared at once, so the checks and the next pass's setup run without the fault.
        faulty.ClearFault();
        const std::string op = faulty.LastFailed();
        failed.insert(op);
        EXPECT_FALSE(ok) << op;
        // Only a failing SyncFolder finds the new content in place, because it comes after the
        // rename; every other failure leaves the earlier bytes.
        EXPECT_EQ(mwtest::ReadFile(log), op == "SyncFolder" ? complete : earlier) << op;
        // Exactly 0444, whichever log holds the name.
        EXPECT_EQ(ModeOf(log), 0444u) << op;
        // Only the log's own name is left in the folder, so no temporary file survives a failure.
        EXPECT_EQ(Names(folder), std::vector<std::string>{"Uninstall.ulog"}) << op;
    }
    // Every operation the writer performs must have been made to fail at least once in the loop.
    EXPECT_EQ(failed, (std::set<std::string>{"CreateUniqueFileForWrite", "Write", "Sync", "Close",
                                             "Rename", "SyncFolder"}));
}

// Folders and texts that begin or end with a blank (a space, a no-break
// space, an ideographic space) or hold a tab come back exactly as they were
// written: a folder "App " read back as "App" would make the uninstaller
// act on another folder.
TEST_F(InstallLogTest, BlanksInTextsComeBackAsWritten) {
    // Each text serves as both folders, a folder entry, a file entry's prefix, a shortcut and a
    // DirectX text. The last case is a single space.
    const std::string cases[] = {
        root + "/App ",      root + "/App  ",          " " + root + "/App",
        root + "/App\u00A0", root + "/App\u3000",      root + "/A\tpp",
        root + "/App\t",     "\u3000" + root + "/App", " ",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE("[" + text + "]");
        const std::string log = root + "/Uninstall.ulog";
        std::list<JournalEntry> entries = {
            Entry(Kind::CreatedFolder, text), Entry(Kind::InstalledFile, text + "/f", true, 0),
            Entry(Kind::ProgramShortcut, text), Entry(Kind::DirectXUpdate, text, false)};
        // The folders named here need not exist: InstallLogFile::Read returns the header folders
        // as written, while the journal's ReadLog checks them.
        ASSERT_TRUE(InstallLogFile::Write(log, "Arbolux 7.13c", text, text, entries));
        const InstallLogContents back = InstallLogFile::Read(log, 1252);
        EXPECT_EQ(back.end, End::EndOfFile);
        EXPECT_EQ(back.installPath, text);
        EXPECT_EQ(back.shortcutPath, text);
        EXPECT_EQ(Summary(back.entries), (std::vector<Taken>{{0, -1, true, text},
                                                             {1, 0, true, text + "/f"},
                                                             {2, -1, true, text},
                                                             {7, -1, false, text}}));
    }
    // Beside a folder without the blank, the journal takes the one named.
    std::filesystem::create_directories(root + "/App ");
    std::filesystem::create_directories(root + "/App");
    const std::string log = root + "/Uninstall.ulog";
    // Both "App " and "App" now exist, and the log has no entries.
    ASSERT_TRUE(InstallLogFile::Write(log, "Arbolux 7.13c", root + "/App ", root + "/App ", {}));
    // ReadLog's result is false when nothing went wrong.
    EXPECT_FALSE(journal.ReadLog(log, 1252));
    // The folder with the trailing blank is taken, not its neighbour without it.
    EXPECT_EQ(journal.installPath, root + "/App ");
    EXPECT_EQ(journal.shortcutPath, root + "/App ");
}

// ------------------------------------------------------------------- reading

const std::u16string kHeader =
    u"// Uninstall Log File v1\r\n"
    u"// ############ WARNING: Do not delete or modify this file. ############\r\n"
    u"// Install Arbolux 7.13c\r\n"
    u"// Install Path : /nowhere/a\r\n"
    u"// Shortcut Path : /nowhere/b\r\n"
    u"// --------------------------\r\n";

// One parse case: the text after the byte order mark, the expected entries, product and end, and
// for Stopped or Cut the zero-based line where reading stopped.
struct ReadCase {
    const char* name;
    std::u16string text;  // after the byte order mark
    std::vector<Taken> entries;
    std::string product;
    End end;
    std::size_t stopLine = 0;
};

// Stopped keeps the entries read before the bad line, while Cut keeps none; the cut cases drop
// even the complete entry a that came before them.
TEST(InstallLogReadTest, RulesAndStops) {
    const std::u16string a = u"0000:0100:1 -- /a\r\n";
    const Taken takenA{1, 0, true, "/a"};
    const ReadCase cases[] = {
        {"complete log",
         kHeader + a + u"0001:00ff:0 -- /d\r\n",
         {takenA, {0, -1, false, "/d"}},
         "Arbolux 7.13c",
         End::EndOfFile},
        {"last line without line end",
         kHeader + a + u"0001:0100:1 -- /b",
         {},
         "Arbolux 7.13c",
         End::Cut,
         7},
        {"last line ends in CR alone",
         kHeader + a + u"0001:0100:1 -- /b\r",
         {},
         "Arbolux 7.13c",
         End::Cut,
         7},
        {"header cut", u"// Uninstall Log File v1\r\n// w", {}, "", End::Cut, 1},
        {"other version",
         u"// Uninstall Log File v2\r\n" + kHeader.substr(26) + a,
         {},
         "",
         End::Stopped,
         0},
        {"no version number", u"// Uninstall Log File v\r\n" + a, {}, "", End::Stopped, 0},
        {"first line no header", a + kHeader, {}, "", End::Stopped, 0},
        {"first line another header", u"// Log File v1\r\n" + a, {}, "", End::Stopped, 0},
        {"slashes and blanks before the marker",
         u"////  Uninstall Log File v 1\r\n" + a,
         {takenA},
         "",
         End::EndOfFile},
        {"kind 8 stops, earlier entries stay",
         kHeader + a + u"0001:0800:1 -- /x\r\n" + a,
         {takenA},
         "Arbolux 7.13c",
         End::Stopped,
         7},
        {"blank line stops",
         kHeader + a + u" \t \r\n" + a,
         {takenA},
         "Arbolux 7.13c",
         End::Stopped,
         7},
        {"a header line may not start with a blank",
         u"// Uninstall Log File v1\r\n// w\r\n  // Install X\r\n",
         {},
         "",
         End::Stopped,
         2},
        {"missing warning line shifts the header",
         u"// Uninstall Log File v1\r\n// Install X\r\n// Install Path : /p\r\n"
         u"// Shortcut Path : /s\r\n",
         {},
         "Path : /p",
         End::Stopped,
         3},
        {"no Install on the product line",
         u"// Uninstall Log File v1\r\n// w\r\n// Setup X\r\n",
         {},
         "",
         End::Stopped,
         2},
        {"no install path line",
         u"// Uninstall Log File v1\r\n// w\r\n// Install X\r\n// Path /p\r\n",
         {},
         "X",
         End::Stopped,
         3},
        {"empty folders, written without the trailing blank",
         u"// Uninstall Log File v1\r\n// w\r\n// Install P\r\n// Install Path : \r\n"
         u"// Shortcut Path : \r\n// ----------------\r\n" +
             a,
         {takenA},
         "P",
         End::EndOfFile},
        {"product with update part",
         u"// Uninstall Log File v1\r\n// w\r\n// Install  Arbolux 7.13c -- Update (Arbolux "
         u"7.12)\r\n",
         {},
         "Arbolux 7.13c",
         End::EndOfFile},
        {"extra header lines are ignored",
         kHeader + u"// more\r\n" + a + u"// note\r\n" + a,
         {takenA, takenA},
         "Arbolux 7.13c",
         End::EndOfFile},
        {"nothing after the separator",
         kHeader + u"0005:0100:1 --\r\n",
         {{1, 0, true, ""}},
         "Arbolux 7.13c",
         End::EndOfFile},
        {"texts of key and registration are dropped",
         kHeader + u"0000:05ff:1 -- HKLM\\x\r\n0001:06ff:0 -- HKCR\r\n",
         {{5, -1, true, ""}, {6, -1, false, ""}},
         "Arbolux 7.13c",
         End::EndOfFile},
        {"blanks between the fields",
         kHeader + u"  7 :\t00ff : 1   --   a  b \t\r\n",
         {{0, -1, true, "a  b"}},
         "Arbolux 7.13c",
         End::EndOfFile},
        {"separators in the text stay",
         kHeader + u"0:0100:1 -- x -- y\r\n",
         {{1, 0, true, "x -- y"}},
         "Arbolux 7.13c",
         End::EndOfFile},
        {"hexadecimal prefix and capitals",
         kHeader + u"0:0x01FF:1 -- /c\r\n",
         {{1, -1, true, "/c"}},
         "Arbolux 7.13c",
         End::EndOfFile},
        {"negative number", kHeader + u"-1:0100:1 -- /a\r\n", {}, "Arbolux 7.13c", End::Stopped, 6},
        {"number too large",
         kHeader + u"99999999999:0100:1 -- /a\r\n",
         {},
         "Arbolux 7.13c",
         End::Stopped,
         6},
        {"code too large",
         kHeader + u"0:100000000:1 -- /a\r\n",
         {},
         "Arbolux 7.13c",
         End::Stopped,
         6},
        {"negative code", kHeader + u"0:-100:1 -- /a\r\n", {}, "Arbolux 7.13c", End::Stopped, 6},
        {"missing colon", kHeader + u"0000 0100:1 -- /a\r\n", {}, "Arbolux 7.13c", End::Stopped, 6},
        {"flag other than 0 or 1",
         kHeader + u"0:0100:2 -- /a\r\n",
         {},
         "Arbolux 7.13c",
         End::Stopped,
         6},
        {"separator glued to the text",
         kHeader + u"0:0100:1 --/a\r\n",
         {},
         "Arbolux 7.13c",
         End::Stopped,
         6},
        {"single hyphen", kHeader + u"0:0100:1 - /a\r\n", {}, "Arbolux 7.13c", End::Stopped, 6},
        {"no separator at all", kHeader + u"0:0100:1\r\n", {}, "Arbolux 7.13c", End::Stopped, 6},
        {"unpaired surrogate",
         kHeader + u"0:0100:1 -- /\xD800x\r\n",
         {{1, 0, true, "/\uFFFDx"}},
         "Arbolux 7.13c",
         End::EndOfFile},
        {"surrogate pair",
         kHeader + u"0:0100:1 -- /\U0001D11E\r\n",
         {{1, 0, true, "/\U0001D11E"}},
         "Arbolux 7.13c",
         End::EndOfFile},
        {"only the byte order mark", u"", {}, "", End::EndOfFile},
    };
    // Blanks may surround the fields. The number is decimal of any width. The code is hexadecimal,
    // with an optional 0x and capitals allowed, so 0x01FF gives kind 1 and fileKind -1. Reading
    // stops at a negative or too-large number or code, a flag other than 0 or 1, a missing colon,
    // a separator not set off by blanks, or a kind such as 8. An unpaired surrogate becomes
    // U+FFFD.
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The byte order mark is prepended, so every case here is a UTF-16 parse.
        InstallLogContents got = ParseText("\xFF\xFE" + Le(c.text));
        EXPECT_EQ(Summary(got.entries), c.entries);
        EXPECT_EQ(got.product, c.product);
        EXPECT_EQ(got.end, c.end);
        // The stop line is only defined when reading ended early.
        if (c.end == End::Stopped || c.end == End::Cut) {
            EXPECT_EQ(got.stopLine, c.stopLine);
        }
    }
}

TEST(InstallLogReadTest, OtherLineEndsAndCutLogs) {
    // Other writers' lines may end in LF alone; their texts lose the blanks
    // at their end, as nothing says where such a text ends.
    std::string bytes = "\xFF\xFE" + Le(u"// Uninstall Log File v1\n// w\n// Install P\n") +
                        Le(u"// Install Path : /x \n// Shortcut Path : /y\n// --\n") +
                        Le(u"0:0100:1 -- /a \n");
    // Each of the header lines ends in LF alone, yet the header is still recognized.
    InstallLogContents got = ParseText(bytes);
    EXPECT_EQ(Summary(got.entries), (std::vector<Taken>{{1, 0, true, "/a"}}));
    EXPECT_EQ(got.installPath, "/x");
    EXPECT_EQ(got.shortcutPath, "/y");
    EXPECT_EQ(got.end, End::EndOfFile);
    // Error() is false for a log read to its end.
    EXPECT_FALSE(got.Error());
    // Input without even a byte order mark counts as a complete empty log.
    EXPECT_EQ(ParseText("").end, End::EndOfFile);

    // A log that ends inside a line was cut short: it is an error, and none
    // of its entries is given.
    const std::string whole = "\xFF\xFE" + Le(kHeader + u"0000:0100:1 -- /a\r\n");
    // The same layout without a byte order mark, read as single-byte text in the given code page.
    const std::string ansi =
        "// Uninstall Log File v1\r\n// w\r\n// Install P\r\n// Install Path : /x\r\n"
        "// Shortcut Path : /y\r\n// -\r\n0:0100:1 -- /a\r\n";
    // An odd byte count, a CR without its LF, or a last line with no end at all counts as cut, in
    // both encodings. A lone 0xFF byte is handled as an ANSI line without an end.
    const std::pair<const char*, std::string> cuts[] = {
        {"half a unit after the last line", whole + "\x41"},
        {"half of the last line feed", whole.substr(0, whole.size() - 1)},
        {"the last line feed missing", whole.substr(0, whole.size() - 2)},
        {"ANSI, last line without line end", ansi + "0:0100:1 -- /b"},
        {"ANSI, a single byte", "\xFF"},
    };
    for (const auto& [name, cut] : cuts) {
        SCOPED_TRACE(name);
        got = ParseText(cut);
        EXPECT_EQ(got.end, End::Cut);
        EXPECT_EQ(got.entries.size(), 0u);
        // The caller learns the cause through CutLogError.
        EXPECT_EQ(got.Error(), mw::CutLogError());
    }
}

TEST(InstallLogReadTest, VeryLongLinesAreReadWhole) {
    // A path of 3145729 UTF-16 units must come back whole, so reading in pieces may neither split
    // nor shorten a line.
    std::u16string longPath = u"/" + std::u16string(3 * 1024 * 1024, u'x');
    std::string bytes = "\xFF\xFE" + Le(kHeader + u"0:0100:1 -- " + longPath + u"\r\n");
    InstallLogContents got = ParseText(bytes);
    ASSERT_EQ(got.entries.size(), 1u);
    EXPECT_EQ(got.entries.front().path.size(), longPath.size());

    std::string ansi =
        "// Uninstall Log File v1\r\n// w\r\n// Install P\r\n// Install Path : /x\r\n"
        "// Shortcut Path : /y\r\n// -\r\n0:0100:1 -- /" +
        std::string(2 * 1024 * 1024, 'y') + "\r\n";
    got = ParseText(ansi);
    ASSERT_EQ(got.entries.size(), 1u);
    // 2 MiB of y plus the leading slash.
    EXPECT_EQ(got.entries.front().path.size(), 2u * 1024 * 1024 + 1);
}

// Logs without byte order mark, as the translated installers of other
// languages wrote them, are converted from the interface language's code page.
TEST(InstallLogReadTest, AnsiLogsInTheInterfaceCodePage) {
    struct Case {
        const char* language;
        unsigned codePage;
        std::string bytes;     // a path in that code page
        std::string expected;  // the same in UTF-8
    };
    // Each byte string is the same path in its code page; the expected value is its UTF-8 form.
    const Case cases[] = {
        {"French", 1252, "/opt/Arbolux/\xC9t\xE9 \x80 \x9C.txt", "/opt/Arbolux/Été € œ.txt"},
        {"Turkish", 1254, "/opt/\xDE\xFEi\xF0\xFD\xDD.txt", "/opt/Şşiğıİ.txt"},
        {"Romanian", 1250, "/opt/\xE3\xEE\xE2\xFE\xBA\xAA.txt", "/opt/ăîâţşŞ.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        std::string log =
            "// Uninstall Log File v1\r\n// w\r\n// Install Arbolux 7.13c\r\n"
            "// Install Path : /x\r\n// Shortcut Path : /y\r\n// --\r\n"
            "0000:0100:1 -- " +
            c.bytes + "\r\n0001:00ff:1 -- /opt\r\n";
        // No byte order mark, so the code page decides how every line is decoded.
        InstallLogContents got = ParseText(log, c.codePage);
        EXPECT_EQ(Summary(got.entries),
                  (std::vector<Taken>{{1, 0, true, c.expected}, {0, -1, true, "/opt"}}));
        EXPECT_EQ(got.product, "Arbolux 7.13c");
        EXPECT_EQ(got.end, End::EndOfFile);
        // Comparing code page 1252 with itself would show nothing, so the French case is left out.
        if (c.codePage != 1252) {
            // The code page decides: the same bytes read as Western European
            // give other characters.
            EXPECT_NE(ParseText(log, 1252).entries.front().path, c.expected);
        }
    }
}

TEST_F(InstallLogTest, ReadLogKeepsOnlyFoldersThatExist) {
    std::string installDir = root + "/inst";
    std::string menuDir = root + "/menu";
    std::filesystem::create_directories(installDir);
    // A plain file, to show that a path existing is not enough: it must be a folder.
    mwtest::WriteFile(root + "/file", "x");
    struct Case {
        const char* name;
        std::string install, menu;
        std::string expectInstall, expectMenu;
    };
    const Case cases[] = {
        {"both exist", installDir, installDir, installDir, installDir},
        {"menu missing", installDir, menuDir, installDir, ""},
        {"a file is no folder", root + "/file", installDir, "", installDir},
        {"blanks around the path", "  " + installDir + "  ", "", installDir, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log = root + "/r.ulog";
        // Removed before each case, so every case writes a fresh file.
        std::filesystem::remove(log);
        // LF endings and no separator or entries, yet the product and both folders are taken. The
        // folder texts lose their surrounding blanks here.
        mwtest::WriteFile(log, "// Uninstall Log File v1\n// w\n// Install P\n// Install Path : " +
                                   c.install + "\n// Shortcut Path : " + c.menu + "\n");
        mw::InstallJournal j("Arbolux 7", "Arbolux 7.13c");
        // A stale value shows that ReadLog overwrites the folder, even with an empty string.
        j.installPath = "stale";
        j.ReadLog(log, 1252);
        EXPECT_EQ(j.installPath, c.expectInstall);
        EXPECT_EQ(j.shortcutPath, c.expectMenu);
        EXPECT_EQ(j.previousProduct, "P");
    }
}

TEST_F(InstallLogTest, ReadLogWithoutAFileOnlyEmptiesTheFolders) {
    journal.installPath = "/a";
    journal.shortcutPath = "/b";
    journal.previousProduct = "P";
    journal.SetPreviousEntriesForTesting({Entry(Kind::InstalledFile, "/f", true, 0)});
    // With no log, ReadLog clears both folders but keeps the product and the previous entries.
    journal.ReadLog(std::nullopt, 1252);
    EXPECT_EQ(journal.installPath, "");
    EXPECT_EQ(journal.shortcutPath, "");
    EXPECT_EQ(journal.previousProduct, "P");
    EXPECT_EQ(journal.PreviousEntries().size(), 1u);

    // A missing file leaves the previous entries alone, while Read on its own reports ReadError.
    journal.ReadLog(root + "/does-not-exist.ulog", 1252);
    EXPECT_EQ(journal.PreviousEntries().size(), 1u);
    EXPECT_EQ(InstallLogFile::Read(root + "/does-not-exist.ulog", 1252).end, End::ReadError);
}

// Start-up reads a cut log: its folders are taken, its entries are not (the
// next log would otherwise forget the rest of them), and the caller learns
// why.
TEST_F(InstallLogTest, ReadLogTakesNoEntryOfACutLog) {
    const std::string installDir = root + "/install";
    std::filesystem::create_directories(installDir);
    const std::string log = root + "/Uninstall.ulog";
    const std::list<JournalEntry> entries = {
        Entry(Kind::InstalledFile, installDir + "/a", true, 0),
        Entry(Kind::InstalledFile, installDir + "/b", true, 0)};
    ASSERT_TRUE(InstallLogFile::Write(log, "P", installDir, installDir, entries));
    const std::string whole = mwtest::ReadFile(log);
    // Dropping 1 byte leaves half a unit, 2 bytes remove the LF, and 7 bytes remove the CR LF, the
    // b and half of the slash before it.
    for (std::size_t drop : {1u, 2u, 7u}) {
        SCOPED_TRACE(drop);
        std::filesystem::remove(log);
        mwtest::WriteFile(log, whole.substr(0, whole.size() - drop));
        mw::InstallJournal j("Arbolux 7", "Arbolux 7.13c");
        // The cut gives CutLogError and no entries, but the folders and the product are still
        // taken.
        EXPECT_EQ(j.ReadLog(log, 1252), mw::CutLogError());
        EXPECT_EQ(j.PreviousEntries().size(), 0u);
        EXPECT_EQ(j.installPath, installDir);
        EXPECT_EQ(j.previousProduct, "P");
    }
    mw::InstallJournal j("Arbolux 7", "Arbolux 7.13c");
    // A missing file yields the system's own error code.
    EXPECT_EQ(j.ReadLog(root + "/none.ulog", 1252), std::errc::no_such_file_or_directory);
    std::filesystem::remove(log);
    mwtest::WriteFile(log, whole);
    // The whole log reads with no error, and both entries are taken.
    EXPECT_FALSE(j.ReadLog(log, 1252));
    EXPECT_EQ(j.PreviousEntries().size(), 2u);
}

// A read error ends the reading; what came before stays.
TEST_F(InstallLogTest, ReadErrorKeepsWhatWasTaken) {
    std::string log = root + "/big.ulog";
    std::list<mw::JournalEntry> entries;
    // 20000 entries make the file large enough to need several reads.
    for (int i = 0; i < 20000; ++i) {
        entries.push_back(Entry(Kind::InstalledFile, "/f" + std::to_string(i), true, 0));
    }
    journal.SetCurrentEntriesForTesting(std::move(entries));
    ASSERT_TRUE(journal.WriteLog(log, "/i", "/m"));
    mw::platform::FaultyFileSystem faulty(mw::platform::Files());
    const mw::platform::ScopedForTesting files(&mw::platform::SetFilesForTesting, &faulty);
    // Operation 1 opens the file, 2 is its first read, 3 the second.
    faulty.FailAt(3, EIO);
    // The second read fails, partway into the file.
    InstallLogContents got = InstallLogFile::Read(log, 1252);
    EXPECT_EQ(faulty.LastFailed(), "Read");
    EXPECT_EQ(got.end, End::ReadError);
    // Unlike a cut log, a read error keeps the entries read before it: more than 100, fewer than
    // all.
    EXPECT_GT(got.entries.size(), 100u);
    EXPECT_LT(got.entries.size(), 20000u);
    // The last entry kept is the one whose number matches its position, so none was lost or half
    // taken before the error.
    EXPECT_EQ(got.entries.back().path, "/f" + std::to_string(got.entries.size() - 1));
}

}  // namespace
