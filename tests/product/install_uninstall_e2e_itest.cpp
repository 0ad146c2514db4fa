// End to end, as root on real file systems: the built installer installs the
// demo product (mwtool install) into a tmpfs in a private mount namespace,
// and the installed uninstaller removes it again. Afterwards the machine is
// as it was, except for the product's data files (and the folders holding
// them), which an uninstallation keeps, and the runtime's version record,
// which belongs to the shared runtime rather than to the product. An update
// whose disk fills at its log step keeps the earlier log byte for byte, and
// the uninstaller refuses a log cut inside a line and changes nothing.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "journal/install_log.hpp"
#include "platform/registry.hpp"
#include "support/test_env.hpp"
#include "support/tree_snapshot.hpp"

namespace {

namespace fs = std::filesystem;

// What the store holds, one line per key and value, in order.
std::string StoreListing(const std::string& database) {
    if (!fs::exists(database)) return "";
    std::error_code ec;
    auto store = mw::platform::OpenRegistryAt(database, ec);
    if (!store) return "<" + ec.message() + ">";
    std::string out;
    auto walk = [&](auto& self, const std::string& key) -> void {
        for (const std::string& name : store->ValueNames(key, ec)) {
            auto value = store->GetValue(key, name, ec);
            out +=
                key + " : " + name + " = " + (value && value->Text() ? *value->Text() : "?") + "\n";
        }
        for (const std::string& sub : store->SubKeys(key, ec)) {
            const std::string path = key.empty() ? sub : key + "\\" + sub;
            out += path + "\n";
            self(self, path);
        }
    };
    walk(walk, "");
    return out;
}

// The tree as the programs leave it, without the machinery of locks, the
// journal and the store (the store is compared by its listing).
mwtest::TreeSnapshot WithoutMachinery(mwtest::TreeSnapshot tree) {
    std::erase_if(tree, [](const auto& item) {
        const std::string& path = item.first;
        return path.rfind("var/lib/mw", 0) == 0 || path.rfind("run/lock/", 0) == 0 ||
               path.rfind("run/mw", 0) == 0;
    });
    return tree;
}

// Runs `body` in a child process with a mount namespace of its own, so that
// whatever it mounts goes with it; `body` gives why it could not go on,
// empty when it could. The same for the child as a whole.
std::string InOwnMountNamespace(const std::string& work, const std::function<std::string()>& body) {
    const std::string errorFile = work + "/child-error";
    const pid_t pid = fork();
    if (pid == 0) {
        std::string why;
        if (unshare(CLONE_NEWNS) != 0)
            why = "unshare";
        else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            why = "private /";
        else
            why = body();
        if (!why.empty()) mwtest::WriteFile(errorFile, why);
        _exit(why.empty() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return "waitpid";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    return fs::exists(errorFile) ? mwtest::ReadFile(errorFile)
                                 : "the child ended with status " + std::to_string(status);
}

// The folders every machine has, as a distribution leaves them.
void MakeMachineFolders(const std::string& machine) {
    for (const char* folder : {"tmp", "root", "opt", "var/opt", "var/lib", "run/lock",
                               "usr/local/share/applications", "usr/local/lib"})
        fs::create_directories(machine + "/" + folder);
    chmod((machine + "/tmp").c_str(), 01777);
    chmod((machine + "/run/lock").c_str(), 01777);
    chmod((machine + "/root").c_str(), 0700);
}

// A program started as a user's shell starts it: nothing in its
// environment but the path, the home and the machine root.
mwtest::RunResult FromShell(const std::string& machine, const std::string& program,
                            const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-i", "PATH=/usr/bin:/bin", "HOME=" + machine + "/root",
                                    "MW_ROOT=" + machine, program};
    all.insert(all.end(), args.begin(), args.end());
    return mwtest::RunProgram("env", all);
}

std::string Saved(const mwtest::RunResult& r) {
    return std::to_string(r.code) + "\n" + r.out + "\n" + r.err;
}

class InstallUninstallEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "mounting file systems needs root";
        if (!mwtest::CanMakePrivateMountNamespace())
            GTEST_SKIP() << "no private mount namespace can be made here (unshare -m refused)";
    }
    mwtest::ScratchDir scratch;
};

