// Reading an unattended installation's result back from its surface calls:
// the steps and their words, the file that failed, the parts of message
// 1121's code, and the progress bar's line.
#include "install_report.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "console_surface.hpp"
#include "engine/compress_error.hpp"

namespace {

using mwtool::LogCall;

// The texts the readers match calls against; the cases expect directx=ok from this non-English
// wording, so steps are recognised by these strings, with %1 standing where a file or code goes.
mwtool::PageTexts English() {
    mwtool::PageTexts t;
    t.ok = "OK";
    t.failed = "Failed";
    t.preparing = "Preparing Installation...";
    t.copying = "Copying File  %1...";
    t.shortcuts = "Shortcuts Creation...";
    t.directX = "Mise à jour de DirectX...";
    t.registry = "Registry Data Writing...";
    t.installData = "Installation Data Writing...";
    t.installationFailed = "Installation failed (Error Code %1).";
    t.complete = "Installation is complete.";
    return t;
}

// The result words the page appends after a step's line, carrying the CRLF the calls carry.
const LogCall kOk{"OK\r\n", false}, kFailed{"Failed\r\n", false};

// The calls of a run: the summary, the dashes, then `lines`.
std::vector<LogCall> Calls(std::vector<LogCall> lines) {
    // The leading calls every case shares (title, heading, option, empty heading); the bool is the
    // heading flag, and the cases expect no step from any of them.
    std::vector<LogCall> calls = {{"'Arbolux 7.13c' Installation.\r\n", false},
                                  {"Installation Options", true},
                                  {"Creating a Shortcut on the Desktop.\r\n", false},
                                  {"", true}};
    calls.insert(calls.end(), lines.begin(), lines.end());
    return calls;
}

TEST(InstallReport, StepsFilesAndTheFailingEntry) {
    struct Case {
        const char* name;
        std::vector<LogCall> calls;
        // Copy lines answered OK: two in "installed", and only /opt/a in the rolled-back case,
        // where "/opt/b c" got Failed; copy lines never appear among the steps.
        int files;
        std::vector<std::string> steps;  // "step=ok|failed"
        // The file left unconfirmed, quotes stripped: one answered Failed, or the last copy line
        // when the run stops without a word; a Failed with no line waiting names none.
        std::optional<std::string> failing;
        // True only in "registration failed", where a step after the copies failed yet the run
        // went on to install_log.
        bool laterFailed;
    } cases[] = {
        {"installed",
         Calls({{"Preparing Installation...", false},
                kOk,
                {"Copying File  \"/opt/Meridan Works/Arbolux 7/Arbolux\"...", false},
                kOk,
                {"Copying File  /opt/a...", false},
                kOk,
                {"Shortcuts Creation...", false},
                kOk,
                {"Mise à jour de DirectX...", false},
                kOk,
                {"Registry Data Writing...", false},
                kOk,
                {"Installation Data Writing...", false},
                kOk}),
         2,
         {"prepare=ok", "shortcuts=ok", "directx=ok", "registration=ok", "install_log=ok"},
         std::nullopt,
         false},
        {"registration failed",
         Calls({{"Preparing Installation...", false},
                kOk,
                {"Copying File  /opt/a...", false},
                kOk,
                {"Registry Data Writing...", false},
                kFailed,
                {"Installation Data Writing...", false},
                kOk}),
         1,
         {"prepare=ok", "registration=failed", "install_log=ok"},
         std::nullopt,
         true},
        {"a file failed, rolled back",
         Calls({{"Preparing Installation...", false},
                kOk,
                {"Copying File  /opt/a...", false},
                kOk,
                {"Copying File  \"/opt/b c\"...", false},
                kFailed,
                {"/opt/x <- /tmp/mw1  Failed\r\n", false}}),
         1,
         {"prepare=ok"},
         "/opt/b c",
         false},
        {"the check failed before any file",
         Calls({{"Preparing Installation...", false}, kFailed}),
         0,
         {"prepare=failed"},
         std::nullopt,
         false},
        {"stopped inside a file without its word",
         Calls({{"Preparing Installation...", false}, kOk, {"Copying File  /opt/a...", false}}),
         0,
         {"prepare=ok"},
         "/opt/a",
         false},
        {"a failure word with no line waiting is nobody's",
         Calls({{"Preparing Installation...", false}, kOk, kFailed}),
         0,
         {"prepare=ok"},
         std::nullopt,
         false},
    };
    for (const Case& c : cases) {
        const mwtool::InstallReport r = mwtool::ReadInstallReport(c.calls, English());
        EXPECT_EQ(r.filesWritten, c.files) << c.name;
        std::vector<std::string> steps;
        for (const auto& s : r.steps) steps.push_back(s.step + (s.ok ? "=ok" : "=failed"));
        EXPECT_EQ(steps, c.steps) << c.name;
        EXPECT_EQ(r.failingEntry, c.failing) << c.name;
        EXPECT_EQ(r.LaterStepFailed(), c.laterFailed) << c.name;
    }
    // The line after the failed copy lands in unrestored without its two spaces, Failed and CRLF.
    const mwtool::InstallReport rolledBack = mwtool::ReadInstallReport(cases[2].calls, English());
    EXPECT_EQ(rolledBack.unrestored, std::vector<std::string>{"/opt/x <- /tmp/mw1"});
    const mwtool::InstallReport partial = mwtool::ReadInstallReport(cases[1].calls, English());
    // Each failed later step comes back as its words joined to the failure word.
    EXPECT_EQ(partial.FailedLaterSteps(English()),
              std::vector<std::string>{"Registry Data Writing...Failed"});
}

TEST(InstallReport, PartsOfTheFailureCode) {
    struct Case {
        std::string status;
        std::string code, category;
        std::optional<uint32_t> value;
        std::string meaning, operation;
    } cases[] = {
        {"Installation failed (Error Code 6).", "6", "payload", 6,
         mw::make_error_code(mw::CompressError::Bzip2Error).message(), ""},
        {"Installation failed (Error Code 1:0000001C).", "1:0000001C", "system", 28,
         std::system_category().message(28), ""},
        {"Installation failed (Error Code 2:0000000D).", "2:0000000D", "generic", 13,
         std::generic_category().message(13), ""},
        {"Installation failed (Error Code 00000002 (CreateDirectory)).",
         "00000002 (CreateDirectory)", "windows", 2, "", "CreateDirectory"},
    };
    for (const Case& c : cases) {
        const auto f = mwtool::ReadFailureCode(c.status, English());
        // ASSERT ends the test at the first status that fails to parse, because f is dereferenced
        // next.
        ASSERT_TRUE(f) << c.status;
        EXPECT_EQ(f->message, c.status);
        EXPECT_EQ(f->code, c.code) << c.status;
        EXPECT_EQ(f->category, c.category) << c.status;
        EXPECT_EQ(f->value, c.value) << c.status;
        EXPECT_EQ(f->meaning, c.meaning) << c.status;
        EXPECT_EQ(f->operation, c.operation) << c.status;
    }
    // A status that does not match installationFailed, and an empty one, give no code.
    EXPECT_FALSE(mwtool::ReadFailureCode("Installation is complete.", English()));
    EXPECT_FALSE(mwtool::ReadFailureCode("", English()));
}

TEST(InstallReport, ProgressLineAndVersionText) {
    // The bar has 20 cells: 524288 of 1048576 bytes is 50%, so 10 '#'; sizes show in MB with one
    // decimal, and a count of 1 says "file".
    EXPECT_EQ(mwtool::ProgressLine(0, 0, 1048576, "", 80),
              "[....................] 0%  0 files  0.0/1.0 MB");
    EXPECT_EQ(mwtool::ProgressLine(1, 524288, 1048576, "Copying File  /a...", 80),
              "[##########..........] 50%  1 file  0.5/1.0 MB  Copying File  /a...");
    // A long current file is cut at the front so that the line fits.
    const std::string line =
        mwtool::ProgressLine(3, 1048576, 1048576, "Copying File  /" + std::string(100, 'x'), 60);
    EXPECT_TRUE(line.starts_with("[####################] 100%  3 files  1.0/1.0 MB  ...x")) << line;
    EXPECT_EQ(line.size(), 59u) << line;
    // The 64-bit value splits into four 16-bit parts, high to low: 0x0007, 0x000D, 0x0003, 0x0001
    // → 7.13.3.1.
    EXPECT_EQ(mwtool::VersionText(0x0007000D00030001), "7.13.3.1");
    EXPECT_EQ(mwtool::VersionText(0xFFFF000000000000), "65535.0.0.0");
}

// The page's lines go to each sink; the calls are kept as they came.
TEST(ConsoleSurface, LinesToEverySinkAndTheCallsKept) {
    char* outText = nullptr;
    char* logText = nullptr;
    std::size_t outSize = 0, logSize = 0;
    // open_memstream gives a FILE* onto a growing buffer; text and size are valid after fflush or
    // fclose, and the buffer is released with free.
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* log = open_memstream(&logText, &logSize);
    {
        mwtool::ConsoleSurface surface(out, log, nullptr, English());
        // The empty heading prints as 60 dashes; "OK\r\n" completes the waiting line with its CRLF
        // turned into "\n", and Finish ends "unfinished" with a newline.
        surface.AppendLog("", true);
        surface.AppendLog("Copying File  /a...", false);
        surface.AppendLog("OK\r\n", false);
        surface.AppendLog("unfinished", false);
        surface.Finish();
        // The calls are kept unmerged, all four of them, the heading flag included.
        EXPECT_EQ(surface.calls().size(), 4u);
        EXPECT_TRUE(surface.calls()[0].heading);
    }
    std::fclose(out);
    std::fclose(log);
    const std::string expected = std::string(60, '-') + "\nCopying File  /a...OK\nunfinished\n";
    EXPECT_EQ(std::string(outText, outSize), expected);
    EXPECT_EQ(std::string(logText, logSize), expected);
    std::free(outText);
    std::free(logText);
}

}  // namespace
