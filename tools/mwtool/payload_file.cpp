/*
 * Opens a payload, either an installer's resource or a file of its own, and reads its decoded
 * stream only as far as a question needs. ReadPayloadTable and CarriedProgramVersion each rewind
 * the source and run DecodePayload with a sink that gathers bytes and throws the local Enough
 * marker to stop early. The table comes first and states its own size in its first 8 bytes. The
 * entries' contents follow it back to back in table order, which is how the program's place in the
 * stream is found.
 */
#include "payload_file.hpp"

#include <algorithm>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "app/version_info.hpp"
#include "platform/memstream.hpp"

namespace mwtool {
namespace {

// Ends the decoding once the sink has what it wanted.
struct Enough {};

// Reads the first 8 bytes as a little-endian value, with the highest byte shifted in first: 28 00
// 00 00 00 00 00 00 gives 0x28, which is 40. The caller must supply at least 8 bytes.
uint64_t LoadLE64(const std::string& bytes) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    return v;
}

// Takes the decoded bytes [begin, end) of the stream into `to`; the sink
// answers for each piece how much it takes.
class Window {
public:
    Window(uint64_t begin, uint64_t end, std::string& to) : begin_(begin), end_(end), to_(to) {}
    // Offers the piece at `at`; true once the window is full.
    bool Take(uint64_t at, const char* data, std::size_t n) {
        // Clips the piece [at, at+n) to the window. With a window of [164, 214) and a 32-byte
        // piece at 150, from is 164 and until is 182, so 18 bytes are appended, starting at data +
        // 14.
        const uint64_t from = std::max(at, begin_), until = std::min(at + n, end_);
        if (from < until) to_.append(data + (from - at), static_cast<std::size_t>(until - from));
        return at + n >= end_;
    }

private:
    uint64_t begin_, end_;
    std::string& to_;
};

}  // namespace

void OpenPayloadFile(const std::string& path, PayloadFile& file) {
    file.path = path;
    std::error_code ec;
    // When no bundle comes back, the path is tried as a plain payload file below, and ec is not
    // reported.
    file.bundle = mw::platform::OpenResources(path, ec);
    if (file.bundle) {
        if (file.bundle->Find(mw::kPayloadResourceType, mw::kPayloadResourceName).empty())
            throw std::runtime_error(path +
                                     ": the installer carries no payload (resource 260/134)");
        file.installer = true;
        file.source.Open(file.bundle.get());
        return;
    }
    if (const std::error_code open = file.source.OpenFile(path))
        throw std::runtime_error(path + ": cannot open: " + open.message());
}

mw::PayloadArchive ReadPayloadTable(mw::PayloadSource& source) {
    source.Rewind();
    std::string table;
    uint64_t tableSize = 0;
    uint64_t at = 0;
    try {
        mw::DecodePayload(source, [&](const char* data, std::size_t n) -> std::size_t {
            // Until the 8-byte size is in, only 8 bytes are asked for. After that, tableSize bytes
            // are asked for in all, with the size field counted in them.
            const uint64_t want = table.size() < 8 ? 8 : tableSize;
            const auto take = static_cast<std::size_t>(std::min<uint64_t>(n, want - table.size()));
            table.append(data, take);
            at += take;
            if (table.size() == 8) {
                tableSize = LoadLE64(table);
                // The size is checked as soon as it is known, so a corrupt size fails before more
                // of the table is gathered.
                if (tableSize < mw::kPayloadTableHeaderSize || tableSize > mw::kPayloadMaxTableSize)
                    throw std::system_error(mw::CompressError::UnexpectedError,
                                            "table size out of range");
            }
            // The header-size guard stops the very start, where both sizes are still 0, from
            // ending the read.
            if (table.size() >= mw::kPayloadTableHeaderSize && table.size() == tableSize)
                throw Enough{};
            return take;
        });
        // This is reached only if the decoder finishes without the sink ever throwing Enough.
        throw std::system_error(mw::CompressError::UnexpectedError, "stream ends inside the table");
    } catch (const Enough&) {
    }
    mw::imemstream in(table.data(), table.size());
    return mw::ParsePayloadTable(in, tableSize);
}

std::optional<uint64_t> CarriedProgramVersion(mw::PayloadSource& source) {
    const mw::PayloadArchive archive = ReadPayloadTable(source);
    // The contents follow the table back to back.
    uint64_t offset = archive.tableSize, begin = 0, size = 0;
    bool found = false;
    // Each program entry overwrites begin and size, so the last one wins. Offset advances by every
    // entry's size: a 64-byte table and entries of 100 and 50 bytes put the second entry at [164,
    // 214).
    for (const mw::PayloadEntry& e : archive.entries) {
        if (e.kind == mw::PayloadKind::Program) {
            begin = offset;
            size = e.size;
            found = true;
        }
        offset += e.size;
    }
    if (!found || size == 0) return std::nullopt;
    std::string program;
    program.reserve(static_cast<std::size_t>(size));
    Window window(begin, begin + size, program);
    source.Rewind();
    uint64_t at = 0;
    try {
        mw::DecodePayload(source, [&](const char* data, std::size_t n) -> std::size_t {
            const bool full = window.Take(at, data, n);
            at += n;
            if (full) throw Enough{};
            return n;
        });
    } catch (const Enough&) {
    }
    // A result shorter than the entry's size means the stream ended before the program was
    // complete.
    if (program.size() != size) return std::nullopt;
    const auto image = std::as_bytes(std::span(program.data(), program.size()));
    mw::platform::BundleLocation where;
    if (mw::platform::LocateBundle(image, where)) return std::nullopt;
    std::error_code ec;
    const auto bundle = mw::platform::ParseBundle(where.bundle, ec);
    if (!bundle) return std::nullopt;
    const auto block = bundle->Find(16, 1);
    if (block.empty()) return std::nullopt;
    const mw::VersionInfo info(std::vector<std::byte>(block.begin(), block.end()));
    if (!info.Fixed()) return std::nullopt;
    return info.Version();
}

}  // namespace mwtool
