// Builds payload archives: the table and the files' contents, compressed as
// one bzip2 stream. Used by the build tool and by tests.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/payload_extractor.hpp"

namespace mw {

struct PayloadInput {
    int32_t kind = 0;
    std::string directory;  // destination directory as stored, e.g. "<InstallPath>\Lang"
    std::string source;     // source path as stored; its last element names the file
    std::string file;       // where the content is read from (absolute)
};

// The table for `entries` (their `destination` holding the destination
// directory), in the archive's layout. Throws std::invalid_argument when a
// text is not valid UTF-8 or does not fit its length field.
std::string EncodePayloadTable(const std::vector<PayloadEntry>& entries);

// Reads every input twice through platform::Files() (size and CRC-32 first,
// then the content) and writes the compressed archive to `out` (bzip2, block
// size 9). A file that cannot be read, or that changed between the two
// readings, fails with a file-system error naming it; a file name that is
// empty, "." or ".." fails with std::invalid_argument. Returns the archive's
// table, sizes and CRC-32s included.
// `progress`, when set, hears after each piece given to the compressor how
// many inputs are packed whole (the next one is being packed) and how many
// bytes of the archive's decompressed content (table and files) are in, of
// its total; a last call tells that all of them are.
using PackProgress = std::function<void(std::size_t packed, uint64_t done, uint64_t total)>;
PayloadArchive WritePayload(const std::vector<PayloadInput>& inputs, std::ostream& out,
                            const PackProgress& progress = {});

}  // namespace mw
