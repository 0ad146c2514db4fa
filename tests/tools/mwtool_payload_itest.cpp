// mwtool payload, run as a packager runs it: archives built from manifests,
// listed, tested and extracted, and what each does with bad input. The
// bzip2 program serves as an independent producer and consumer of the
// compressed stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/crc32.hpp"
#include "engine/payload_writer.hpp"
#include "support/env_guard.hpp"
#include "support/test_env.hpp"

namespace fs = std::filesystem;

namespace {

using Result = mwtest::RunResult;
using mwtest::RunProgram;

// Prepends the "payload" verb and runs the built mwtool with the rest, so each test passes only
// the command and its operands and gets back the exit code, standard output and standard error.
Result Payload(std::vector<std::string> args) {
    args.insert(args.begin(), "payload");
    return RunProgram(mwtest::BinPath("mwtool"), args);
}

// Gives eight lowercase hex digits, zero-padded, as list prints a CRC-32: for example, 0x2a
// becomes "0000002a". The ninth char of text holds the terminator that snprintf writes.
std::string Hex(uint32_t v) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

// Splits on '\n' with getline, so a final newline adds no empty line and empty text gives no
// lines. A '\r' stays on its line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

// CRC-32 of the content in the same eight-digit form as the fourth field of an entry line of list.
std::string Crc(const std::string& content) {
    return Hex(mw::Crc32Of(content.data(), content.size()));
}

// The fixture is a source tree under dir with six files, one for each kind from 0 to 5, and a
// manifest that names them. The map contents keeps what each file holds, keyed by its path
// relative to dir, so tests can check sizes, CRCs and extracted files against it.
class MwtoolPayload : public ::testing::Test {
protected:
    void SetUp() override {
        // An extraction writes the shared and the user's data files below
        // the machine root and the home: both are scratch ones, whatever
        // the test's shell has.
        env_.Set("MW_ROOT", out / "root");
        env_.Set("HOME", out / "home");
        // The Lang subfolder is created first; one source file lies inside it.
        fs::create_directories(dir / "files/Lang");
        Put("files/Lang/Arbolux.de.dll", "deutsch");
        // At 20011 bytes this is the largest entry and the second in the body, after the 7 bytes
        // of Arbolux.de.dll, so body offset 100 in the damage test falls on its byte 93.
        Put("files/Arbolux.exe", std::string(20000, 'P') + "program end");
        // A zero-byte entry: extraction must still create the file, and the extract test reads it
        // back as empty.
        Put("files/b.ax-lib", "");
        // The only non-ASCII name. It makes the UTF-8 and UTF-16 lengths differ in the table-size
        // arithmetic of the list test.
        Put("files/Grüße.jpg", "texture");
        Put("files/DSETUP.dll", "setup library");
        Put("files/Uninstall", "uninstaller");
        mwtest::WriteFile(manifest,
                          "# kind\tdestination\tsource\n"
                          "0\t<InstallPath>\\Lang\tfiles/Lang/Arbolux.de.dll\n"
                          "\n"
                          "1\t<InstallPath>\tfiles/Arbolux.exe\r\n"
                          "3\t<CommonData>\\Meridan Works\\Arbolux\tfiles/b.ax-lib\n"
                          "4\t<InstallPath>\\Textures\tfiles/Grüße.jpg\n"
                          "5\t<Temporary>\tfiles/DSETUP.dll\n"
                          "2\t<InstallPath>\tfiles/Uninstall\n");
    }
    // Writes the file under dir and records its content under the same relative path, so every
    // source file in contents is also on disk.
    void Put(const std::string& rel, const std::string& content) {
        mwtest::WriteFile(dir / rel, content);
        contents[rel] = content;
    }

