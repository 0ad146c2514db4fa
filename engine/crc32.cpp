#include "engine/crc32.hpp"

#include <array>
#include <filesystem>

#include "platform/file_system.hpp"

namespace mw {
namespace {

// Eight tables: table k gives the CRC of a byte followed by k zero bytes, so
// that eight bytes are folded in with eight looks instead of one after the
// other (the read-back of every written file goes through here).
using Tables = std::array<std::array<uint32_t, 256>, 8>;

const Tables& CrcTables() {
    static const Tables tables = [] {
        Tables t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][n] = c;
        }
        for (uint32_t n = 0; n < 256; ++n)
            for (std::size_t k = 1; k < 8; ++k)
                t[k][n] = t[0][t[k - 1][n] & 0xFFu] ^ (t[k - 1][n] >> 8);
        return t;
    }();
    return tables;
}

uint32_t LoadLittleEndian32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The engine's one file-error type: the error code travels as the failing
// call gave it, category included.
[[noreturn]] void ThrowFileError(const std::string& path, const std::error_code& ec) {
    throw std::filesystem::filesystem_error("FileCrc32", std::filesystem::path(path), ec);
}

}  // namespace

void Crc32::Update(const void* data, std::size_t size) {
    const Tables& t = CrcTables();
    const auto* p = static_cast<const unsigned char*>(data);
    uint32_t c = state_;
    for (; size >= 8; size -= 8, p += 8) {
        const uint32_t low = LoadLittleEndian32(p) ^ c;
        const uint32_t high = LoadLittleEndian32(p + 4);
        c = t[7][low & 0xFFu] ^ t[6][low >> 8 & 0xFFu] ^ t[5][low >> 16 & 0xFFu] ^ t[4][low >> 24] ^
            t[3][high & 0xFFu] ^ t[2][high >> 8 & 0xFFu] ^ t[1][high >> 16 & 0xFFu] ^
            t[0][high >> 24];
    }
    for (; size > 0; --size, ++p) c = t[0][(c ^ *p) & 0xFFu] ^ (c >> 8);
    state_ = c;
}

uint32_t Crc32Of(const void* data, std::size_t size) {
    Crc32 crc;
    crc.Update(data, size);
    return crc.Value();
}

uint32_t FileCrc32(const std::string& path) {
    // The error comes from the failing call itself, never from what an
    // earlier, unrelated call left behind. (The design's retry on a sharing
    // violation has no counterpart here: Linux has no mandatory sharing.)
    std::error_code ec;
    auto file = platform::Files().OpenForRead(path, ec);
    if (ec || !file) ThrowFileError(path, ec ? ec : std::make_error_code(std::errc::io_error));
    Crc32 crc;
    char block[4096];
    for (;;) {
        std::size_t got = 0;
        ec = file->Read(block, sizeof block, got);
        if (ec) ThrowFileError(path, ec);
        if (got == 0) break;
        crc.Update(block, got);
    }
    return crc.Value();
}

}  // namespace mw
