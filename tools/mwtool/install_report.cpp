/*
 * Turns what an unattended installation showed back into structured results. ReadInstallReport
 * walks the LogCall sequence once. It holds the latest plain line as pending until an ok or failed
 * word arrives, then files that line as a named step or as a copied file. Rollback lines ending in
 * two spaces and the failed word go to unrestored instead. ReadFailureCode splits the %1 of the
 * failure message into a category, a number and a library description. Matching is by exact
 * equality with the PageTexts strings, so only lines equal to those texts are recognised.
 */
#include "install_report.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app/catalog_ids.hpp"
#include "app/languages.hpp"
#include "engine/compress_error.hpp"

namespace mwtool {
namespace {

// Result words arrive with a CRLF appended, so the ok and failed words are matched only together
// with it.
const std::string kLineEnd = "\r\n";

// %1 of `text` when it has the template's form.
std::optional<std::string> Argument(const std::string& text, const std::string& pattern) {
    // Splits the template at its first %1 and checks the text for the prefix and suffix around it.
    // Pattern "Copying %1" with text "Copying \"a.dll\"" gives "\"a.dll\"". The size test stops a
    // prefix and suffix from overlapping in a short text. A template without %1 gives nullopt.
    const std::size_t at = pattern.find("%1");
    if (at == std::string::npos) return std::nullopt;
    const std::string before = pattern.substr(0, at), after = pattern.substr(at + 2);
    if (text.size() < before.size() + after.size() || !text.starts_with(before) ||
        !text.ends_with(after))
        return std::nullopt;
    return text.substr(before.size(), text.size() - before.size() - after.size());
}

std::string Unquoted(const std::string& path) {
    // Removes one pair of double quotes, and only when both ends have one; a single quote
    // character (size 1) is kept as it is.
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
        return path.substr(1, path.size() - 2);
    return path;
}

std::optional<uint32_t> Hex(const std::string& digits) {
    // Takes exactly eight characters, each of which strtoul must consume in base 16. "0000001C"
    // gives 28, while "0000001G" stops at G and gives nullopt.
    if (digits.size() != 8) return std::nullopt;
    char* end = nullptr;
    const unsigned long v = std::strtoul(digits.c_str(), &end, 16);
    if (!end || *end) return std::nullopt;
    return static_cast<uint32_t>(v);
}

}  // namespace

PageTexts CatalogPageTexts() {
    PageTexts t;
    t.ok = mw::LoadCatalogString(mw::text::StepOk);
    t.failed = mw::LoadCatalogString(mw::text::StepFailed);
    t.preparing = mw::LoadCatalogString(mw::text::Preparing);
    t.copying = mw::LoadCatalogString(mw::text::CopyingFile);
    t.shortcuts = mw::LoadCatalogString(mw::text::CreatingShortcuts);
    t.registry = mw::LoadCatalogString(mw::text::WritingRegistryData);
    t.installData = mw::LoadCatalogString(mw::text::WritingInstallationData);
    t.complete = mw::LoadCatalogString(mw::text::InstallationComplete);
    t.installationFailed = mw::LoadCatalogString(mw::text::InstallationFailed);
    t.directX = mw::LoadCatalogString(mw::text::DirectXUpdate);
    return t;
}

// Any step other than "prepare" whose ok is false counts; an empty steps list gives false.
bool InstallReport::LaterStepFailed() const {
    for (const StepResult& s : steps)
        if (s.step != "prepare" && !s.ok) return true;
    return false;
}

std::vector<std::string> InstallReport::FailedLaterSteps(const PageTexts& texts) const {
    std::vector<std::string> lines;
    for (const StepResult& s : steps)
        if (s.step != "prepare" && !s.ok) lines.push_back(s.text + texts.failed);
    return lines;
}

InstallReport ReadInstallReport(const std::vector<LogCall>& calls, const PageTexts& texts) {
    InstallReport report;
    // The result words only match whole log calls that end in CRLF.
    const std::string okWord = texts.ok + kLineEnd, failedWord = texts.failed + kLineEnd;
    // A rollback item that could not be put back ends in two spaces and the failed word; together
    // with " <- " this tells it apart from a step line.
    const std::string unrestoredEnd = "  " + failedWord;
    // The line waiting for its result word.
    std::optional<std::string> pending;
    // Gives a step name only on exact equality with a catalog text; copy lines and anything else
    // give an empty name.
    auto stepOf = [&](const std::string& text) -> std::string {
        if (text == texts.preparing) return "prepare";
        if (text == texts.shortcuts) return "shortcuts";
        if (text == texts.directX) return "directx";
        if (text == texts.registry) return "registration";
        if (text == texts.installData) return "install_log";
        return {};
    };
    for (const LogCall& call : calls) {
        // A heading or an empty call breaks the pairing, so a result word after it is never
        // attached to a line shown before it.
        if (call.heading || call.text.empty()) {
            pending.reset();
            continue;
        }
        const bool ok = call.text == okWord, failed = call.text == failedWord;
        if (!ok && !failed) {
            // Checked before pending is set, so an unrestored line never waits for a result word.
            // The stored text drops the two spaces and the failed word: "a <- b" followed by the
            // two spaces, the failed word and CRLF gives "a <- b".
            if (call.text.ends_with(unrestoredEnd) && call.text.find(" <- ") != std::string::npos) {
                report.unrestored.push_back(
                    call.text.substr(0, call.text.size() - unrestoredEnd.size()));
                continue;
            }
            // A later plain line replaces an earlier one that got no result word.
            pending = call.text;
            continue;
        }
        // A result word with no line before it is ignored.
        if (!pending) continue;
        if (const std::string step = stepOf(*pending); !step.empty()) {
            report.steps.push_back({step, *pending, ok});
        } else if (const auto file = Argument(*pending, texts.copying)) {
            // Each ok copy line counts one file; a failed one records its unquoted destination,
            // and the last one seen wins.
            if (ok)
                ++report.filesWritten;
            else
                report.failingEntry = Unquoted(*file);
        }
        // Each line takes at most one result word.
        pending.reset();
    }
    // A file whose line never got its word was being written when it stopped.
    if (pending) {
        // Only a copy line counts here; an unfinished step line is dropped.
        if (const auto file = Argument(*pending, texts.copying))
            report.failingEntry = Unquoted(*file);
    }
    return report;
}

// Tells three forms of %1 apart by their shape. The first is "1:" or "2:" plus eight hex digits.
// The second is eight hex digits, a space and a parenthesised operation. Anything else is read as
// a decimal payload error number.
std::optional<FailureCode> ReadFailureCode(const std::string& status, const PageTexts& texts) {
    const std::optional<std::string> code = Argument(status, texts.installationFailed);
    if (!code) return std::nullopt;
    FailureCode f;
    f.message = status;
    f.code = *code;
    // "1:0000001C" is system category code 28, described by std::system_category; a "2:" prefix
    // selects the generic (errno) category instead.
    if (code->size() == 10 && (code->starts_with("1:") || code->starts_with("2:"))) {
        const bool system = (*code)[0] == '1';
        f.category = system ? "system" : "generic";
        f.value = Hex(code->substr(2));
        if (f.value) {
            // The meaning is filled only when the hex digits parsed.
            const int v = static_cast<int>(*f.value);
            f.meaning = (system ? std::system_category() : std::generic_category()).message(v);
        }
    } else if (code->size() > 11 && (*code)[8] == ' ' && (*code)[9] == '(' && code->back() == ')') {
        // The work folder could not be made: a Windows code and the
        // operation that failed.
        f.category = "windows";
        // "00000002 (CreateDirectory)" gives value 2 from the first eight characters, and the
        // operation runs from index 10 up to the closing parenthesis.
        f.value = Hex(code->substr(0, 8));
        f.operation = code->substr(10, code->size() - 11);
    } else {
        // The whole code must be a decimal number: "6" gives value 6, described through the
        // CompressError category. A non-number keeps only the category and the text.
        f.category = "payload";
        char* end = nullptr;
        const unsigned long v = std::strtoul(code->c_str(), &end, 10);
        if (!code->empty() && end && !*end) {
            f.value = static_cast<uint32_t>(v);
            f.meaning = mw::make_error_code(static_cast<mw::CompressError>(v)).message();
        }
    }
    return f;
}

std::string VersionText(uint64_t version) {
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(version >> 48),
                  unsigned((version >> 32) & 0xFFFF), unsigned((version >> 16) & 0xFFFF),
                  unsigned(version & 0xFFFF));
    return text;
}

}  // namespace mwtool