    mwtest::ScratchDir dir;
    // The bad-manifest tests require this folder to stay empty after a failed create.
    mwtest::ScratchDir out;  // archives and extractions
    // Error messages begin with this full path, as in manifest + ":1:1: ...".
    std::string manifest = dir / "manifest.tsv";
    // Source path (relative to dir) mapped to its exact bytes. One test also stores entries here
    // by index.
    std::map<std::string, std::string> contents;

private:
    mwtest::EnvGuard env_;
};

// list prints three header lines (table_size, entry_count, total) and then one line per entry in
// manifest order: 3 + 6 = 9.
TEST_F(MwtoolPayload, CreateThenListShowsTheTable) {
    const std::string archive = out / "payload.bz2";
    Result r = Payload({"create", archive, manifest});
    ASSERT_EQ(r.code, 0) << r.err;
    r = Payload({"list", archive});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 9u) << r.out;
    // The content sizes are 7 + 20011 + 0 + 7 + 13 + 11 = 20049 bytes.
    uint64_t sum = 0;
    for (const auto& [rel, content] : contents) sum += content.size();
    // Six entries: 12 bytes of header, per entry 24 bytes and its texts.
    uint64_t table = 12;
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"<InstallPath>\\Lang", "files/Lang/Arbolux.de.dll"},
        {"<InstallPath>", "files/Arbolux.exe"},
        {"<CommonData>\\Meridan Works\\Arbolux", "files/b.ax-lib"},
        {"<InstallPath>\\Textures", "files/Grüße.jpg"},
        {"<Temporary>", "files/DSETUP.dll"},
        {"<InstallPath>", "files/Uninstall"},
    };
    // size() counts UTF-8 bytes, so each of "ü" and "ß" counts 2 here; the next line takes back
    // the excess.
    for (const auto& [d, s] : rows) table += 24 + 2 * (d.size() + s.size());
    table -= 2 * 2;  // "ü" and "ß" take two UTF-8 bytes but one UTF-16 unit
    EXPECT_EQ(lines[0], "table_size\t" + std::to_string(table));
    EXPECT_EQ(lines[1], "entry_count\t6");
    // total is the decompressed length: the table followed by every file's bytes, with nothing
    // between them.
    EXPECT_EQ(lines[2], "total\t" + std::to_string(table + sum));
    // Without --sort, entries keep manifest order, and comment and blank lines yield no entry.
    const int kinds[] = {0, 1, 3, 4, 5, 2};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string& content = contents[rows[i].second];
        // An entry line holds the index, kind, size, CRC, destination and source, separated by
        // tabs.
        EXPECT_EQ(lines[3 + i], std::to_string(i) + "\t" + std::to_string(kinds[i]) + "\t" +
                                    std::to_string(content.size()) + "\t" + Crc(content) + "\t" +
                                    rows[i].first + "\t" + rows[i].second);
    }
}

// The archive starts with "BZh9", the bzip2 header with the largest block size. Decoding must give
// exactly the encoded table followed by the contents, in entry order.
TEST_F(MwtoolPayload, ArchiveIsOneBzip2StreamOfTableAndContents) {
    const std::string archive = out / "payload.bz2";
    ASSERT_EQ(Payload({"create", archive, manifest}).code, 0);
    EXPECT_EQ(mwtest::ReadFile(archive).substr(0, 4), "BZh9");
    // The bzip2 program decodes it to exactly the table and the contents.
    const Result decoded = RunProgram("bzip2", {"-dc"}, archive);
    ASSERT_EQ(decoded.code, 0) << decoded.err;
    std::vector<mw::PayloadEntry> table;
    std::string body;
    const std::pair<const char*, const char*> rows[] = {
        {"<InstallPath>\\Lang", "files/Lang/Arbolux.de.dll"},
        {"<InstallPath>", "files/Arbolux.exe"},
        {"<CommonData>\\Meridan Works\\Arbolux", "files/b.ax-lib"},
        {"<InstallPath>\\Textures", "files/Grüße.jpg"},
        {"<Temporary>", "files/DSETUP.dll"},
        {"<InstallPath>", "files/Uninstall"},
    };
    const int kinds[] = {0, 1, 3, 4, 5, 2};
    for (std::size_t i = 0; i < 6; ++i) {
        const std::string& content = contents[rows[i].second];
        // Only source, destination, kind, size and crc are filled; the encoder must produce the
        // same table create wrote.
        mw::PayloadEntry e;
        e.source = rows[i].second;
        e.destination = rows[i].first;
        e.kind = static_cast<mw::PayloadKind>(kinds[i]);
        e.size = content.size();
        e.crc = mw::Crc32Of(content.data(), content.size());
        table.push_back(e);
        body += content;
    }
    EXPECT_TRUE(decoded.out == mw::EncodePayloadTable(table) + body);
}

