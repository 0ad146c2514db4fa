// The command-line conventions of mwtool and of the product's uninstaller,
// and their JSON documents end to end. Every command and subcommand prints
// its help to standard output with exit status 0, prints the version, takes
// `--opt=value` as `--opt value`, and ends a usage error with status 2. An
// administrator's session from a plain shell (`env -i`, a scratch machine
// root): install --json, status --json, Uninstall --quiet --json, status
// again; each document is checked against its schema in tools/schemas.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/json_schema.hpp"
#include "support/test_env.hpp"

namespace {

namespace fs = std::filesystem;

// JsonSchemaFaults' text: empty means the document conforms, so every check compares with "".
std::string SchemaFaults(const std::string& schema, const std::string& document,
                         const mwtest::ScratchDir&) {
    return mwtest::JsonSchemaFaults(schema, document);
}

struct HelpCase {
    std::string program;  // mwtool or Uninstall
    std::vector<std::string> words;
    std::string usage;  // the help's first line starts with it
};

TEST(MwtoolCommandLine, EveryCommandPrintsItsHelpAndVersion) {
    // One case for the bare program and for each subcommand named in the usage lines, plus the
    // uninstaller.
    const HelpCase cases[] = {
        {"mwtool", {}, "Usage: mwtool install|log|payload|reg|res|status|version"},
        {"mwtool", {"install"}, "Usage: mwtool install INSTALLER"},
        {"mwtool", {"status"}, "Usage: mwtool status [INSTALLER]"},
        {"mwtool", {"version"}, "Usage: mwtool version"},
        {"mwtool", {"log"}, "Usage: mwtool log read"},
        {"mwtool", {"log", "read"}, "Usage: mwtool log read"},
        {"mwtool", {"reg"}, "Usage: mwtool reg query|set|delete|export|save|restore"},
        {"mwtool", {"reg", "query"}, "Usage: mwtool reg query KEY"},
        {"mwtool", {"reg", "set"}, "Usage: mwtool reg set KEY"},
        {"mwtool", {"reg", "delete"}, "Usage: mwtool reg delete KEY"},
        {"mwtool", {"reg", "export"}, "Usage: mwtool reg export KEY"},
        {"mwtool", {"reg", "save"}, "Usage: mwtool reg save KEY FILE"},
        {"mwtool", {"reg", "restore"}, "Usage: mwtool reg restore KEY FILE"},
        {"mwtool", {"payload"}, "Usage: mwtool payload create|list|test|verify|extract"},
        {"mwtool", {"payload", "create"}, "Usage: mwtool payload create OUT MANIFEST"},
        {"mwtool", {"payload", "list"}, "Usage: mwtool payload list FILE"},
        {"mwtool", {"payload", "test"}, "Usage: mwtool payload test FILE"},
        {"mwtool", {"payload", "verify"}, "Usage: mwtool payload verify FILE"},
        {"mwtool", {"payload", "extract"}, "Usage: mwtool payload extract FILE"},
        {"mwtool", {"res"}, "Usage: mwtool res list|get|set|remove|attach|build"},
        {"mwtool", {"res", "list"}, "Usage: mwtool res list FILE"},
        {"mwtool", {"res", "get"}, "Usage: mwtool res get FILE TYPE NAME"},
        {"mwtool", {"res", "set"}, "Usage: mwtool res set FILE TYPE NAME"},
        {"mwtool", {"res", "remove"}, "Usage: mwtool res remove FILE TYPE NAME"},
        {"mwtool", {"res", "attach"}, "Usage: mwtool res attach FILE BUNDLE"},
        {"mwtool", {"res", "build"}, "Usage: mwtool res build"},
        {"Uninstall", {}, "Usage: Uninstall [--quiet] [--json] [--remove-data]"},
    };
    for (const HelpCase& c : cases) {
        std::string shown = c.program;
        for (const std::string& w : c.words) shown += " " + w;
        std::vector<std::string> args = c.words;
        // --help comes after the words, so each subcommand's own help is asked, not its parent's.
        args.push_back("--help");
        const mwtest::RunResult help = mwtest::RunProgram(mwtest::BinPath(c.program), args);
        EXPECT_EQ(help.code, 0) << shown << ": " << help.err;
        EXPECT_EQ(help.err, "") << shown;
        EXPECT_TRUE(help.out.starts_with(c.usage)) << shown << ":\n" << help.out;
        // help2man makes the manual pages from these.
        EXPECT_NE(help.out.find("--help"), std::string::npos) << shown;

        // `res build --version FILE` names a version source: the tool's
        // version is not asked there.
        if (shown == "mwtool res build") continue;
        args.back() = "--version";
        const mwtest::RunResult version = mwtest::RunProgram(mwtest::BinPath(c.program), args);
        EXPECT_EQ(version.code, 0) << shown << ": " << version.err;
        const std::string expected =
            c.program == "Uninstall" ? "Uninstall 7.13.3.1\n" : shown + " 2.4.1.1\n";
        EXPECT_EQ(version.out, expected) << shown;
    }
}

TEST(MwtoolCommandLine, UsageErrorsEndWithStatus2AndNameTheCommand) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        // Text that must appear in standard error; some are just the command prefix where the
        // exact wording is not pinned, others name the missing option.
        std::string says;
    } cases[] = {
        {"mwtool", {}, "mwtool: no command given"},
        {"mwtool", {"frobnicate"}, "mwtool: unknown command 'frobnicate'"},
        {"mwtool", {"--frobnicate"}, "mwtool: unknown command '--frobnicate'"},
        {"mwtool", {"install"}, "mwtool install: no installer given"},
        {"mwtool", {"install", "a", "b"}, "mwtool install: too many operands"},
        {"mwtool", {"install", "a", "--frob"}, "mwtool install: unrecognised option '--frob'"},
        {"mwtool", {"install", "a", "--install-folder"}, "mwtool install: the required argument"},
        {"mwtool", {"install", "a", "--json=yes"}, "mwtool install:"},
        {"mwtool", {"status", "a", "b"}, "mwtool status: too many operands"},
        {"mwtool", {"status", "/nonexistent/installer"}, "/nonexistent/installer"},
        {"mwtool", {"reg"}, "mwtool reg: no command given"},
        {"mwtool", {"reg", "query"}, "mwtool reg query: no key given"},
        {"mwtool", {"reg", "set", "K", "V", "word", "1"}, "mwtool reg set: "},
        {"mwtool", {"payload", "list"}, "mwtool payload list: no file given"},
        {"mwtool", {"payload", "munge", "x"}, "mwtool payload: unknown command 'munge'"},
        {"mwtool", {"payload", "extract", "x"}, "--install-folder"},
        {"mwtool", {"res", "get", "x"}, "mwtool res get: "},
        {"mwtool", {"log", "read", "--code-page", "x", "f"}, "mwtool log read: "},
        {"mwtool", {"version"}, "mwtool version: "},
        {"Uninstall", {"--frob"}, "Uninstall: unrecognised option '--frob'"},
        {"Uninstall", {"--json"}, "Uninstall: --json needs --quiet"},
        {"Uninstall", {"extra"}, "Uninstall: "},
    };
    for (const Case& c : cases) {
        std::string shown = c.program;
        for (const std::string& a : c.args) shown += " " + a;
        const mwtest::RunResult r = mwtest::RunProgram(mwtest::BinPath(c.program), c.args);
        // Every usage error: status 2, the message, a pointer to --help, and nothing on standard
        // output.
        EXPECT_EQ(r.code, 2) << shown << ": " << r.out << r.err;
        EXPECT_TRUE(r.err.starts_with(c.says) || r.err.find(c.says) != std::string::npos)
            << shown << ":\n"
            << r.err;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << shown << ": points to the help";
        EXPECT_EQ(r.out, "") << shown;
    }
}

