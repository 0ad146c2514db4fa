// The install surface of the unattended install: the page's log goes line
// by line, as the page would show it (a heading is a line of dashes across
// 60 columns with the text in its middle), to standard output unless the
// output is JSON, and to a log file when one is asked for; on a terminal a
// progress bar (files and bytes done, the current file) is drawn on standard
// error. Every call is kept, so that the result can be read back from it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/install_surface.hpp"
#include "install_report.hpp"

namespace mwtool {

inline constexpr std::size_t kConsoleColumns = 60;

// The heading line for `text` (without a line end): `columns` minus the
// text's width with a space on each side, half the dashes on the left, the
// extra one on the right; a text wider than that keeps its spaces only.
std::string DashedHeading(const std::string& text, std::size_t columns = kConsoleColumns);

// The progress bar's line: a bar of `width` cells for the bytes, the files
// done, the bytes done and their total, and the current file (cut at the
// front so that the line fits `columns`).
std::string ProgressLine(int filesDone, uint64_t done, uint64_t total, const std::string& current,
                         std::size_t columns);

// The width of the terminal `f` is on (80 when it cannot be told).
std::size_t TerminalColumns(std::FILE* f);

class ConsoleSurface : public mw::InstallSurface {
public:
    // `out` and `log` receive the page's lines (either may be null); `bar`,
    // when not null, receives the progress bar.
    ConsoleSurface(std::FILE* out, std::FILE* log, std::FILE* bar, PageTexts texts);
    ~ConsoleSurface() override { Flush(); }

    void AppendLog(const std::string& text, bool heading) override;
    void SetStatus(const std::string& text) override { status_ = text; }
    void SetStatusPath(const std::string& text) override;
    void ShowProgress() override {}
    void SetProgress(uint64_t done, uint64_t total) override;
    void PumpEvents() override {}

    // Writes what is left of the current line and takes the bar away.
    void Finish();
    const std::string& status() const { return status_; }
    const std::vector<LogCall>& calls() const { return calls_; }

private:
    void Flush();
    void Emit(const std::string& line);
    void DrawBar();
    void ClearBar();

    std::FILE* out_;
    std::FILE* log_;
    std::FILE* bar_;
    PageTexts texts_;
    // The log's lines and the bar go to the same terminal.
    bool barSharesOut_;
    std::string line_;
    std::string status_;
    std::vector<LogCall> calls_;
    // The bar's state.
    int filesDone_ = 0;
    uint64_t done_ = 0, total_ = 0;
    std::string current_;
    std::string drawn_;
};

}  // namespace mwtool