// Packing a release takes its time: on a terminal a bar tells how far it is
// (files, megabytes, the file being packed) and is taken away at the end;
// otherwise nothing is written to standard error.
TEST_F(MwtoolPayload, CreateShowsItsProgressOnATerminalOnly) {
    // The test stops at once unless the shell finds a script command on PATH.
    ASSERT_EQ(RunProgram("sh", {"-c", "command -v script"}).code, 0) << "script is missing";
    const std::string archive = out / "payload.bz2";
    // The paths are single-quoted because script -c takes one shell command string.
    const std::string command =
        "'" + mwtest::BinPath("mwtool") + "' payload create '" + archive + "' '" + manifest + "'";
    // `script` gives the tool a terminal of its own.
    const Result onTerminal = RunProgram("script", {"-qfec", command, "/dev/null"});
    ASSERT_EQ(onTerminal.code, 0) << onTerminal.out;
    // The bar's last state shows 100% and all six files.
    EXPECT_NE(onTerminal.out.find("] 100%  6 files  "), std::string::npos) << onTerminal.out;
    EXPECT_NE(onTerminal.out.find("files/Arbolux.exe"), std::string::npos) << onTerminal.out;
    // "\r\x1b[K" returns the cursor to the line start and erases to the end of the line, which
    // removes the bar.
    EXPECT_TRUE(onTerminal.out.ends_with("\r\x1b[K")) << "the bar stays: " << onTerminal.out;
    // The archive written during the terminal run must still be readable.
    EXPECT_EQ(Payload({"list", archive}).code, 0);
    fs::remove(archive);
    const Result piped = Payload({"create", archive, manifest});
    ASSERT_EQ(piped.code, 0);
    // Here standard error is not a terminal, so create prints no bar and nothing else.
    EXPECT_EQ(piped.err, "");
}

// The three extra files sit at the root of dir. The manifest is replaced by one that still has a
// program and exactly one uninstaller, which create requires.
TEST_F(MwtoolPayload, SortOrdersBySourceIgnoringCase) {
    Put("b.txt", "b");
    Put("A.txt", "a");
    Put("c.TXT", "c");
    mwtest::WriteFile(manifest,
                      "0\t<InstallPath>\tb.txt\n0\t<InstallPath>\tc.TXT\n0\t<InstallPath>\tA.txt\n"
                      "1\t<InstallPath>\tfiles/Arbolux.exe\n2\t<InstallPath>\tfiles/Uninstall\n");
    // The manifest is built twice: without --sort the order must stay as written, and with --sort
    // it must be sorted by source.
    for (bool sort : {false, true}) {
        const std::string archive = out / (sort ? "sorted" : "kept");
        std::vector<std::string> args = {"create", archive, manifest};
        if (sort) args.push_back("--sort");
        ASSERT_EQ(Payload(args).code, 0);
        const auto lines = Lines(Payload({"list", archive}).out);
        // Three header lines plus five entries.
        ASSERT_EQ(lines.size(), 8u);
        std::string order;
        // The source is the last tab-separated field of an entry line.
        for (std::size_t i = 3; i < 8; ++i)
            order += lines[i].substr(lines[i].rfind('\t') + 1) + " ";
        EXPECT_EQ(order, sort ? "A.txt b.txt c.TXT files/Arbolux.exe files/Uninstall "
                              : "b.txt c.TXT A.txt files/Arbolux.exe files/Uninstall ");
    }
}

