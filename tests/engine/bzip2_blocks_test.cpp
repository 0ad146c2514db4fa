// The block-parallel check of a bzip2 stream against the sequential decoder:
// the same Verify result for every stream, good or damaged, with 1, 2 and 8
// workers, and good streams proven by the blocks themselves. The reader that
// decodes a proven stream's blocks again: the sequential output, in order.
#include "engine/bzip2_blocks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/payload_source.hpp"
#include "engine/payload_test_support.hpp"
#include "platform/processors.hpp"
#include "support/env_guard.hpp"

namespace {

using payloadtest::Bzip2;
using payloadtest::ExpectSameVerify;
using payloadtest::Filler;

constexpr uint64_t kBlockMagic = 0x314159265359;

std::string WithBits(std::string s, uint64_t at, uint64_t value, unsigned count) {
    for (unsigned k = 0; k < count; ++k, ++at) {
        const char bit = static_cast<char>(0x80 >> (at % 8));
        if (value >> (count - 1 - k) & 1) {
            s[at / 8] = static_cast<char>(s[at / 8] | bit);
        } else {
            s[at / 8] = static_cast<char>(s[at / 8] & ~bit);
        }
    }
    return s;
}

TEST(FindBlockMagics, AtEveryBitPositionAndNowhereElse) {
    const std::string zeros(64, '\0');
    struct Case {
        std::vector<uint64_t> planted;
        uint64_t to;
        std::vector<uint64_t> found;
    };
    const Case cases[] = {
        {{0}, 512, {0}},
        {{1}, 512, {1}},
        {{2}, 512, {2}},
        {{3}, 512, {3}},
        {{4}, 512, {4}},
        {{5}, 512, {5}},
        {{6}, 512, {6}},
        {{7}, 512, {7}},
        {{13, 100, 203}, 512, {13, 100, 203}},
        {{512 - 48}, 512, {512 - 48}},  // ends with the bytes
        {{300}, 347, {}},               // cut by the end of the range
        {{300}, 348, {300}},
    };
    for (const auto& c : cases) {
        std::string s = zeros;
        for (const uint64_t at : c.planted) s = WithBits(s, at, kBlockMagic, 48);
        EXPECT_EQ(mw::FindBlockMagics(s.data(), s.size(), 0, c.to), c.found) << c.planted[0];
        if (!c.found.empty()) {  // from a bit past the last, none is there
            EXPECT_TRUE(mw::FindBlockMagics(s.data(), s.size(), c.found.back() + 1, c.to).empty());
        }
    }
    // One bit off anywhere in the magic is no magic.
    for (unsigned k = 0; k < 48; ++k) {
        const std::string s = WithBits(zeros, 77, kBlockMagic ^ (uint64_t(1) << k), 48);
        EXPECT_TRUE(mw::FindBlockMagics(s.data(), s.size(), 0, 512).empty()) << k;
    }
}

// Against a scan of every bit position: magics planted anywhere in noise,
// found from and up to any bit.
TEST(FindBlockMagics, TheSameAsTryingEveryBitPosition) {
    std::string s = Filler(2048, 11);
    uint32_t x = 7;
    auto next = [&x](uint64_t below) {
        x = x * 1103515245u + 12345u;
        return uint64_t(x >> 8) % below;
    };
    for (int k = 0; k < 60; ++k) s = WithBits(s, next(s.size() * 8 - 48), kBlockMagic, 48);
    const uint64_t bits = uint64_t(s.size()) * 8;
    ASSERT_GE(mw::FindBlockMagics(s.data(), s.size(), 0, bits).size(), 40u);  // few overlap
    for (int round = 0; round < 200; ++round) {
        uint64_t from = next(bits), to = next(bits + 1);
        if (round % 4 == 0) from = 0;
        if (round % 4 == 1) to = bits;
        if (from > to) std::swap(from, to);
        std::vector<uint64_t> expected;
        for (uint64_t at = from; at + 48 <= to; ++at)
            if (payloadtest::TakeBits(s, at, 48) == kBlockMagic) expected.push_back(at);
        EXPECT_EQ(mw::FindBlockMagics(s.data(), s.size(), from, to), expected)
            << from << " to " << to;
    }
}

// Bytes whose set of values spells `pattern` (48 bits) in the first three
// groups of the used-bytes map that opens every block: so the pattern stands
// 121 bits after each block's start, inside the block.
std::string SpellingInEveryBlock(uint64_t pattern, std::size_t size) {
    std::vector<unsigned char> used;
    for (unsigned group = 0; group < 16; ++group) {
        const unsigned map = group < 3
                                 ? static_cast<unsigned>(pattern >> (32 - 16 * group)) & 0xFFFF
                                 : 0x8000u;  // every group is in use
        for (unsigned j = 0; j < 16; ++j)
            if (map >> (15 - j) & 1) used.push_back(static_cast<unsigned char>(group * 16 + j));
    }
    // No byte twice in a row: runs would add their length bytes to the map.
    std::string s(size, '\0');
    uint32_t x = 12345;
    std::size_t last = 0;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        last = (last + 1 + (x >> 16) % (used.size() - 1)) % used.size();
        c = static_cast<char>(used[last]);
    }
    return s;
}