// The same command with `--opt=value` and with `--opt value` does the same.
TEST(MwtoolCommandLine, ValuesAttachedOrSeparate) {
    mwtest::ScratchDir dir;
    const std::string bundle = dir / "version.res";
    const std::string ver = MW_SOURCE_DIR "/res/version/installer.ver";
    // ASSERT, since both gets below need this bundle.
    ASSERT_EQ(
        mwtest::RunProgram(mwtest::BinPath("mwtool"), {"res", "build", bundle, "--version", ver})
            .code,
        0);
    // The same TYPE and NAME fetched twice, once with -o and a separate value, once with --output=
    // attached.
    const mwtest::RunResult a = mwtest::RunProgram(
        mwtest::BinPath("mwtool"), {"res", "get", bundle, "16", "1", "-o", dir / "a.bin"});
    const mwtest::RunResult b =
        mwtest::RunProgram(mwtest::BinPath("mwtool"),
                           {"res", "get", bundle, "16", "1", "--output=" + (dir / "b.bin")});
    ASSERT_EQ(a.code, 0) << a.err;
    ASSERT_EQ(b.code, 0) << b.err;
    // Equal and non-empty, so both forms wrote the resource rather than both writing nothing.
    EXPECT_EQ(mwtest::ReadFile(dir / "a.bin"), mwtest::ReadFile(dir / "b.bin"));
    EXPECT_FALSE(mwtest::ReadFile(dir / "a.bin").empty());
}