TEST_F(InstallUninstallEndToEnd, UninstallLeavesTheMachineAsBeforeButTheDataFiles) {
    const std::string work = scratch.path();
    const std::string machine = work + "/machine";
    const std::string home = machine + "/root";
    fs::create_directories(machine);

    const std::string failure = InOwnMountNamespace(work, [&]() -> std::string {
        if (mount("tmpfs", machine.c_str(), "tmpfs", 0, "size=256m,mode=0755") != 0) return "tmpfs";
        MakeMachineFolders(machine);
        setenv("MW_ROOT", machine.c_str(), 1);
        unsetenv("TMPDIR");
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        unsetenv("SUDO_UID");
        unsetenv("PKEXEC_UID");
        setenv("MW_NO_ELEVATION", "1", 1);
        setenv("MW_HEADLESS", "1", 1);
        unsetenv("DISPLAY");

        mwtest::WriteFile(work + "/before-store",
                          StoreListing(machine + "/var/lib/mw/registry.db"));
        const mwtest::TreeSnapshot before = mwtest::SnapshotTree(machine);

        auto install = mwtest::RunProgram(mwtest::BinPath("mwtool"),
                                          {"install", mwtest::BinPath("InstallArbolux7.13c")});
        mwtest::WriteFile(work + "/install",
                          std::to_string(install.code) + "\n" + install.out + "\n" + install.err);
        mwtest::WriteFile(work + "/installed-store",
                          StoreListing(machine + "/var/lib/mw/registry.db"));
        const std::string uninstaller = machine + "/opt/Meridan Works/Arbolux 7/Uninstall";
        auto uninstall = mwtest::RunProgram(uninstaller, {"--quiet"});
        mwtest::WriteFile(work + "/uninstall", std::to_string(uninstall.code) + "\n" +
                                                   uninstall.out + "\n" + uninstall.err);
        mwtest::WriteFile(work + "/after-store", StoreListing(machine + "/var/lib/mw/registry.db"));
        mwtest::TreeSnapshot after = mwtest::SnapshotTree(machine);

        // Kept: the data files and the folders that hold them; the store
        // itself and the lock files are machinery, compared by content above.
        std::string kept;
        std::erase_if(after, [&](const auto& item) {
            const std::string& path = item.first;
            const bool machinery = path.rfind("var/lib/mw", 0) == 0 ||
                                   path.rfind("run/lock/", 0) == 0 || path.rfind("run/mw", 0) == 0;
            const bool data = path.find("Meridan Works") != std::string::npos &&
                              (path.rfind("var/opt/", 0) == 0 || path.rfind("root/.local", 0) == 0);
            const bool dataParent = path == "root/.local" || path == "root/.local/share";
            if (data && item.second.type == 'f') kept += path + "\n";
            return machinery || data || dataParent;
        });
        mwtest::WriteFile(work + "/kept", kept);
        mwtest::WriteFile(work + "/diff", mwtest::DiffTrees(before, after));
        return "";
    });
    ASSERT_EQ(failure, "");

    const std::string install = mwtest::ReadFile(work + "/install");
    ASSERT_EQ(install.substr(0, 2), "0\n") << install;
    const std::string installedStore = mwtest::ReadFile(work + "/installed-store");
    EXPECT_NE(installedStore.find("Arbolux 7 Path"), std::string::npos) << installedStore;
    EXPECT_NE(installedStore.find("4.09.00.0904"), std::string::npos) << installedStore;

    const std::string uninstall = mwtest::ReadFile(work + "/uninstall");
    EXPECT_EQ(uninstall.substr(0, 2), "0\n") << uninstall;
    EXPECT_EQ(mwtest::ReadFile(work + "/diff"), "");
    // The demo's libraries and the user's images stayed.
    const std::string kept = mwtest::ReadFile(work + "/kept");
    EXPECT_NE(kept.find("Trees.ax-lib"), std::string::npos) << kept;
    EXPECT_NE(kept.find("UserImages.bmp"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("Bark.jpg"), std::string::npos) << kept;

    // Nothing of the product is left in the store; the runtime's record is.
    const std::string after = mwtest::ReadFile(work + "/after-store");
    EXPECT_EQ(after.find("Arbolux"), std::string::npos) << after;
    EXPECT_EQ(after.find("Meridan"), std::string::npos) << after;
    EXPECT_NE(after.find("Software\\Microsoft\\DirectX : Version = 4.09.00.0904"),
              std::string::npos)
        << after;
}

// An update over an earlier installation on a disk that fills exactly when
// the update writes its install log. The folder holding the log (/opt) is a
// tmpfs of its own; the backups, the work folder, the journal and the store
// are elsewhere. The update puts back the same files, each after its earlier
// copy has moved out to the backup folder, so until its log step it needs
// no more room on /opt than the earlier installation takes there. Its new
// log carries the earlier one's entries forward and so needs at least as
// many pages as the earlier log. The tmpfs is therefore shrunk, once the
// earlier installation is in place, to what it then uses plus one page
// fewer than the earlier log takes: everything before the log step fits,
// the new log does not (tmpfs counts whole pages, and nothing else writes
// there). Measured, not guessed, and no hook in the installer: the update
// runs as it would on a machine.
TEST_F(InstallUninstallEndToEnd, ADiskThatFillsAtTheLogStepKeepsTheEarlierLogByteForByte) {
    const std::string work = scratch.path();
    const std::string machine = work + "/machine";
    const std::string opt = machine + "/opt";
    const std::string folder = opt + "/Meridan Works/Arbolux 7";
    const std::string log = folder + "/Uninstall.ulog";
    const std::string installer = mwtest::BinPath("InstallArbolux7.13c");
    const std::string mwtool = mwtest::BinPath("mwtool");
    fs::create_directories(machine);

    const std::string failure = InOwnMountNamespace(work, [&]() -> std::string {
        MakeMachineFolders(machine);
        if (mount("tmpfs", opt.c_str(), "tmpfs", 0, "size=64m,mode=0755") != 0) return "tmpfs";
        const auto earlier = FromShell(machine, mwtool, {"install", installer});
        mwtest::WriteFile(work + "/earlier", Saved(earlier));
        if (earlier.code != 0) return "the earlier installation failed:\n" + Saved(earlier);
        const std::string earlierLog = mwtest::ReadFile(log);
        mwtest::WriteFile(work + "/earlier.ulog", earlierLog);

        struct statvfs disk;
        if (statvfs(opt.c_str(), &disk) != 0) return "statvfs";
        const uint64_t page = disk.f_frsize;
        const uint64_t used = disk.f_blocks - disk.f_bfree;
        const uint64_t logPages = (earlierLog.size() + page - 1) / page;
        const std::string size = "size=" + std::to_string((used + logPages - 1) * page);
        if (mount(nullptr, opt.c_str(), nullptr, MS_REMOUNT, size.c_str()) != 0)
            return "remount " + size;
        if (statvfs(opt.c_str(), &disk) != 0) return "statvfs";
        mwtest::WriteFile(work + "/room", std::to_string(disk.f_bavail) + " of " +
                                              std::to_string(logPages) + " pages");

        const auto update = FromShell(machine, mwtool, {"install", installer});
        mwtest::WriteFile(work + "/update", Saved(update));
        mwtest::WriteFile(work + "/update.ulog",
                          fs::exists(log) ? mwtest::ReadFile(log) : "(no log)");
        std::string beside;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().starts_with(".")) beside += e.path().string() + "\n";
        mwtest::WriteFile(work + "/beside", beside);

        // The earlier log still serves its uninstaller.
        const auto uninstall = FromShell(machine, folder + "/Uninstall", {"--quiet"});
        mwtest::WriteFile(work + "/uninstall", Saved(uninstall));
        mwtest::WriteFile(work + "/left", fs::exists(folder) ? "the folder" : "");
        return "";
    });
    ASSERT_EQ(failure, "");

    const std::string room = mwtest::ReadFile(work + "/room");
    const std::string update = mwtest::ReadFile(work + "/update");
    // Installed, but a later step failed.
    ASSERT_TRUE(update.starts_with("4\n")) << update << room;
    // Every step before the log's succeeded: the disk filled at the log.
    const std::size_t files = update.find("\nPreparing Installation...OK\n");
    ASSERT_NE(files, std::string::npos) << update;
    const std::string lines = update.substr(files);
    std::size_t failed = 0;
    for (std::size_t at = 1, end; (end = lines.find('\n', at)) != std::string::npos && end > at;
         at = end + 1) {
        const std::string line = lines.substr(at, end - at);
        if (!line.ends_with("...OK")) {
            ++failed;
            EXPECT_EQ(line, "Installation Data Writing...Failed") << update << room;
        }
    }
    EXPECT_EQ(failed, 1u) << update << room;
    // Measured right: the room left was one page short of the earlier log.
    unsigned long long roomLeft = 0, logPages = 0;
    ASSERT_EQ(std::sscanf(room.c_str(), "%llu of %llu", &roomLeft, &logPages), 2) << room;
    EXPECT_EQ(roomLeft + 1, logPages);
    // Byte for byte the earlier log, with nothing of the new one beside it.
    EXPECT_TRUE(mwtest::ReadFile(work + "/update.ulog") == mwtest::ReadFile(work + "/earlier.ulog"))
        << "the earlier log changed";
    EXPECT_EQ(mwtest::ReadFile(work + "/beside"), "");
    const std::string uninstall = mwtest::ReadFile(work + "/uninstall");
    EXPECT_TRUE(uninstall.starts_with("0\n")) << uninstall;
    EXPECT_EQ(mwtest::ReadFile(work + "/left"), "");
}

