// The release manifest: the text a maintainer writes to pack a payload, one
// entry a line with three fields separated by tabs (the kind, the destination
// directory as stored, such as "<InstallPath>\Lang", and the source file).
// Reading it checks everything that would otherwise fail only when the
// archive is installed (error 7) and reports every fault at once, each with
// its line and column, so that a release is fixed in one round.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/payload_writer.hpp"

namespace mw {

struct ManifestFault {
    int line = 0;    // 1-based; 0 for the manifest as a whole
    int column = 0;  // 1-based byte column; 0 with line 0
    std::string message;
};

struct ManifestRules {
    // A destination directory without a token names a folder of the
    // machine as it is: refused unless the maintainer says so.
    bool allowAbsolute = false;
    // Whether a source file exists as a regular file (the packer's view of
    // the file system; the path is absolute).
    std::function<bool(const std::string&)> isFile;
};

struct Manifest {
    std::vector<PayloadInput> inputs;   // in the manifest's order
    std::vector<ManifestFault> faults;  // empty: the manifest may be packed
};

// Reads `text`; relative source files count from `baseFolder` (absolute).
// Empty lines and lines starting with '#' are skipped; a CR before the line
// feed is dropped.
Manifest ReadManifest(std::string_view text, const std::string& baseFolder,
                      const ManifestRules& rules);

// "FILE:LINE:COLUMN: message", or "FILE: message" for the manifest as a
// whole.
std::string FormatManifestFault(const std::string& file, const ManifestFault& fault);

}  // namespace mw
