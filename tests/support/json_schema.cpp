/*
 * Writes the document to a scratch file, runs the Python checker on it with the named schema, and
 * turns a nonzero exit into readable complaints.
 */
#include "support/json_schema.hpp"

#include "support/test_env.hpp"

namespace mwtest {

std::string JsonSchemaFaults(const std::string& schema, const std::string& document) {
    ScratchDir dir;
    const std::string file = dir / "document.json";
    WriteFile(file, document);
    const RunResult r = RunProgram("python3", {MW_SOURCE_DIR "/tools/check-json.py",
                                               MW_SOURCE_DIR "/tools/schemas/" + schema, file});
    if (r.code == 0) return {};
    // The checker's error output comes before its standard output after the status, so a failure
    // with no text still reports its code.
    return "exit status " + std::to_string(r.code) + ": " + r.err + r.out;
}

}  // namespace mwtest
