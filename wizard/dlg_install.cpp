/*
 * Drives the wizard's progress page and its end page. Before the installation, the progress page
 * shows the planned steps as a summary in its log area, with a status line telling how to start
 * and the bar hidden. The other methods write log lines, status text and bar progress, and each
 * one flushes drawing so the page updates between steps of work. CompactPath shortens a path to
 * the status line's width, using a text-width function the caller supplies. The end page shows the
 * completion text only once settings_.installed is set.
 */
#include "wizard/dlg_install.hpp"

#include "app/catalog_ids.hpp"
#include "app/languages.hpp"
#include "app/text_format.hpp"

namespace mw {
namespace {

// The text cut to its longest leading part (whole characters) that fits
// `width` with "..." behind it.
std::string CutEnd(const std::string& text, int width,
                   const std::function<int(const std::string&)>& measure) {
    // Drops characters from the end until the text plus "..." fits; when nothing fits, the result
    // is "..." alone.
    std::string cut = text;
    while (!cut.empty()) {
        if (measure(cut + "...") <= width) return cut + "...";
        // Drops the last byte and any UTF-8 continuation bytes (10xxxxxx) before it, then a lead
        // byte (11xxxxxx) left at the end, so the cut never ends inside a multibyte sequence.
        do cut.pop_back();
        while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80);
        if (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0xC0) cut.pop_back();
    }
    return "...";
}

}  // namespace

std::string CompactPath(const std::string& path, int width,
                        const std::function<int(const std::string&)>& measure) {
    // Shortening tries, in turn: leading folders with "/..." before the last name, then only the
    // root, then the last name itself cut at its end.
    if (measure(path) <= width) return path;
    const std::size_t lastSlash = path.rfind('/');
    if (lastSlash == std::string::npos || lastSlash == 0) return CutEnd(path, width, measure);
    const std::string last = path.substr(lastSlash);  // with its "/"
    // Keep as many leading characters as fit, ending at a folder boundary.
    std::string head = path.substr(0, lastSlash);
    while (true) {
        const std::size_t slash = head.rfind('/');
        if (slash == std::string::npos || slash == 0) break;
        // Drops one trailing folder per pass: "/home/u/docs/report.txt" tries
        // "/home/u/.../report.txt", then "/home/.../report.txt", then stops at the leading "/".
        head.resize(slash);
        const std::string candidate = head + "/..." + last;
        if (measure(candidate) <= width) return candidate;
    }
    // A relative path has no leading "/", so its root form starts with "..." alone.
    const std::string root = path[0] == '/' ? "/..." : "...";
    if (measure(root + last) <= width) return root + last;
    // The last name without its "/", cut by CutEnd, giving for example "report..." when that fits.
    return CutEnd(last.substr(1), width, measure);
}

// ---- CDlgInstall ----

using namespace progress_page;

CDlgInstall::CDlgInstall(InstallSettings& settings, platform::UiToolkit& ui)
    : CWizardPage(dialog_id::Progress, settings, ui) {}

bool CDlgInstall::OnInitDialog() {
    CWizardPage::OnInitDialog();
    dialog_->SetProgress(kProgress, 0);
    dialog_->Show(kProgress, false);
    return true;
}

bool CDlgInstall::DoDataExchange(bool save) {
    // Only when the page is shown (save false) before a successful installation; after one, the
    // log and status stay as the installation left them.
    if (!save && !settings_.installed) {
        WriteSummary();
        // Back and Next after a failed installation: the page is the
        // summary again, without the failure's bar and status.
        dialog_->SetProgress(kProgress, 0);
        dialog_->Show(kProgress, false);
        SetSummaryStatus();
    }
    return true;
}

void CDlgInstall::SetSummaryStatus() {
    dialog_->SetText(kStatus, FormatMessageText(LoadCatalogString(text::ClickToStart),
                                                {LoadCatalogString(text::Install)}));
}