// Every bad manifest must make create exit non-zero, name the fault in its error output and leave
// no file in out.
TEST_F(MwtoolPayload, BadManifestsFailWithTheLineAndLeaveNoArchive) {
    struct Case {
        const char* what;
        std::string manifest;
        std::string message;  // expected in the error output
    };
    // A column is counted from 1 within the line. Column 3 is where the destination starts after
    // "0\t". Column 17 is the ".." after "<InstallPath>\", or the start of the source after
    // "<InstallPath>\t". 4294967296 is one more than the largest 32-bit value.
    const Case cases[] = {
        {"two fields", "0\t<InstallPath>\n", "manifest.tsv:1:"},
        {"four fields", "0\t<InstallPath>\tfiles/b.ax-lib\textra\n", "manifest.tsv:1:"},
        {"trailing tab", "0\t<InstallPath>\tfiles/b.ax-lib\t\n", "manifest.tsv:1:"},
        {"kind not a number", "# c\nx\t<InstallPath>\tfiles/b.ax-lib\n", "manifest.tsv:2:"},
        {"kind with junk", "3x\t<InstallPath>\tfiles/b.ax-lib\n", "manifest.tsv:1:"},
        {"kind too large", "4294967296\t<InstallPath>\tfiles/b.ax-lib\n", "manifest.tsv:1:"},
        {"empty kind", "\t<InstallPath>\tfiles/b.ax-lib\n", "manifest.tsv:1:"},
        {"empty source", "0\t<InstallPath>\t\n", "manifest.tsv:1:"},
        {"source names a folder", "0\t<InstallPath>\tfiles/\n", "manifest.tsv:1:"},
        {"source ends in ..", "0\t<InstallPath>\tfiles/..\n", "manifest.tsv:1:"},
        {"invalid UTF-8", "0\t<InstallPath>\\\xff\tfiles/b.ax-lib\n", "manifest.tsv:1:"},
        {"missing source file", "0\t<InstallPath>\tfiles/missing.bin\n", "missing.bin"},
        {"source is a folder", "0\t<InstallPath>\tfiles/Lang\n", "Lang"},
        // What passed create, verify and test and failed only at install
        // time with error 7.
        {"kind 6", "6\t<InstallPath>\tfiles/b.ax-lib\n", "manifest.tsv:1:1: kind must be 0 to 5"},
        {"misspelled token", "0\t<Instalpath>\\Lang\tfiles/b.ax-lib\n",
         "manifest.tsv:1:3: unknown token \"<Instalpath>\""},
        {"token in another case", "0\t<installpath>\tfiles/b.ax-lib\n",
         "manifest.tsv:1:3: token \"<installpath>\" is spelled <InstallPath>"},
        {"a .. element", "0\t<InstallPath>\\..\\etc\tfiles/b.ax-lib\n",
         "manifest.tsv:1:17: \"..\" element"},
        {"absolute folder", "0\t/etc/cron.d\tfiles/b.ax-lib\n",
         "manifest.tsv:1:3: absolute destination directory"},
        {"a folder of another system", "0\t<WinDir>\\Fonts\tfiles/b.ax-lib\n",
         "manifest.tsv:1:3: token <WinDir> names no folder on Linux"},
        {"folder without a token", "0\tLang\tfiles/b.ax-lib\n",
         "manifest.tsv:1:3: destination directory \"Lang\" starts with neither"},
        {"line feed in a name", "0\t<InstallPath>\tfiles/b\x1b.ax-lib\n", "manifest.tsv:1:17:"},
        {"no program", "2\t<InstallPath>\tfiles/Uninstall\n", "manifest.tsv: no program"},
        {"two uninstallers",
         "1\t<InstallPath>\tfiles/Arbolux.exe\n2\t<InstallPath>\tfiles/Uninstall\n"
         "2\t<InstallPath>\tfiles/b.ax-lib\n",
         "manifest.tsv:3:1: a second uninstaller (kind 2); the first is on line 2"},
    };
    // Each case overwrites the same manifest and targets the same archive name.
    for (const auto& c : cases) {
        mwtest::WriteFile(manifest, c.manifest);
        const std::string archive = out / "bad.bz2";
        const Result r = Payload({"create", archive, manifest});
        EXPECT_NE(r.code, 0) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        // This check runs after every case, so an archive left by one case also fails every case
        // after it.
        EXPECT_TRUE(fs::is_empty(out.path())) << c.what;
    }
    // An unreadable manifest is named in the error.
    const Result missing = Payload({"create", out / "x.bz2", dir / "no-such-manifest"});
    EXPECT_NE(missing.code, 0);
    EXPECT_NE(missing.err.find("no-such-manifest"), std::string::npos) << missing.err;
}