// A log that ends inside a line, as a writer that wrote in place leaves it
// when the disk fills: cut inside an entry line, at a whole character and
// in the middle of one. The uninstaller refuses it with a message naming
// the log, and removes nothing from the tree or the store.
TEST_F(InstallUninstallEndToEnd, TheUninstallerRefusesALogCutInsideALine) {
    const std::string work = scratch.path();
    const std::string machine = work + "/machine";
    const std::string folder = machine + "/opt/Meridan Works/Arbolux 7";
    const std::string log = folder + "/Uninstall.ulog";
    const std::string store = machine + "/var/lib/mw/registry.db";
    fs::create_directories(machine);

    const std::string failure = InOwnMountNamespace(work, [&]() -> std::string {
        if (mount("tmpfs", machine.c_str(), "tmpfs", 0, "size=256m,mode=0755") != 0) return "tmpfs";
        MakeMachineFolders(machine);
        const auto install = FromShell(machine, mwtest::BinPath("mwtool"),
                                       {"install", mwtest::BinPath("InstallArbolux7.13c")});
        if (install.code != 0) return "the installation failed:\n" + Saved(install);
        const std::string whole = mwtest::ReadFile(log);
        // The line ends (CR LF in UTF-16LE) and, from them, an entry line
        // half-way down the log.
        std::vector<std::size_t> ends;
        for (std::size_t at = 0;
             (at = whole.find(std::string("\r\0\n\0", 4), at)) != std::string::npos; at += 4)
            if (at % 2 == 0) ends.push_back(at + 4);
        if (ends.size() < 10) return "a log of " + std::to_string(ends.size()) + " lines";
        const std::size_t start = ends[ends.size() / 2], end = ends[ends.size() / 2 + 1];
        const std::size_t middle = start + ((end - start) / 2 & ~std::size_t(1));
        const std::pair<const char*, std::size_t> cuts[] = {{"line", middle},
                                                            {"character", middle + 1}};
        for (const auto& [name, cut] : cuts) {
            mwtest::WriteFile(log, whole.substr(0, cut));
            const mwtest::TreeSnapshot arranged = WithoutMachinery(mwtest::SnapshotTree(machine));
            const std::string arrangedStore = StoreListing(store);
            const auto r = FromShell(machine, folder + "/Uninstall", {"--quiet"});
            mwtest::WriteFile(work + "/" + name + ".run", Saved(r));
            mwtest::WriteFile(
                work + "/" + name + ".diff",
                mwtest::DiffTrees(arranged, WithoutMachinery(mwtest::SnapshotTree(machine))) +
                    (StoreListing(store) == arrangedStore ? "" : "the store changed"));
            mwtest::WriteFile(
                work + "/" + name + ".read",
                Saved(FromShell(machine, mwtest::BinPath("mwtool"), {"log", "read", log})));
        }
        return "";
    });
    ASSERT_EQ(failure, "");

    for (const char* name : {"line", "character"}) {
        SCOPED_TRACE(std::string("cut inside a ") + name);
        const std::string run = mwtest::ReadFile(work + "/" + name + ".run");
        EXPECT_TRUE(run.starts_with("3\n")) << run;
        EXPECT_NE(run.find(log), std::string::npos) << "the message names the log\n" << run;
        EXPECT_EQ(mwtest::ReadFile(work + "/" + name + ".diff"), "");
        // The reader says why.
        const std::string read = mwtest::ReadFile(work + "/" + name + ".read");
        EXPECT_TRUE(read.starts_with("1\n")) << read;
        EXPECT_NE(read.find("cut short"), std::string::npos) << read;
    }
}

}  // namespace