void CDlgInstall::WriteSummary() {
    dialog_->SetText(kLog, "");
    ::mw::WriteSummary(*this, PlanInstallation(settings_));
    dialog_->ScrollToTop(kLog);
}

void CDlgInstall::AppendLog(const std::string& text, bool heading) {
    std::string line = text;
    if (text.empty() || heading) {
        // The width left for dashes: the log area less 2, and less the width of the text with a
        // space on each side.
        int available = dialog_->TextAreaWidth(kLog) - 2;
        std::string middle;
        if (!text.empty()) {
            middle = " " + text + " ";
            available -= dialog_->TextWidth(middle);
        }
        const int dash = dialog_->TextWidth("-");
        // n is how many dashes fit; a zero dash width gives none.
        const int n = dash > 0 ? available / dash : 0;
        line.clear();
        if (text.empty()) {
            if (n > 0) line.assign(static_cast<std::size_t>(n), '-');
        } else {
            // The dashes are split around the text with any extra one on the right: with 105
            // available and dashes 5 wide, n is 21, giving 10 on the left and 11 on the right.
            if (n / 2 > 0) line.assign(static_cast<std::size_t>(n / 2), '-');
            line += middle;
            if ((n + 1) / 2 > 0) line.append(static_cast<std::size_t>((n + 1) / 2), '-');
        }
        // Rules and headings end their own line; plain text is appended as given, with no line
        // break added.
        line += "\r\n";
    }
    dialog_->AppendText(kLog, line);
    ui_.FlushDrawing(false);
}

void CDlgInstall::SetStatus(const std::string& text) {
    dialog_->SetText(kStatus, text);
    FitTexts();
    ui_.FlushDrawing(false);
}

void CDlgInstall::SetStatusPath(const std::string& text) {
    // The path is compacted to the status control's width as measured in the dialog's font, so a
    // long path keeps its start and its file name.
    const int width = dialog_->ControlRect(kStatus).w;
    dialog_->SetText(kStatus, CompactPath(text, width, [this](const std::string& s) {
                         return dialog_->TextWidth(s);
                     }));
    ui_.FlushDrawing(false);
}

void CDlgInstall::ShowProgress() {
    dialog_->SetProgress(kProgress, 0);
    dialog_->Show(kProgress, true);
    ui_.FlushDrawing(true);
}

void CDlgInstall::SetProgress(uint64_t done, uint64_t total) {
    dialog_->SetProgress(kProgress, ProgressPercent(done, total));
    ui_.FlushDrawing(false);
}

void CDlgInstall::PumpEvents() {
    ui_.PumpEvents();
}

void CDlgInstall::SetTexts() {
    SetSummaryStatus();
}

void CDlgInstall::Stretch(int dw, int dh) {
    ApplyStretch(*dialog_, {{kLog, kProgress, kStatus}, {}, {kLog}, {kProgress, kStatus}}, dw, dh);
}

// ---- CDlgEnd ----

CDlgEnd::CDlgEnd(InstallSettings& settings, platform::UiToolkit& ui)
    : CWizardPage(dialog_id::End, settings, ui) {}

bool CDlgEnd::DoDataExchange(bool save) {
    // The completion text appears only after a successful installation; SetTexts blanks it.
    if (!save && settings_.installed)
        dialog_->SetText(end_page::kInfo, LoadCatalogString(text::InstallationComplete));
    return true;
}

void CDlgEnd::SetTexts() {
    dialog_->SetText(end_page::kInfo, "");
    dialog_->SetText(end_page::kStatus, FormatMessageText(LoadCatalogString(text::ClickToExit),
                                                          {LoadCatalogString(text::Exit)}));
}

void CDlgEnd::Stretch(int dw, int dh) {
    ApplyStretch(*dialog_,
                 {{end_page::kInfo, end_page::kStatus}, {}, {end_page::kInfo}, {end_page::kStatus}},
                 dw, dh);
}

}  // namespace mw