// An administrator's session from a plain shell.
TEST(MwtoolJson, InstallStatusUninstallFromAPlainShell) {
    if (geteuid() != 0) GTEST_SKIP() << "installing needs root";
    // The root comes from the run script's own function; removeRoot is declared right after, so
    // the root is removed on every exit from the test, including a failed ASSERT below.
    const mwtest::RunResult made = mwtest::RunProgram(
        "bash", {"-c", ". '" MW_SOURCE_DIR "/tools/lib/machine_root.sh' && unset MW_ROOT && "
                       "mw_machine_root"});
    ASSERT_EQ(made.code, 0) << made.err;
    const std::string root = made.out.substr(0, made.out.find('\n'));
    struct RemoveRoot {
        std::string path;
        ~RemoveRoot() { fs::remove_all(path); }
    } removeRoot{root};
    // home lies outside machine folders, as the user-folder rules need; docs holds the log file.
    mwtest::ScratchDir home(mwtest::ScratchPlace::OutsideMachineFolders);
    mwtest::ScratchDir docs;
    const std::string installer = mwtest::BinPath("InstallArbolux7.13c");
    auto run = [&](const std::string& program, std::vector<std::string> args) {
        // env -i clears the whole environment and sets only PATH, HOME, LANG and MW_ROOT, so each
        // program sees a plain shell's environment.
        std::vector<std::string> all = {"-i",
                                        "PATH=/usr/bin:/bin",
                                        "HOME=" + home.path(),
                                        "LANG=en_US.UTF-8",
                                        "MW_ROOT=" + root,
                                        program};
        all.insert(all.end(), args.begin(), args.end());
        return mwtest::RunProgram("env", all);
    };
    const std::string mwtool = mwtest::BinPath("mwtool");

    // Before installing: a valid status document saying not installed, the install action, and the
    // version the installer carries.
    const mwtest::RunResult before = run(mwtool, {"status", installer, "--json"});
    ASSERT_EQ(before.code, 0) << before.err;
    EXPECT_EQ(SchemaFaults("mwtool-status.schema.json", before.out, docs), "");
    EXPECT_NE(before.out.find("\"installed\": false"), std::string::npos) << before.out;
    EXPECT_NE(before.out.find("\"action\": \"install\""), std::string::npos) << before.out;
    EXPECT_NE(before.out.find("\"carries\": \"7.13.3.1\""), std::string::npos) << before.out;

    const std::string logFile = docs / "install.log";
    const mwtest::RunResult install =
        run(mwtool, {"install", installer, "--json", "--log", logFile});
    ASSERT_EQ(install.code, 0) << install.out << install.err;
    EXPECT_EQ(SchemaFaults("mwtool-install.schema.json", install.out, docs), "");
    // The document opens with outcome and then exit_status, indented by two spaces.
    EXPECT_TRUE(
        install.out.starts_with("{\n  \"outcome\": \"installed\",\n  \"exit_status\": 0,\n"))
        << install.out;
    EXPECT_NE(install.out.find("\"installed_version\": \"7.13.3.1\""), std::string::npos);
    EXPECT_NE(install.out.find("\"state\": \"none\""), std::string::npos);
    // No page log, no bar: only the document on standard output, only the
    // result on standard error.
    EXPECT_EQ(install.out.find("Copying File"), std::string::npos);
    EXPECT_EQ(install.err, "Installation is complete.\n");
    const std::string log = mwtest::ReadFile(logFile);
    // The log starts with the command exactly as run and its start time, and holds the page's copy
    // lines.
    EXPECT_TRUE(log.starts_with("mwtool install " + installer + " --json --log " + logFile +
                                " (started 20"))
        << log;
    EXPECT_NE(log.find("\nCopying File  \""), std::string::npos) << log;
    EXPECT_TRUE(
        log.ends_with("Installation Data Writing...OK\n"
                      "Result: Installation is complete. (installed, exit status 0)\n"))
        << log;

    // After installing: installed, reinstall offered, and the uninstall registration values
    // present.
    const mwtest::RunResult after = run(mwtool, {"status", installer, "--json"});
    ASSERT_EQ(after.code, 0) << after.err;
    EXPECT_EQ(SchemaFaults("mwtool-status.schema.json", after.out, docs), "");
    for (const char* says :
         {"\"installed\": true", "\"version\": \"7.13.3.1\"", "\"action\": \"reinstall\"",
          "\"whole\": true", "\"DisplayVersion\": \"7.13.3.1\"", "\"UninstallString\": \""}) {
        EXPECT_NE(after.out.find(says), std::string::npos) << says << "\n" << after.out;
    }

    const mwtest::RunResult removed =
        run(root + "/opt/Meridan Works/Arbolux 7/Uninstall", {"--quiet", "--json"});
    ASSERT_EQ(removed.code, 0) << removed.out << removed.err;
    EXPECT_EQ(SchemaFaults("uninstall.schema.json", removed.out, docs), "");
    EXPECT_TRUE(removed.out.starts_with("{\n  \"outcome\": \"removed\",")) << removed.out;
    // The removed list names the program's full path under the root, and a kept data file appears
    // as well.
    EXPECT_NE(removed.out.find("\"" + root + "/opt/Meridan Works/Arbolux 7/Arbolux\""),
              std::string::npos)
        << removed.out;
    EXPECT_NE(removed.out.find("Trees.ax-lib\""), std::string::npos) << "a kept data file";
    EXPECT_EQ(removed.out.find(" yes\n"), std::string::npos) << "the question is not printed";

    // Without an installer argument the status still conforms, with installed and present both
    // false.
    const mwtest::RunResult gone = run(mwtool, {"status", "--json"});
    ASSERT_EQ(gone.code, 0) << gone.err;
    EXPECT_EQ(SchemaFaults("mwtool-status.schema.json", gone.out, docs), "");
    EXPECT_NE(gone.out.find("\"installed\": false"), std::string::npos) << gone.out;
    EXPECT_NE(gone.out.find("\"present\": false"), std::string::npos) << gone.out;

    // Uninstall again: the log is gone, so it refuses, in a document too.
    fs::create_directories(root + "/again");
    fs::copy_file(mwtest::BinPath("Uninstall"), root + "/again/Uninstall");
    const mwtest::RunResult refused = run(root + "/again/Uninstall", {"--quiet", "--json"});
    // A refusal exits with 3 and still prints a document valid against the same schema.
    EXPECT_EQ(refused.code, 3) << refused.out << refused.err;
    EXPECT_EQ(SchemaFaults("uninstall.schema.json", refused.out, docs), "");
    EXPECT_NE(refused.out.find("\"outcome\": \"refused\""), std::string::npos) << refused.out;
}

// The status needs no root.
TEST(MwtoolJson, StatusAsAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "changing user needs root";
    mwtest::ScratchDir docs;
    mwtest::ScratchDir machine;
    // Lets the unprivileged user read the root, and write into run/lock and out.
    mwtest::PrepareSharedMachineRoot(machine);
    const mwtest::RunResult r = mwtest::RunProgram(
        "env", {"-i", "PATH=/usr/bin:/bin", "LANG=C.UTF-8", "MW_ROOT=" + machine.path(), "setpriv",
                "--reuid=65534", "--regid=65534", "--clear-groups", mwtest::BinPath("mwtool"),
                "status", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(SchemaFaults("mwtool-status.schema.json", r.out, docs), "");
    EXPECT_NE(r.out.find("\"installed\": false"), std::string::npos) << r.out;
}

}  // namespace