struct Stream {
    std::string what;
    std::string compressed;
    bool damage = false;  // damaged in every block too
};

std::vector<Stream> GoodStreams() {
    const std::string mixed = Filler(100000, 1) + Filler(100000, 0, true) + Filler(50000, 2);
    return {
        {"one small block", Bzip2("a few words of text, once")},
        {"one block of 900 kB blocks", Bzip2(Filler(300000, 3))},
        {"mixed, 100 kB blocks", Bzip2(mixed, 1), true},
        {"incompressible, 100 kB blocks", Bzip2(Filler(450000, 4), 1)},
        {"repetitive, 200 kB blocks", Bzip2(Filler(1000000, 0, true), 2)},
        {"payload, 100 kB blocks",
         Bzip2(payloadtest::RawPayload({payloadtest::Raw("a", "<InstallPath>", Filler(250000, 5)),
                                        payloadtest::Raw("b", "<InstallPath>", "")}),
               1)},
        {"false block magic in every block", Bzip2(SpellingInEveryBlock(kBlockMagic, 250000), 1),
         true},
        {"false end marker in every block", Bzip2(SpellingInEveryBlock(0x177245385090, 250000), 1)},
    };
}

TEST(CheckBzip2Blocks, GoodStreamsAreProvenByTheirBlocks) {
    for (const auto& s : GoodStreams()) {
        for (unsigned workers : {1u, 2u, 8u}) {
            std::vector<uint64_t> consumed;
            EXPECT_EQ(mw::CheckBzip2Blocks(s.compressed.data(), s.compressed.size(), workers,
                                           [&](uint64_t at) { consumed.push_back(at); }),
                      mw::BlockCheck::Intact)
                << s.what << ", " << workers;
            // Given back in order, up to the end marker.
            EXPECT_TRUE(std::is_sorted(consumed.begin(), consumed.end())) << s.what;
            ASSERT_FALSE(consumed.empty()) << s.what;
            EXPECT_GE(consumed.back() + 11, s.compressed.size()) << s.what;
        }
        EXPECT_EQ(ExpectSameVerify(s.compressed, s.what), "true");
    }
}

// Given a copy function, the check reads the stream only through it (no
// bytes at all are given here): a mapped payload is then read from its file
// and none of it is mapped in. The answers are those of the bytes in place.
TEST(CheckBzip2Blocks, ReadsOnlyThroughTheCopyWhenGivenOne) {
    auto through = [](const std::string& stream, unsigned workers) {
        return mw::CheckBzip2Blocks(nullptr, stream.size(), workers, {},
                                    [&stream](uint64_t offset, std::size_t n, char* to) {
                                        EXPECT_LE(offset, stream.size());
                                        EXPECT_LE(n, stream.size() - offset);
                                        std::memcpy(to, stream.data() + offset, n);
                                    });
    };
    for (const auto& s : GoodStreams()) {
        for (unsigned workers : {1u, 2u, 8u})
            EXPECT_EQ(through(s.compressed, workers), mw::BlockCheck::Intact)
                << s.what << ", " << workers;
        if (!s.damage) continue;
        for (const auto& [what, damaged] : payloadtest::DamagedCopies(s.compressed)) {
            EXPECT_EQ(through(damaged, 2), mw::CheckBzip2Blocks(damaged.data(), damaged.size(), 2))
                << s.what << ", " << what;
        }
    }
}

TEST(CheckBzip2Blocks, PlantedMagicsReallyLieInsideBlocks) {
    // The fixture above is only worth something if the magic is there.
    const std::string s = Bzip2(SpellingInEveryBlock(kBlockMagic, 250000), 1);
    const auto found = mw::FindBlockMagics(s.data(), s.size(), 0, uint64_t(s.size()) * 8);
    ASSERT_GE(found.size(), 6u);
    ASSERT_EQ(found.size() % 2, 0u);
    for (std::size_t i = 0; i < found.size(); i += 2) EXPECT_EQ(found[i + 1] - found[i], 121u);
}

