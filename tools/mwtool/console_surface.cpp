/*
 * Turns the install page's calls into console output. AppendLog records each call in calls_,
 * gathers text into a pending line buffer and passes every complete CRLF-ended line to Emit, which
 * writes it to the output and log streams. SetStatusPath and SetProgress update the bar's state
 * and redraw it through DrawBar. When the bar and the output share a terminal, Emit erases the
 * drawn bar before writing to out_ and draws it again afterwards, so log lines and the bar never
 * mix on one row. Finish must come last: it writes any unfinished line, erases the bar and drops
 * the bar stream.
 */
#include "console_surface.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

namespace mwtool {
namespace {

// Columns of a UTF-8 text: one per code point.
std::size_t Width(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text) {
        // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é!" is three
        // bytes but width 2.
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

// The last `columns` code points of `text`, with "..." in front when cut.
std::string Tail(const std::string& text, std::size_t columns) {
    if (Width(text) <= columns) return text;
    // Too narrow for an ellipsis plus text, so only dots are returned: 2 columns give "..".
    if (columns <= 3) return std::string(columns, '.');
    std::size_t keep = columns - 3, at = text.size();
    // Walks back from the end and counts lead bytes, so the cut always lands on a code point
    // boundary; with 10 columns it stops at the 7th lead byte from the end.
    while (keep > 0 && at > 0) {
        --at;
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) --keep;
    }
    return "..." + text.substr(at);
}

std::string Megabytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

}  // namespace

std::size_t TerminalColumns(std::FILE* f) {
    struct winsize size {};
    // Falls back to 80 when the stream is not a terminal or reports fewer than 20 columns.
    if (::ioctl(::fileno(f), TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
    return 80;
}

std::string DashedHeading(const std::string& text, std::size_t columns) {
    if (text.empty()) return std::string(columns, '-');
    const std::string middle = " " + text + " ";
    const std::size_t width = Width(middle);
    // Example: "Files" on 60 columns gives a middle 7 wide, n = 53, then 26 dashes on the left and
    // 27 on the right.
    const std::size_t n = width < columns ? columns - width : 0;
    return std::string(n / 2, '-') + middle + std::string((n + 1) / 2, '-');
}

std::string ProgressLine(int filesDone, uint64_t done, uint64_t total, const std::string& current,
                         std::size_t columns) {
    constexpr int kCells = 20;
    const int percent = mw::ProgressPercent(done, total);
    // Integer division rounds down, so 57 percent fills 11 of the 20 cells.
    const int cells = percent * kCells / 100;
    std::string line = "[" + std::string(cells, '#') + std::string(kCells - cells, '.') + "] " +
                       std::to_string(percent) + "%  " + std::to_string(filesDone) +
                       (filesDone == 1 ? " file  " : " files  ") + Megabytes(done) + "/" +
                       Megabytes(total) + " MB";
    // The path is added only if two spaces and at least one column fit; the extra 1 keeps the line
    // one column short of the terminal, so a 60-wide line on 80 columns leaves the path 17
    // columns.
    if (!current.empty() && Width(line) + 2 < columns)
        line += "  " + Tail(current, columns - Width(line) - 2 - 1);
    return line;
}

ConsoleSurface::ConsoleSurface(std::FILE* out, std::FILE* log, std::FILE* bar, PageTexts texts)
    : out_(out),
      log_(log),
      bar_(bar),
      texts_(std::move(texts)),
      barSharesOut_(bar && out && ::isatty(::fileno(out))) {}

void ConsoleSurface::AppendLog(const std::string& text, bool heading) {
    calls_.push_back({text, heading});
    // The page's ok text while a path is current counts one finished file and clears the path, so
    // the bar stops naming it.
    if (text == texts_.ok + "\r\n" && !current_.empty()) {
        ++filesDone_;
        current_.clear();
    }
    // Headings and empty texts become whole dashed lines ended by CRLF, so an empty text gives 60
    // dashes; other texts may carry partial lines.
    if (heading || text.empty()) {
        line_ += DashedHeading(text) + "\r\n";
    } else {
        line_ += text;
    }
    // Complete lines go out at once, so a follower of the output sees each
    // file as it is copied.
    std::size_t start = 0;
    for (std::size_t at; (at = line_.find("\r\n", start)) != std::string::npos; start = at + 2) {
        Emit(line_.substr(start, at - start));
    }
    // Text after the last CRLF stays buffered until more text or Flush completes it.
    line_.erase(0, start);
}

void ConsoleSurface::SetStatusPath(const std::string& text) {
    status_ = text;
    current_ = text;
    DrawBar();
}

void ConsoleSurface::SetProgress(uint64_t done, uint64_t total) {
    done_ = done;
    total_ = total;
    DrawBar();
}

void ConsoleSurface::Emit(const std::string& line) {
    for (std::FILE* to : {out_, log_}) {
        if (!to) continue;
        // The bar shares the terminal with the log: it goes, the line is
        // written, it comes back.
        if (to == out_ && barSharesOut_ && !drawn_.empty()) ClearBar();
        std::fprintf(to, "%s\n", line.c_str());
        std::fflush(to);
    }
    // Draws the bar again once it has been erased, but only when progress has a total.
    if (bar_ && drawn_.empty() && total_ > 0) DrawBar();
}

void ConsoleSurface::DrawBar() {
    if (!bar_ || total_ == 0) return;
    const std::string line =
        ProgressLine(filesDone_, done_, total_, current_, TerminalColumns(bar_));
    // An unchanged line is not rewritten, so repeated progress calls with the same numbers cost no
    // terminal output.
    if (line == drawn_) return;
    // The carriage return goes back to column 0, and ESC [K erases what is left of a longer
    // earlier bar.
    std::fprintf(bar_, "\r%s\x1b[K", line.c_str());
    std::fflush(bar_);
    drawn_ = line;
}

void ConsoleSurface::ClearBar() {
    if (!bar_ || drawn_.empty()) return;
    std::fputs("\r\x1b[K", bar_);
    std::fflush(bar_);
    // Clearing drawn_ is what tells Emit that the bar must be redrawn.
    drawn_.clear();
}

void ConsoleSurface::Flush() {
    if (!line_.empty()) {
        // A trailing text without CRLF is written as a line of its own.
        Emit(line_);
        line_.clear();
    }
}

void ConsoleSurface::Finish() {
    Flush();
    ClearBar();
    // With bar_ null, DrawBar returns at once and Emit no longer redraws, so the destructor's
    // Flush writes only leftover text.
    bar_ = nullptr;
}

}  // namespace mwtool