// Every fault at once, each on its own line, and no archive.
TEST_F(MwtoolPayload, EveryFaultOfAManifestIsReportedAtOnce) {
    mwtest::WriteFile(manifest,
                      "7\t<InstallPath>\tfiles/Arbolux.exe\n"
                      "# a comment\n"
                      "0\t<Instalpath>\\Lang\tfiles/missing.dll\n"
                      "1\t/opt/x\tfiles/Arbolux.exe\n");
    const Result r = Payload({"create", out / "bad.bz2", manifest});
    // Faults in the manifest exit with 1; usage errors exit with 2.
    EXPECT_EQ(r.code, 1);
    const std::vector<std::string> expected = {
        manifest +
            ":1:1: kind must be 0 to 5 (0 language module, 1 program, 2 uninstaller, 3 "
            "data file, 4 texture, 5 DirectX runtime), not \"7\"",
        manifest +
            ":3:3: unknown token \"<Instalpath>\" (known: <InstallPath>, <SamplePath>, "
            "<ProgramFiles>, <ProgramCommon>, <CommonData>, <UserData>, "
            "<CommonDocuments>, <Documents>, <CommonDesktop>, <Desktop>, <WinDir>, "
            "<System>, <Temporary>)",
        manifest + ":3:21: source file not found: " + dir.path() + "/files/missing.dll",
        manifest +
            ":4:3: absolute destination directory \"/opt/x\" without a token (allowed "
            "with --allow-absolute)",
        manifest + ": no uninstaller (kind 2): the installer needs exactly one",
    };
    // Exact equality: no other lines may appear on standard error.
    EXPECT_EQ(Lines(r.err), expected) << r.err;
    EXPECT_TRUE(fs::is_empty(out.path()));
    // With --allow-absolute the folder passes and the rest still counts.
    mwtest::WriteFile(manifest,
                      "1\t/opt/x\tfiles/Arbolux.exe\n2\t<InstallPath>\tfiles/Uninstall\n");
    // The manifest is now valid except for the absolute folder, so this passes only if the flag
    // admits it.
    EXPECT_EQ(Payload({"create", out / "ok.bz2", manifest, "--allow-absolute"}).code, 0);
}