TEST(CheckBzip2Blocks, DamagedStreamsGiveTheSequentialResult) {
    for (const auto& s : GoodStreams()) {
        if (!s.damage) continue;
        for (const auto& [what, damaged] : payloadtest::DamagedCopies(s.compressed)) {
            const std::string outcome = ExpectSameVerify(damaged, s.what + ", " + what);
            EXPECT_NE(outcome, "true") << s.what << ", " << what;
        }
    }
}

TEST(CheckBzip2Blocks, StreamsThatAreNotWholeAreLeftToTheDecoder) {
    const std::string good = Bzip2(Filler(250000, 6), 1);
    std::string level9 = good;
    level9[3] = '9';  // larger blocks allowed: still the same stream
    std::string level0 = good;
    level0[3] = '0';
    const Stream cases[] = {
        {"empty", ""},
        {"header only", "BZh9"},
        {"no blocks", Bzip2("")},
        {"not bzip2", Filler(5000, 7)},
        {"level digit 0", level0},
        {"larger block size announced", level9},
    };
    for (const auto& c : cases) ExpectSameVerify(c.compressed, c.what);
    EXPECT_EQ(ExpectSameVerify(level9, "level 9"), "true");
}

TEST(CheckBzip2Blocks, FuzzCorpusGivesTheSequentialResult) {
    namespace fs = std::filesystem;
    std::size_t compressed = 0;
    for (const auto& entry :
         fs::directory_iterator(fs::path(MW_SOURCE_DIR) / "tests/fuzz/corpus/payload")) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        // Byte 1 bit 2 marks a compressed input; the others are tried as one too.
        if (bytes.size() < 2) continue;
        if (bytes[1] & 4) ++compressed;
        ExpectSameVerify(bytes.substr(2), entry.path().filename().string());
    }
    EXPECT_GT(compressed, 0u);
}

// What the sequential decoder makes of a stream.
std::string Decoded(const std::string& stream) {
    mw::PayloadSource source;
    source.OpenMemory(stream.data(), stream.size());
    std::string out;
    mw::DecodePayload(source, [&](const char* data, std::size_t n) {
        out.append(data, n);
        return n;
    });
    return out;
}

struct Read {
    mw::BlockReader::Status last = mw::BlockReader::Status::Data;
    std::vector<std::string> pieces;
    std::vector<uint64_t> consumed;
    std::string All() const {
        std::string all;
        for (const auto& p : pieces) all += p;
        return all;
    }
};

Read ReadBlocks(const std::string& stream, const mw::BlockMap& map, unsigned workers) {
    Read r;
    mw::BlockReader reader(stream.data(), stream.size(), map, workers,
                           [&](uint64_t at) { r.consumed.push_back(at); });
    for (;;) {
        const char* data = nullptr;
        std::size_t size = 0;
        r.last = reader.Next(data, size);
        if (r.last != mw::BlockReader::Status::Data) return r;
        r.pieces.emplace_back(data, size);
    }
}

// Streams of the check's tests, and one whose blocks give more than a
// worker's buffer (a run of 255 bytes takes 5 in a block).
std::vector<Stream> ReaderStreams() {
    std::vector<Stream> streams = GoodStreams();
    streams.push_back(
        {"blocks of 4 MB output", Bzip2(std::string(9000000, 'z') + Filler(9000, 8), 1)});
    return streams;
}

TEST(BlockReader, HandsOutTheSequentialOutputOfEveryBlockInOrder) {
    for (const auto& s : ReaderStreams()) {
        mw::BlockMap map;
        ASSERT_EQ(mw::CheckBzip2Blocks(s.compressed.data(), s.compressed.size(), 2, {}, {}, &map),
                  mw::BlockCheck::Intact)
            << s.what;
        // The map holds the blocks, not the magics that occur inside them.
        EXPECT_EQ(map.bytes, s.compressed.size());
        EXPECT_EQ(map.level, s.compressed[3]);
        EXPECT_EQ(map.end + 80, payloadtest::EndMarkerBit(s.compressed)) << s.what;
        const auto magics = mw::FindBlockMagics(s.compressed.data(), s.compressed.size(), 0,
                                                uint64_t(s.compressed.size()) * 8);
        if (s.what == "false block magic in every block") {
            ASSERT_EQ(magics.size(), 2 * map.starts.size());
            for (std::size_t i = 0; i < map.starts.size(); ++i)
                EXPECT_EQ(map.starts[i], magics[2 * i]);
        } else {
            EXPECT_EQ(map.starts, magics) << s.what;
        }
        const std::string decoded = Decoded(s.compressed);
        for (unsigned workers : {1u, 2u, 8u}) {
            const Read r = ReadBlocks(s.compressed, map, workers);
            EXPECT_EQ(r.last, mw::BlockReader::Status::End) << s.what << ", " << workers;
            EXPECT_TRUE(r.All() == decoded) << s.what << ", " << workers;
            // Told the end of every block, in order.
            ASSERT_EQ(r.consumed.size(), map.starts.size()) << s.what;
            EXPECT_TRUE(std::is_sorted(r.consumed.begin(), r.consumed.end())) << s.what;
            EXPECT_EQ(r.consumed.back(), map.end / 8) << s.what;
        }
    }
    // A block larger than the buffer comes in parts of 1 MB.
    const Stream large = ReaderStreams().back();
    mw::BlockMap map;
    mw::CheckBzip2Blocks(large.compressed.data(), large.compressed.size(), 1, {}, {}, &map);
    const Read r = ReadBlocks(large.compressed, map, 2);
    ASSERT_GT(r.pieces.size(), map.starts.size());
    EXPECT_EQ(r.pieces[0].size(), std::size_t(1) << 20);
}

