// The SQLite store shared by several processes: no lost update, no damage
// when a writer dies in the middle of a transaction, and readers of another
// user.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/registry.hpp"
#include "platform/roots.hpp"
#include "platform/testing/registry_fake.hpp"
#include "support/env_guard.hpp"
#include "support/helper_process.hpp"
#include "support/test_env.hpp"

namespace mw::platform {
namespace {

using mwtest::HelperProcess;

// The machine's store in a scratch root that other users may enter, as the
// real one is, with the product's key made. The machine root and the roots
// read from it are as before afterwards, whatever the test did.
class StoreOthersRead : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        env_ = std::make_unique<mwtest::EnvGuard>();
        env_->Set("MW_ROOT", dir.path());
        ResetRootsForTesting();
        std::error_code ec;
        reg = OpenMachineRegistry(ec);
        ASSERT_TRUE(reg) << ec.message();
        ASSERT_FALSE(reg->CreateKey("Software\\Meridan Works"));
    }
    void TearDown() override {
        reg.reset();
        env_.reset();
        ResetRootsForTesting();
    }

    mwtest::ScratchDir dir;
    std::unique_ptr<Registry> reg;

private:
    std::unique_ptr<mwtest::EnvGuard> env_;
};

TEST(RegistryProcesses, ConcurrentReadModifyWritesLoseNothing) {
    mwtest::ScratchDir dir;
    const std::string db = dir / "registry.db";
    std::error_code ec;
    auto reg = OpenRegistryAt(db, ec);
    ASSERT_TRUE(reg) << ec.message();
    ASSERT_FALSE(reg->CreateKey("Counter"));

    constexpr int kProcesses = 4, kIncrements = 40;
    std::vector<std::unique_ptr<HelperProcess>> writers;
    for (int i = 0; i < kProcesses; ++i)
        writers.push_back(std::make_unique<HelperProcess>(
            std::vector<std::string>{"reg-increment", db, std::to_string(kIncrements)}));
    // This process takes part too, through its own connection.
    for (int i = 0; i < kIncrements; ++i) {
        ASSERT_FALSE(reg->UpdateValue("Counter", "n", [](const std::optional<RegValue>& v) {
            return std::optional<RegValue>(
                RegValue::Dword((v ? v->DwordValue().value_or(0) : 0) + 1));
        }));
    }
    for (auto& w : writers) EXPECT_EQ(w->Wait(), 0);
    auto v = reg->GetValue("Counter", "n", ec);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->DwordValue(), uint32_t((kProcesses + 1) * kIncrements));
}

// Content of `key` in the saved-key format, which is canonical: equal bytes
// mean equal content.
std::string Content(Registry& reg, const std::string& key, const std::string& scratch) {
    static int n = 0;
    std::string file = scratch + "/content" + std::to_string(n++);
    EXPECT_FALSE(reg.SaveKey(key, file));
    return mwtest::ReadFile(file);
}

std::string IntegrityCheck(const std::string& db) {
    sqlite3* h = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(h, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
    }
    sqlite3_close(h);
    return result;
}

TEST(RegistryProcesses, AWriterKilledMidTransactionLeavesOldOrNewContent) {
    mwtest::ScratchDir dir;
    const std::string db = dir / "registry.db";
    std::error_code ec;
    auto reg = OpenRegistryAt(db, ec);
    ASSERT_TRUE(reg);
    // Two large, different contents for one key, saved as files (built in
    // memory: the saved-key files of both stores are the same).
    for (const char* which : {"A", "B"}) {
        auto mem = MakeFakeRegistry();
        for (int i = 0; i < 40; ++i) {
            const std::string sub = "K\\sub" + std::to_string(i);
            ASSERT_FALSE(mem->CreateKey(sub));
            for (int j = 0; j < 25; ++j)
                ASSERT_FALSE(mem->SetValue(sub, "v" + std::to_string(j),
                                           RegValue::String(which + std::to_string(i * j))));
        }
        ASSERT_FALSE(mem->SaveKey("K", dir / which));
    }
    ASSERT_FALSE(reg->CreateKey("Target"));
    ASSERT_FALSE(reg->RestoreKey("Target", dir / "A"));
    const std::string a = mwtest::ReadFile(dir / "A"), b = mwtest::ReadFile(dir / "B");
    ASSERT_NE(a, b);
    reg.reset();  // the helper must not wait for our connection

    int hot = 0;  // rounds where the kill left a journal to roll back
    for (int round = 0; round < 6; ++round) {
        HelperProcess writer({"reg-restore-loop", db, "Target", dir / "A", dir / "B"});
        ASSERT_EQ(writer.ReadLine(), "ready");
        std::this_thread::sleep_for(std::chrono::milliseconds(7 * round + 3));
        writer.Kill();
        struct stat st;
        if (::stat((db + "-journal").c_str(), &st) == 0 && st.st_size > 0) ++hot;
        reg = OpenRegistryAt(db, ec);
        ASSERT_TRUE(reg) << ec.message();
        const std::string now = Content(*reg, "Target", dir.path());
        EXPECT_TRUE(now == a || now == b) << "round " << round;
        // Still writable afterwards.
        EXPECT_FALSE(reg->SetValue("Target", "after", RegValue::Dword(round)));
        EXPECT_FALSE(reg->DeleteValue("Target", "after"));
        reg.reset();
        EXPECT_EQ(IntegrityCheck(db), "ok") << "round " << round;
    }
    // The writer spends nearly all its time inside a transaction; if no kill
    // ever caught it there, the test did not test what it is for.
    EXPECT_GT(hot, 0);
    std::printf("kills inside a transaction: %d of 6\n", hot);
}