TEST_F(MwtoolPayload, ExtractReportsEveryStepAndWritesTheFiles) {
    const std::string archive = out / "payload.bz2";
    ASSERT_EQ(Payload({"create", archive, manifest}).code, 0);
    const std::string install = out / "install", work = out / "work";
    const std::string mwroot = out / "root";
    // The shared data file goes below MW_ROOT, so the expected path is built from mwroot.
    setenv("MW_ROOT", mwroot.c_str(), 1);
    Result r = Payload({"extract", archive, "--install-folder", install, "--temp-folder", work});
    unsetenv("MW_ROOT");
    ASSERT_EQ(r.code, 0) << r.err;
    const auto lines = Lines(r.out);
    std::vector<std::string> steps;
    std::size_t progress = 0;
    std::string lastProgress;
    for (const auto& l : lines) {
        // rfind(..., 0) == 0 tests whether the line starts with "Progress\t".
        if (l.rfind("Progress\t", 0) == 0) {
            ++progress;
            lastProgress = l;
        } else {
            steps.push_back(l);
        }
    }
    // The third line of list is "total\t<n>"; substr(6) drops the six characters of "total\t".
    const std::string total = Lines(Payload({"list", archive}).out)[2].substr(6);
    // <CommonData> resolves to var/opt below MW_ROOT. Backslashes become slashes, and the file
    // keeps the last element of its source.
    const std::string shared = mwroot + "/var/opt/Meridan Works/Arbolux/b.ax-lib";
    // <InstallPath> maps to --install-folder and <Temporary> to --temp-folder. Finished reports
    // the compressed archive size, then the decompressed total.
    const std::vector<std::string> expected = {
        "Started",
        "EntryStarted\t0\t" + install + "/Lang/Arbolux.de.dll",
        "EntryDone\t0\t" + install + "/Lang/Arbolux.de.dll",
        "EntryStarted\t1\t" + install + "/Arbolux.exe",
        "EntryDone\t1\t" + install + "/Arbolux.exe",
        "EntryStarted\t2\t" + shared,
        "EntryDone\t2\t" + shared,
        "EntryStarted\t3\t" + install + "/Textures/Grüße.jpg",
        "EntryDone\t3\t" + install + "/Textures/Grüße.jpg",
        "EntryStarted\t4\t" + work + "/DSETUP.dll",
        "EntryDone\t4\t" + work + "/DSETUP.dll",
        "EntryStarted\t5\t" + install + "/Uninstall",
        "EntryDone\t5\t" + install + "/Uninstall",
        "Finished\t" + std::to_string(fs::file_size(archive)) + "\t" + total,
    };
    EXPECT_EQ(steps, expected);
    EXPECT_GE(progress, 6u);  // after the table and on every write
    // The last Progress line reports the whole decompressed total as done.
    EXPECT_EQ(lastProgress, "Progress\t" + total + "\t" + total);
    EXPECT_EQ(mwtest::ReadFile(install + "/Arbolux.exe"), contents["files/Arbolux.exe"]);
    EXPECT_EQ(mwtest::ReadFile(install + "/Textures/Grüße.jpg"), "texture");
    EXPECT_EQ(mwtest::ReadFile(work + "/DSETUP.dll"), "setup library");
    EXPECT_EQ(mwtest::ReadFile(shared), "");

    // --quiet leaves out the Progress lines only.
    setenv("MW_ROOT", mwroot.c_str(), 1);
    // This second extraction writes over the files of the first one.
    r = Payload(
        {"extract", archive, "--install-folder", install, "--temp-folder", work, "--quiet"});
    unsetenv("MW_ROOT");
    ASSERT_EQ(r.code, 0) << r.err;
    // Exact equality means --quiet drops the Progress lines and nothing else.
    EXPECT_EQ(Lines(r.out), expected);
}

