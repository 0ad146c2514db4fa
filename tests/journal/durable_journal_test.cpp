// The journal file on disk: its folder and modes, records read back as
// written, a torn or damaged tail ignored (never misread), a second journal
// refused while one is there, and a file another user could have written
// never believed.
#include "journal/durable_journal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "support/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using mw::DurableJournalContents;
using mw::DurableJournalFile;

mode_t ModeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class DurableJournalTest : public ::testing::Test {
protected:
    std::unique_ptr<DurableJournalFile> Create(std::error_code& ec, mw::RecordHook hook = {}) {
        made.clear();
        return DurableJournalFile::Create(mw::platform::Files(), folder, std::move(hook), made, ec);
    }

    mwtest::ScratchDir scratch;
    std::string folder = scratch / "var/lib/mw/journal";
    std::vector<std::string> made;
};

TEST_F(DurableJournalTest, RecordsComeBackAsWrittenFromAPrivateFolder) {
    std::error_code ec;
    auto journal = Create(ec);
    ASSERT_TRUE(journal) << ec.message();
    // Every missing level was made, outermost first; only the journal's own
    // folder is private.
    EXPECT_EQ(made, (std::vector<std::string>{scratch / "var", scratch / "var/lib",
                                              scratch / "var/lib/mw", folder}));
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(scratch / "var/lib/mw"), 0755u);
    EXPECT_EQ(ModeOf(journal->path()), 0600u);

    const std::vector<std::string> records = {"first", std::string(70000, 'x'),
                                              std::string("with\0nul", 8)};
    for (const std::string& r : records) ASSERT_FALSE(journal->Append(r));
    ASSERT_FALSE(journal->Sync());
    EXPECT_EQ(journal->records(), 3u);

    DurableJournalContents read;
    ASSERT_FALSE(mw::ReadDurableJournal(mw::platform::Files(), journal->path(), read));
    EXPECT_EQ(read.records, records);
    EXPECT_FALSE(read.torn);

    // An empty record would read as a zero-filled tail: it is refused.
    EXPECT_EQ(journal->Append(""), std::errc::invalid_argument);

    // A second installation's journal never replaces one still to recover.
    std::error_code second;
    EXPECT_FALSE(Create(second));
    DurableJournalContents again;
    ASSERT_FALSE(mw::ReadDurableJournal(mw::platform::Files(), journal->path(), again));
    EXPECT_EQ(again.records, records);
    EXPECT_EQ(second, std::errc::file_exists);
    EXPECT_TRUE(made.empty());

    ASSERT_FALSE(journal->Remove());
    EXPECT_FALSE(fs::exists(journal->path()));
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(DurableJournalTest, EveryRecordIsAnnouncedBeforeAndAfterItsWrite) {
    std::error_code ec;
    std::vector<std::string> seen;
    std::string path = mw::DurableJournalPath(folder);
    auto journal = Create(ec, [&](uint64_t n, mw::RecordMoment moment) {
        // Before a record, the file holds exactly the ones before it.
        DurableJournalContents now;
        ASSERT_FALSE(mw::ReadDurableJournal(mw::platform::Files(), path, now));
        seen.push_back((moment == mw::RecordMoment::Before ? "before " : "after ") +
                       std::to_string(n) + ":" + std::to_string(now.records.size()));
    });
    ASSERT_TRUE(journal) << ec.message();
    ASSERT_FALSE(journal->Append("a"));
    ASSERT_FALSE(journal->Append("b"));
    EXPECT_EQ(seen,
              (std::vector<std::string>{"before 1:0", "after 1:1", "before 2:1", "after 2:2"}));
}

// Whatever the last write left, the records before it are read and nothing
// after them is: every cut of a three-record file, and damage of each kind.
TEST_F(DurableJournalTest, ATornOrDamagedTailIsIgnoredNeverMisread) {
    const std::vector<std::string> records = {"alpha", "bravo-bravo", "c"};
    std::string bytes;
    std::vector<std::size_t> ends;
    for (const std::string& r : records) {
        bytes += mw::FrameRecord(r);
        ends.push_back(bytes.size());
    }
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= cut) ++whole;
        const DurableJournalContents read = mw::ParseDurableJournal(bytes.substr(0, cut));
        EXPECT_EQ(read.records, std::vector<std::string>(records.begin(), records.begin() + whole));
        EXPECT_EQ(read.torn, cut != 0 && (whole == 0 || ends[whole - 1] != cut));
    }

    struct Case {
        const char* what;
        std::string bytes;
        std::size_t kept;
    };
    std::string flipped = bytes;
    flipped[ends[0] + 9] ^= 0x20;  // inside the second record's payload
    std::string longer = bytes;
    longer[ends[1]] = '\x7f';  // the third record's length now runs past the end
    const Case cases[] = {
        {"zero-filled tail", bytes + std::string(64, '\0'), 3},
        {"payload changed", flipped, 1},
        {"length runs past the end", longer, 2},
        {"huge length", bytes + std::string("\xff\xff\xff\xff\0\0\0\0", 8), 3},
        {"garbage", std::string("not a journal at all"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DurableJournalContents read = mw::ParseDurableJournal(c.bytes);
        EXPECT_EQ(read.records,
                  std::vector<std::string>(records.begin(), records.begin() + c.kept));
        EXPECT_TRUE(read.torn);
    }
}

TEST_F(DurableJournalTest, AJournalOthersCouldHaveWrittenIsNeverBelieved) {
    std::error_code ec;
    auto journal = Create(ec);
    ASSERT_TRUE(journal) << ec.message();
    ASSERT_FALSE(journal->Append("record"));
    ASSERT_FALSE(journal->Sync());
    DurableJournalContents read;
    ASSERT_FALSE(mw::ReadDurableJournal(mw::platform::Files(), journal->path(), read));
    ASSERT_EQ(read.records.size(), 1u);

    // The file open to others' writes, or its folder: no record is taken.
    struct Case {
        std::string path;
        mode_t mode;
        mode_t restore;
    };
    const Case cases[] = {
        {journal->path(), 0666, 0600}, {folder, 0777, 0700}, {scratch / "var/lib", 0775, 0755}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(chmod(c.path.c_str(), c.mode), 0);
        EXPECT_EQ(mw::ReadDurableJournal(mw::platform::Files(), journal->path(), read),
                  std::errc::operation_not_permitted);
        EXPECT_TRUE(read.records.empty());
        ASSERT_EQ(chmod(c.path.c_str(), c.restore), 0);
    }

    // Nor is a new journal made in a folder others could change.
    ASSERT_FALSE(journal->Remove());
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    std::error_code refused;
    EXPECT_FALSE(Create(refused));
    EXPECT_EQ(refused, std::errc::permission_denied);
}

}  // namespace