TEST_F(StoreOthersRead, OtherUsersReadButDoNotWrite) {
    std::error_code ec;
    ASSERT_FALSE(reg->SetValue("Software\\Meridan Works", "Arbolux 7 Path",
                               RegValue::String("/opt/Meridan Works/Arbolux 7/Arbolux7")));
    passwd* pw = ::getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    ProcessOptions asNobody;
    asNobody.user = pw->pw_uid;
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    asNobody.stdoutFd = out[1];
    asNobody.stderrFd = out[1];
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), mwtest::BinPath("mwtool"));
        int code = -1;
        EXPECT_FALSE(RunProcess(args, code, asNobody));
        return code;
    };
    EXPECT_EQ(run({"reg", "query", "Software\\Meridan Works", "Arbolux 7 Path"}), 0);
    EXPECT_EQ(run({"reg", "set", "Software\\Meridan Works", "x", "dword", "1"}), 1);
    EXPECT_EQ(run({"reg", "delete", "Software\\Meridan Works"}), 1);
    ::close(out[1]);
    std::string output;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) output.append(buf, n);
    ::close(out[0]);
    EXPECT_NE(output.find("sz:\"/opt/Meridan Works/Arbolux 7/Arbolux7\""), std::string::npos)
        << output;
    EXPECT_NE(output.find("Permission denied"), std::string::npos) << output;
    EXPECT_TRUE(reg->KeyExists("Software\\Meridan Works", ec));
    EXPECT_FALSE(reg->GetValue("Software\\Meridan Works", "x", ec));
}

// A user's read transaction held for over a minute kept root's write waiting
// for 30 seconds. The write now gives up within a bound well below that, with
// EBUSY, and the store keeps the earlier value.
TEST_F(StoreOthersRead, AReaderHoldingItsTransactionCannotStallAWriteForLong) {
    std::error_code ec;
    ASSERT_FALSE(reg->SetValue("Software\\Meridan Works", "v", RegValue::Dword(1)));
    const std::string db = dir / "var/lib/mw/registry.db";
    int held[2], release[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t reader = ::fork();
    if (reader == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(1);
        sqlite3* rdb = nullptr;
        if (sqlite3_open_v2(db.c_str(), &rdb, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            ::_exit(2);
        if (sqlite3_exec(rdb, "BEGIN; SELECT count(*) FROM vals;", nullptr, nullptr, nullptr) !=
            SQLITE_OK)
            ::_exit(3);
        (void)!::write(held[1], "h", 1);
        char c;
        // Held until the test says so, or two minutes at most.
        ::alarm(120);
        (void)!::read(release[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(held[0], &c, 1), 1) << "the reader never held its transaction";
    const auto start = std::chrono::steady_clock::now();
    ec = reg->SetValue("Software\\Meridan Works", "v", RegValue::Dword(2));
    const auto waited = std::chrono::steady_clock::now() - start;
    (void)!::write(release[1], "r", 1);
    int status = 0;
    ::waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ec, std::errc::device_or_resource_busy) << ec.message();
    EXPECT_LT(waited, std::chrono::seconds(15)) << "the write waited for the reader";
    auto value = reg->GetValue("Software\\Meridan Works", "v", ec);
    ASSERT_TRUE(value) << ec.message();
    EXPECT_EQ(value->DwordValue(), 1u);
    for (int fd : {held[0], held[1], release[0], release[1]}) ::close(fd);
}

}  // namespace
}  // namespace mw::platform