TEST_F(MwtoolPayload, ArchiveOfTheBzip2ProgramExtracts) {
    // The decompressed stream made here, compressed by the bzip2 program.
    std::vector<mw::PayloadEntry> table;
    std::string body;
    // The sizes are i * 997 bytes, 0 to 38883, for 777660 in all. Each content is one letter with
    // every seventh byte replaced by (k * i) truncated to a char.
    for (int i = 0; i < 40; ++i) {
        std::string content(i * 997, static_cast<char>('a' + i % 26));
        for (std::size_t k = 0; k < content.size(); k += 7) content[k] = static_cast<char>(k * i);
        mw::PayloadEntry e;
        // The source uses a backslash, and extraction names the file after its last element,
        // "file<i>.bin".
        e.source = "src\\file" + std::to_string(i) + ".bin";
        e.destination = i % 2 ? "<InstallPath>\\Odd" : "<InstallPath>";
        e.size = content.size();
        e.crc = mw::Crc32Of(content.data(), content.size());
        table.push_back(e);
        body += content;
        // The expected contents are stored under the index, in the fixture's map.
        contents[std::to_string(i)] = content;
    }
    const std::string raw = out / "raw";
    mwtest::WriteFile(raw, mw::EncodePayloadTable(table) + body);
    // bzip2 replaces raw with raw.bz2. Level -1 uses 100k blocks, so about 778 KB of input spans
    // several blocks.
    ASSERT_EQ(RunProgram("bzip2", {"-1", raw}).code, 0);  // block size 1: several blocks
    const std::string archive = raw + ".bz2";
    EXPECT_EQ(Payload({"test", archive}).code, 0);
    const std::string install = out / "install";
    // Only --install-folder is given, because every destination here is under <InstallPath>.
    const Result r = Payload({"extract", archive, "--install-folder", install, "--quiet"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(mwtest::ReadFile(install + (i % 2 ? "/Odd" : "") + "/file" + std::to_string(i) +
                                   ".bin"),
                  contents[std::to_string(i)])
            << i;
}

// Damaged archives: `test` names the code, `extract` fails the same way and,
// when the compressed stream itself is damaged, writes nothing.
TEST_F(MwtoolPayload, DamagedArchivesFailWithTheirCode) {
    const std::string archive = out / "payload.bz2";
    ASSERT_EQ(Payload({"create", archive, manifest}).code, 0);
    const std::string good = mwtest::ReadFile(archive);
    const Result decoded = RunProgram("bzip2", {"-dc"}, archive);
    ASSERT_EQ(decoded.code, 0);
    const std::string raw = decoded.out;
    // The first line of list is "table_size\t<n>"; substr(11) drops the label and the tab.
    const std::size_t table = std::stoul(Lines(Payload({"list", archive}).out)[0].substr(11));
    // Compresses arbitrary decompressed bytes through out/tmp, so damage can be placed in the
    // decoded stream while the bzip2 framing stays valid.
    auto recompressed = [&](const std::string& text) {
        mwtest::WriteFile(out / "tmp", text);
        return RunProgram("bzip2", {"-9c"}, out / "tmp").out;
    };
    std::string flipped = good;
    // Flips the lowest bit of a byte in the middle of the compressed data.
    flipped[good.size() / 2] ^= 0x01;
    std::string changed = raw;
    // 'P' (0x50) becomes 'p' (0x70). The size stays the same and the table's CRC-32 no longer
    // matches the bytes.
    changed[table + 100] ^= 0x20;  // inside Arbolux.exe; its CRC-32 stays
    struct Case {
        const char* what;
        std::string bytes;
        std::string code;
        bool writesNothing;
    };
    // Codes: 6 means the compressed stream is damaged, 4 means data follows the stream, 7 means
    // sizes do not add up, 3 means a CRC-32 mismatch. Cases with a valid stream whose mismatch
    // shows only while files are written may leave files behind.
    const Case cases[] = {
        {"changed compressed byte", flipped, "6", true},
        {"truncated", good.substr(0, good.size() - 10), "6", true},
        // The stream must end with the archive: bytes after it fail the check
        // before anything is decoded as a file.
        {"one compressed byte more", good + "x", "4", true},
        {"a second stream after it", good + good, "4", true},
        {"not bzip2", raw, "6", true},
        {"empty", "", "6", true},
        {"one decompressed byte more", recompressed(raw + "x"), "7", false},
        {"one decompressed byte less", recompressed(raw.substr(0, raw.size() - 1)), "7", false},
        {"table cut short", recompressed(raw.substr(0, table - 1)), "7", true},
        {"changed byte, CRC-32 unchanged", recompressed(changed), "3", false},
    };
    // The undamaged archive passes verify before any damaged one is tried.
    EXPECT_EQ(Payload({"verify", archive}).code, 0);
    for (const auto& c : cases) {
        // The install folder is cleared so the exists check reflects only this case.
        fs::remove_all(out / "install");
        mwtest::WriteFile(out / "bad.bz2", c.bytes);
        // test exits with 1 and prints only the code.
        const Result t = Payload({"test", out / "bad.bz2"});
        EXPECT_EQ(t.code, 1) << c.what;
        EXPECT_EQ(t.out, c.code + "\n") << c.what << ": " << t.err;
        // The check alone fails exactly where the compressed stream is bad.
        const bool streamBad = c.code == "4" || c.code == "6";
        EXPECT_EQ(Payload({"verify", out / "bad.bz2"}).code, streamBad ? 1 : 0) << c.what;
        const Result x =
            Payload({"extract", out / "bad.bz2", "--install-folder", out / "install", "--quiet"});
        EXPECT_EQ(x.code, 1) << c.what;
        const auto lines = Lines(x.out);
        ASSERT_FALSE(lines.empty()) << c.what;
        // Eight is the length of "Failed\t" plus the tab after the code, so the check covers the
        // code exactly.
        EXPECT_EQ(lines.back().substr(0, 8 + c.code.size()), "Failed\t" + c.code + "\t") << c.what;
        EXPECT_EQ(c.writesNothing, !fs::exists(out / "install")) << c.what;
    }
    // A missing archive exits with 1 and names the path.
    const Result missing = Payload({"test", out / "no-such-archive"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("no-such-archive"), std::string::npos);
}

// No verb, an unknown verb, missing operands, a flag without a value and an unknown flag each exit
// with 2 and print the usage.
TEST_F(MwtoolPayload, UsageErrors) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {},
             {"frobnicate"},
             {"list"},
             {"extract", "x.bz2"},
             {"extract", "x.bz2", "--install-folder"},
             {"extract", "x.bz2", "--install-folder", "d", "--bogus"},
             {"create", "out"},
         }) {
        const Result r = Payload(args);
        EXPECT_EQ(r.code, 2) << (args.empty() ? "" : args[0]);
        EXPECT_NE(r.err.find("Usage: mwtool payload"), std::string::npos) << r.err;
    }
}

