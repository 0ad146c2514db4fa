// What an unattended installation did, read back from what the install
// sequence showed on its surface: the files written, each step with its
// result word, the file being copied when the installation failed, the
// parts of the failure's error code, and what a rollback could not put
// back. `mwtool install` builds its JSON document, its exit status and its
// final line from it, so they say exactly what the page log says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mwtool {

// One AppendLog call of the sequence, as the surface received it.
struct LogCall {
    std::string text;
    bool heading = false;
};

// The page's texts in the interface language (templates keep their %1).
struct PageTexts {
    std::string ok, failed;
    std::string preparing, copying, shortcuts, directX, registry, installData;
    std::string installationFailed;  // "Installation failed (Error Code %1)."
    std::string complete;            // "Installation is complete."
};
// The texts from the catalog, in the language chosen.
PageTexts CatalogPageTexts();

// The steps the report names ("prepare" comes before the files; the others
// are the later steps that show a line).
struct StepResult {
    std::string step;  // prepare, shortcuts, directx, registration, install_log
    std::string text;  // the line's text without its result word
    bool ok = false;
};

// The error code of message 1121, taken apart.
struct FailureCode {
    std::string message;   // the whole text of message 1121
    std::string code;      // what it shows for %1: "6", "1:0000001C", "00000002 (CreateDirectory)"
    std::string category;  // payload, system, generic or windows
    std::optional<uint32_t> value;
    std::string meaning;    // the code's description, when it has one
    std::string operation;  // windows codes: the operation that failed
};

struct InstallReport {
    int filesWritten = 0;
    std::vector<StepResult> steps;
    // The destination being written when the installation failed.
    std::optional<std::string> failingEntry;
    // Items a rollback could not put back: "path <- backup".
    std::vector<std::string> unrestored;

    // A later step (not "prepare") ended with the failure word.
    bool LaterStepFailed() const;
    // The lines of the failed later steps, each with its result word.
    std::vector<std::string> FailedLaterSteps(const PageTexts& texts) const;
};

InstallReport ReadInstallReport(const std::vector<LogCall>& calls, const PageTexts& texts);

// nullopt when `status` is not message 1121.
std::optional<FailureCode> ReadFailureCode(const std::string& status, const PageTexts& texts);

// "a.b.c.d" of a 64-bit file version.
std::string VersionText(uint64_t version);

}  // namespace mwtool
