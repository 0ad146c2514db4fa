/*
 * Tests of the CRC-32 code: `Crc32Of` is checked against published values and against a bit-by-bit
 * reference at every short length and alignment, and the incremental `Crc32` (`Update` then
 * `Value`) must equal the one-shot result wherever the data is split. `FileCrc32` must match
 * `Crc32Of` over the same bytes, and it must report failures as `filesystem_error` carrying the
 * path and the errno of the call that failed.
 */
#include "engine/crc32.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_system.hpp"
#include "platform/testing/faulty_file_system.hpp"
#include "platform/testing/scoped_for_testing.hpp"
#include "support/test_env.hpp"

namespace {

struct CrcCase {
    std::string data;
    uint32_t crc;
};

TEST(Crc32, KnownValues) {
    // Reference values of the IEEE 802.3 / zlib CRC-32.
    const CrcCase cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(1, '\0'), 0xD202EF8Du},
        {std::string(4, '\xff'), 0xFFFFFFFFu},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mw::Crc32Of(c.data.data(), c.data.size()), c.crc) << c.data;
}

TEST(Crc32, PiecewiseEqualsWhole) {
    std::string data;
    // Byte i keeps the low 8 bits of (i*7919)>>3; for example, i=1 gives 989, stored as 0xDD.
    for (int i = 0; i < 10000; ++i) data += static_cast<char>(i * 7919 >> 3);
    const uint32_t whole = mw::Crc32Of(data.data(), data.size());
    // Splits of 0 and 9999 leave an empty first piece or a one-byte last one; the others fall on
    // either side of 4096.
    for (std::size_t split : {0ul, 1ul, 4095ul, 4096ul, 4097ul, 9999ul}) {
        mw::Crc32 crc;
        crc.Update(data.data(), split);
        crc.Update(data.data() + split, data.size() - split);
        EXPECT_EQ(crc.Value(), whole) << split;
    }
}

// Against the CRC worked out bit by bit: every length up to 40 from every
// alignment, so that whole words and the bytes around them are all taken.
TEST(Crc32, SameAsBitByBitAtEveryLengthAndAlignment) {
    // Reference CRC: start at all ones, shift one bit at a time with the reflected polynomial
    // 0xEDB88320, and invert at the end.
    auto bitwise = [](const char* p, std::size_t n) {
        uint32_t c = 0xFFFFFFFFu;
        for (std::size_t i = 0; i < n; ++i) {
            c ^= static_cast<unsigned char>(p[i]);
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        return ~c;
    };
    std::string data(48, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 151 + 89);
    // Offsets 0 to 7 and lengths up to 40 reach at most byte 47, so every read stays inside the
    // 48-byte buffer.
    for (std::size_t offset = 0; offset < 8; ++offset)
        for (std::size_t n = 0; n <= 40; ++n)
            EXPECT_EQ(mw::Crc32Of(data.data() + offset, n), bitwise(data.data() + offset, n))
                << offset << ", " << n;
}

TEST(FileCrc32, MatchesContentAcrossBlockBoundaries) {
    mwtest::ScratchDir dir;
    for (std::size_t size : {0ul, 1ul, 4095ul, 4096ul, 4097ul, 3 * 4096ul + 17}) {
        std::string content(size, '\0');
        // The content depends on the size, so no two files hold the same bytes.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 31 + size);
        const std::string path = dir / ("f" + std::to_string(size));
        mwtest::WriteFile(path, content);
        EXPECT_EQ(mw::FileCrc32(path), mw::Crc32Of(content.data(), content.size())) << size;
    }
}

TEST(FileCrc32, MissingFileNamesFileAndCarriesSystemError) {
    mwtest::ScratchDir dir;
    const std::string path = dir / "missing";
    try {
        mw::FileCrc32(path);
        FAIL() << "no error";
    } catch (const std::filesystem::filesystem_error& e) {
        EXPECT_EQ(e.path1().string(), path);
        EXPECT_EQ(e.code(), std::error_code(ENOENT, std::system_category()));
    }
}

TEST(FileCrc32, ReadFailureCarriesThatCallsError) {
    mwtest::ScratchDir dir;
    const std::string path = dir / "f";
    mwtest::WriteFile(path, std::string(10000, 'x'));
    auto real = mw::platform::MakeRealFileSystem();
    mw::platform::FaultyFileSystem faulty(*real);
    const mw::platform::ScopedForTesting files(&mw::platform::SetFilesForTesting, &faulty);
    // The third call, which is the second read, fails with EIO, so the error comes partway through
    // the file.
    faulty.FailAt(3, EIO);  // open, first read, second read
    // This stale errno must not leak into the exception; the code has to come from the read that
    // failed.
    errno = EACCES;         // left over from something unrelated
    try {
        mw::FileCrc32(path);
        ADD_FAILURE() << "no error";
    } catch (const std::filesystem::filesystem_error& e) {
        EXPECT_EQ(e.path1().string(), path);
        EXPECT_EQ(e.code(), std::error_code(EIO, std::system_category()));
        EXPECT_EQ(faulty.LastFailed(), "Read");
    }
}

}  // namespace