// The demo manifest from the build tree, created with --sort, must contain every kind from 0 to 5
// and pass test.
TEST(MwtoolPayloadDemo, DemoManifestBuildsWithEveryKind) {
    mwtest::ScratchDir out;
    const std::string archive = out / "demo.bz2";
    const Result r = Payload(
        {"create", archive, std::string(MW_BUILD_DIR) + "/product/demo/manifest.tsv", "--sort"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto lines = Lines(Payload({"list", archive}).out);
    ASSERT_GT(lines.size(), 3u);
    std::set<std::string> kinds;
    // Entry lines start after the three header lines; the kind is their second tab-separated
    // field.
    for (std::size_t i = 3; i < lines.size(); ++i) {
        std::stringstream s(lines[i]);
        std::string index, kind;
        std::getline(s, index, '\t');
        std::getline(s, kind, '\t');
        kinds.insert(kind);
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"0", "1", "2", "3", "4", "5"}));
    EXPECT_EQ(Payload({"test", archive}).code, 0);
}

}  // namespace

namespace {

// list, test and verify read an installer's payload resource as they read a
// payload file, and every error names the file.
TEST(MwtoolPayloadOfInstaller, ReadsTheResourceAndNamesTheFileInErrors) {
    mwtest::ScratchDir dir;
    const std::string installer = mwtest::BinPath("InstallArbolux7.13c");
    const std::string payload = dir / "payload.bz2";
    // res get writes the installer's payload resource to payload.bz2, for comparison with reading
    // the installer directly.
    ASSERT_EQ(mwtest::RunProgram(mwtest::BinPath("mwtool"),
                                 {"res", "get", installer, "260", "134", "-o", payload})
                  .code,
              0);
    // Each verb must succeed on both files and print the same thing for both.
    for (const char* verb : {"list", "test", "verify"}) {
        const mwtest::RunResult ofInstaller =
            mwtest::RunProgram(mwtest::BinPath("mwtool"), {"payload", verb, installer});
        const mwtest::RunResult ofPayload =
            mwtest::RunProgram(mwtest::BinPath("mwtool"), {"payload", verb, payload});
        EXPECT_EQ(ofInstaller.code, 0) << verb << ofInstaller.err;
        EXPECT_EQ(ofInstaller.out, ofPayload.out) << verb;
        EXPECT_EQ(ofPayload.code, 0) << verb << ofPayload.err;
    }
    EXPECT_NE(mwtest::RunProgram(mwtest::BinPath("mwtool"), {"payload", "list", installer})
                  .out.find("<InstallPath>"),
              std::string::npos);

    // A program without a payload, a missing file, a file that is no payload.
    const std::string text = dir / "notes.txt";
    mwtest::WriteFile(text, "not a payload\n");
    struct Case {
        std::string verb, file, says;
    } cases[] = {
        {"list", mwtest::BinPath("Uninstall"), "the installer carries no payload"},
        {"verify", dir / "missing", "cannot open"},
        {"test", text, ""},
        {"list", text, ""},
        {"verify", text, ""},
    };
    for (const Case& c : cases) {
        const mwtest::RunResult r =
            mwtest::RunProgram(mwtest::BinPath("mwtool"), {"payload", c.verb, c.file});
        EXPECT_EQ(r.code, 1) << c.verb << " " << c.file << r.err;
        EXPECT_TRUE(r.err.starts_with("mwtool payload " + c.verb + ": " + c.file + ": "))
            << c.verb << ":\n"
            << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

}  // namespace