// The bytes changed after the check: every block before the change comes
// out whole, nothing of the changed one, then Failed for the sequential
// decoder to decide.
TEST(BlockReader, BytesChangedSinceTheCheckEndInFailedAfterTheBlocksBefore) {
    const std::string good =
        Bzip2(Filler(100000, 1) + Filler(150000, 0, true) + Filler(220000, 2), 1);
    mw::BlockMap map;
    ASSERT_EQ(mw::CheckBzip2Blocks(good.data(), good.size(), 2, {}, {}, &map),
              mw::BlockCheck::Intact);
    ASSERT_GE(map.starts.size(), 4u);
    // Each block fits a buffer: one piece per block.
    const Read whole = ReadBlocks(good, map, 1);
    ASSERT_EQ(whole.pieces.size(), map.starts.size());
    auto flipped = [&](uint64_t bit) {
        std::string s = good;
        s[bit / 8] = static_cast<char>(s[bit / 8] ^ (0x80 >> (bit % 8)));
        return s;
    };
    for (std::size_t k = 0; k < map.starts.size(); ++k) {
        const uint64_t end = k + 1 < map.starts.size() ? map.starts[k + 1] : map.end;
        const std::string changed = flipped((map.starts[k] + end) / 2);
        for (unsigned workers : {1u, 2u, 8u}) {
            const Read r = ReadBlocks(changed, map, workers);
            EXPECT_EQ(r.last, mw::BlockReader::Status::Failed) << k << ", " << workers;
            EXPECT_EQ(r.pieces,
                      std::vector<std::string>(whole.pieces.begin(), whole.pieces.begin() + k))
                << k << ", " << workers;
        }
    }
    // What no block's decoder would see: nothing comes out at all.
    const struct {
        const char* what;
        std::string bytes;
    } before[] = {
        {"a block's CRC", flipped(map.starts[1] + 48 + 3)},
        {"a block's magic", flipped(map.starts[2] + 5)},
        {"the combined CRC", flipped(map.end + 48 + 7)},
        {"the end marker", flipped(map.end + 2)},
        {"the block size", std::string(good).replace(3, 1, "2")},
    };
    for (const auto& c : before) {
        const Read r = ReadBlocks(c.bytes, map, 2);
        EXPECT_EQ(r.last, mw::BlockReader::Status::Failed) << c.what;
        EXPECT_TRUE(r.pieces.empty()) << c.what;
    }
    // Nor from a map of other bytes.
    const std::string other = good + std::string(1, '\0');
    EXPECT_EQ(ReadBlocks(other, map, 2).last, mw::BlockReader::Status::Failed);
}

TEST(VerifyWorkers, ForcedByTheEnvironmentElseOnePerUsableProcessor) {
    mwtest::EnvGuard env;
    env.Set("MW_VERIFY_THREADS", "3");
    EXPECT_EQ(mw::VerifyWorkers(), 3u);
    env.Set("MW_VERIFY_THREADS", "1");
    EXPECT_EQ(mw::VerifyWorkers(), 1u);
    env.Set("MW_VERIFY_THREADS", std::nullopt);
    const unsigned byDefault = mw::VerifyWorkers();
    EXPECT_GE(byDefault, 1u);
    EXPECT_LE(byDefault, mw::platform::UsableProcessors());
    for (const char* bad : {"0", "two", "", "-1", "2x"}) {
        env.Set("MW_VERIFY_THREADS", bad);
        EXPECT_EQ(mw::VerifyWorkers(), byDefault) << bad;
    }
}

}  // namespace
