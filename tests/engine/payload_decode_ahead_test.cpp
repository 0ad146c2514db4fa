// The extraction of a payload the check proved, decoded ahead on 2 and 8
// workers, against the sequential decode (1 worker): the same notifications,
// every Progress included, the same files and the same failure, for payloads
// of every shape, answers of the callback, failing writes, damaged streams
// and bytes that change after the check.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/bzip2_blocks.hpp"
#include "engine/payload_extractor.hpp"
#include "engine/payload_source.hpp"
#include "engine/payload_test_support.hpp"
#include "platform/file_system.hpp"
#include "platform/testing/faulty_file_system.hpp"
#include "platform/testing/scoped_for_testing.hpp"
#include "support/env_guard.hpp"
#include "support/test_env.hpp"
#include "support/tree_snapshot.hpp"

namespace {

namespace fs = std::filesystem;
using mw::CompressError;
using mw::notification;
using payloadtest::Bzip2;
using payloadtest::Filler;
using payloadtest::Raw;
using payloadtest::RawEntry;
using payloadtest::RawPayload;

std::size_t BlockCount(const std::string& stream) {
    return mw::FindBlockMagics(stream.data(), stream.size(), 0, uint64_t(stream.size()) * 8).size();
}

struct Options {
    std::map<std::size_t, notification::result> answerAt;  // by notification number
    std::vector<std::string> skip;                         // files below the install folder
    uint64_t failOperation = 0;  // file-system operation that fails with ENOSPC
    // Changes the bytes once Verify has proven them, before the extraction.
    std::function<void(std::string&)> afterVerify;
};

struct Outcome {
    bool ok = false;
    std::vector<std::string> events;  // the install folder spelled <install>
    mwtest::TreeSnapshot tree;
    // Where the source stood when the first entry began: the sequential
    // decoder reads it from its position, the decode ahead through copies,
    // leaving the position at the start until the end.
    std::streamoff position = -2;
};

// The installation's road: Verify and Rewind on Started, then the extraction.
Outcome ExtractWith(unsigned workers, const std::string& stream, const Options& o = {}) {
    mwtest::EnvGuard env;
    env.Set("MW_VERIFY_THREADS", std::to_string(workers));
    mwtest::ScratchDir dir;
    const std::string install = dir / "install";
    std::string bytes = stream;
    mw::PayloadSource source;
    source.OpenMemory(bytes.data(), bytes.size());
    auto real = mw::platform::MakeRealFileSystem();
    mw::platform::FaultyFileSystem faulty(*real);
    const mw::platform::ScopedForTesting files(&mw::platform::SetFilesForTesting, &faulty);
    faulty.FailAt(o.failOperation, ENOSPC);

    payloadtest::Recorder rec;
    rec.answerAt = o.answerAt;
    for (const auto& f : o.skip) rec.answerFor[install + "/" + f] = notification::result::Skip;
    rec.onStarted = [&] {
        if (!source.Verify()) throw std::system_error(CompressError::VerificationFailed);
        if (o.afterVerify) o.afterVerify(bytes);
        source.Rewind();
    };
    Outcome out;
    const mw::ExtractCallback record = rec.Callback();
    out.ok = mw::Extract(source, install, "", "", [&](const notification& n) {
        if (n.index() == 2 && out.position == -2) out.position = source.tellg();
        return record(n);
    });
    for (std::string e : rec.events) {
        for (auto at = e.find(install); at != std::string::npos; at = e.find(install))
            e.replace(at, install.size(), "<install>");
        out.events.push_back(e);
    }
    if (fs::exists(install)) out.tree = mwtest::SnapshotTree(install);
    return out;
}

// Extracts with 1, 2 and 8 workers and expects the same of all; returns the
// three outcomes.
std::vector<Outcome> ExpectSameExtraction(const std::string& what, const std::string& stream,
                                          const Options& o = {}) {
    std::vector<Outcome> out;
    out.reserve(3);
    const Outcome& sequential = out.emplace_back(ExtractWith(1, stream, o));
    for (unsigned workers : {2u, 8u}) {
        const Outcome& ahead = out.emplace_back(ExtractWith(workers, stream, o));
        const std::string trace = what + ", " + std::to_string(workers) + " workers";
        EXPECT_EQ(ahead.ok, sequential.ok) << trace;
        EXPECT_EQ(ahead.events, sequential.events) << trace;
        EXPECT_EQ(mwtest::DiffTrees(sequential.tree, ahead.tree), "") << trace;
    }
    return out;
}

// Payloads of the shapes that matter to the decode ahead: many blocks, blocks
// whose output exceeds a worker's buffer, large blocks, a stream ending on a
// piece boundary, a single block.
struct Payload {
    std::string what;
    std::vector<RawEntry> entries;
    int level;
    std::string raw = {};     // filled once every payload is listed
    std::string stream = {};  // the raw payload compressed at `level`
};

std::vector<Payload> Payloads() {
    std::vector<Payload> out = {
        {"many 100 kB blocks",
         {Raw("a.bin", "<InstallPath>", Filler(150000, 1)), Raw("empty", "<InstallPath>\\E", ""),
          Raw("b.txt", "<InstallPath>\\Sub", Filler(300000, 2, true)),
          Raw("c.bin", "<InstallPath>\\Sub", Filler(170000, 3))},
         1},
        // A run of 255 bytes takes 5 in a block: this block gives 2.5 MB.
        {"a block of 2.5 MB output",
         {Raw("zeros", "<InstallPath>", std::string(2500000, '\0')),
          Raw("after", "<InstallPath>", Filler(80000, 4))},
         1},
        {"900 kB blocks", {Raw("big", "<InstallPath>", Filler(2000000, 5))}, 9},
        {"one block", {Raw("small", "<InstallPath>", "a few words")}, 9},
    };
    // A stream whose end falls on a piece boundary (4096 bytes).
    std::vector<RawEntry> exact = {Raw("x", "<InstallPath>", ""),
                                   Raw("y", "<InstallPath>", Filler(4096 * 60, 6))};
    const std::size_t table = payloadtest::TableOf(exact).size();
    exact[1].content.resize(4096 * 60 - table);
    out.push_back({"ends on a piece boundary", exact, 2});
    for (auto& p : out) {
        p.raw = RawPayload(p.entries);
        p.stream = Bzip2(p.raw, p.level);
    }
    return out;
}

TEST(PayloadDecodeAhead, GoodPayloadsGiveTheSequentialExtraction) {
    for (const auto& p : Payloads()) {
        // Proven by the check, or nothing would be decoded ahead.
        for (unsigned workers : {1u, 2u}) {
            EXPECT_EQ(mw::CheckBzip2Blocks(p.stream.data(), p.stream.size(), workers),
                      mw::BlockCheck::Intact)
                << p.what;
        }
        const std::vector<Outcome> outcomes = ExpectSameExtraction(p.what, p.stream);
        EXPECT_TRUE(outcomes[0].ok) << p.what;
        EXPECT_EQ(outcomes[0].events.back().rfind("Finished", 0), 0u) << p.what;
        if (p.what == "ends on a piece boundary") {
            EXPECT_EQ(p.raw.size() % 4096, 0u);
        }
        // The workers really decoded ahead.
        EXPECT_NE(outcomes[0].position, 0) << p.what;
        EXPECT_EQ(outcomes[1].position, 0) << p.what;
        EXPECT_EQ(outcomes[2].position, 0) << p.what;
    }
}

TEST(PayloadDecodeAhead, AnswersAndFailuresOfTheWriteSideComeInTheSequentialOrder) {
    for (const auto& p : Payloads()) {
        if (p.entries.size() < 2) continue;
        const Outcome clean = ExtractWith(1, p.stream);
        const std::size_t last = clean.events.size() - 1;
        struct Case {
            std::string what;
            Options options;
        };
        std::vector<Case> cases;
        for (std::size_t n : {std::size_t(2), std::size_t(3), last / 2, last - 2}) {
            Options o;
            o.answerAt[n] = notification::result::Abort;
            cases.push_back({"abort at notification " + std::to_string(n), o});
        }
        Options skip;
        for (std::size_t i = 0; i < p.entries.size(); i += 2)
            skip.skip.push_back(fs::path(p.entries[i].source).filename().string());
        cases.push_back({"every other entry skipped", skip});
        for (uint64_t n : {1, 5, 9, 40}) {
            Options o;
            o.failOperation = n;
            cases.push_back({"file-system operation " + std::to_string(n) + " fails", o});
        }
        for (const auto& c : cases)
            ExpectSameExtraction(p.what + ", " + c.what, p.stream, c.options);
    }
}

TEST(PayloadDecodeAhead, TablesThatDoNotMatchTheDataGiveTheSequentialFailure) {
    const Payload p = Payloads()[0];
    std::vector<RawEntry> lyingCrc = p.entries;
    lyingCrc[2].crc = 12345;
    const struct {
        const char* what;
        std::string raw;
        CompressError error;
    } cases[] = {
        {"a CRC-32 that lies", RawPayload(lyingCrc), CompressError::InvalidChecksum},
        {"one byte more than the table", p.raw + "x", CompressError::UnexpectedError},
        {"one byte less than the table", p.raw.substr(0, p.raw.size() - 1),
         CompressError::UnexpectedError},
    };
    for (const auto& c : cases) {
        const Outcome sequential = ExpectSameExtraction(c.what, Bzip2(c.raw, p.level))[0];
        EXPECT_FALSE(sequential.ok) << c.what;
        EXPECT_EQ(sequential.events.back().rfind(
                      "Failed compress:" + std::to_string(static_cast<int>(c.error)), 0),
                  0u)
            << c.what << ": " << sequential.events.back();
    }
}

// Damaged before the check: Verify says so, with every worker count alike,
// and nothing is written. Among them a truncated stream and a second stream
// behind the first.
TEST(PayloadDecodeAhead, DamagedStreamsGiveTheSequentialAnswer) {
    const Payload p = Payloads()[0];
    for (const auto& [what, damaged] : payloadtest::DamagedCopies(p.stream)) {
        const Outcome sequential = ExpectSameExtraction(what, damaged)[0];
        EXPECT_FALSE(sequential.ok) << what;
        EXPECT_TRUE(sequential.tree.empty()) << what;
    }
}

// Damaged after the check proved the stream (the bytes of a source can
// change under it): the decode ahead finds out and the sequential decoder
// takes over, so the files and failure are those of the damaged bytes.
TEST(PayloadDecodeAhead, BytesChangedAfterTheCheckGiveTheSequentialAnswer) {
    for (const auto& p : Payloads()) {
        if (BlockCount(p.stream) < 2) continue;
        const uint64_t bits = uint64_t(p.stream.size()) * 8;
        const std::vector<uint64_t> blocks =
            mw::FindBlockMagics(p.stream.data(), p.stream.size(), 0, bits);
        auto flip = [](uint64_t bit) {
            return [bit](std::string& s) { s[bit / 8] ^= static_cast<char>(0x80 >> (bit % 8)); };
        };
        struct Case {
            std::string what;
            std::function<void(std::string&)> change;
            bool fails = true;  // for the sequential decoder
        };
        std::vector<Case> cases;
        // The first block, the one decoded ahead of the writer's, the last.
        for (const std::size_t i : std::set<std::size_t>{0, 1, blocks.size() - 1}) {
            const uint64_t end = i + 1 < blocks.size() ? blocks[i + 1] : bits - 80;
            const std::string n = std::to_string(i);
            cases.push_back({"bit flipped in block " + n, flip((blocks[i] + end) / 2)});
            cases.push_back({"bit flipped in the CRC of block " + n, flip(blocks[i] + 50)});
            cases.push_back({"cut at block " + n, [at = blocks[i] / 8](std::string& s) {
                                 std::fill(s.begin() + static_cast<std::ptrdiff_t>(at), s.end(),
                                           '\0');
                             }});
        }
        cases.push_back({"bit flipped in the combined CRC", flip(bits - 20)});
        // Larger blocks allowed: the same stream to the sequential decoder.
        cases.push_back({"block size raised", [](std::string& s) { s[3] = '9'; }, false});
        const std::string swapped =
            payloadtest::JoinBits(p.stream, {{0, blocks[0]},
                                             {blocks[1], payloadtest::EndMarkerBit(p.stream) - 80},
                                             {blocks[0], blocks[1]},
                                             {payloadtest::EndMarkerBit(p.stream) - 80, bits}});
        if (swapped.size() == p.stream.size())
            cases.push_back(
                {"first block moved to the end", [swapped](std::string& s) { s = swapped; }});
        for (const auto& c : cases) {
            Options o;
            o.afterVerify = c.change;
            const Outcome sequential = ExpectSameExtraction(p.what + ", " + c.what, p.stream, o)[0];
            EXPECT_EQ(sequential.ok, !c.fails) << p.what << ", " << c.what;
        }
    }
}

// Below the extraction: DecodePayload hands out the same pieces, takes the
// same count of compressed bytes and leaves the source as the sequential
// decode does.
TEST(PayloadDecodeAhead, DecodePayloadHandsOutTheSequentialPieces) {
    struct Result {
        std::vector<std::size_t> pieces;
        std::string bytes;
        uint64_t read = 0;
        bool eof = false, fail = false;
        bool operator==(const Result&) const = default;
    };
    auto decode = [](const std::string& stream, unsigned workers) {
        mwtest::EnvGuard env;
        env.Set("MW_VERIFY_THREADS", std::to_string(workers));
        mw::PayloadSource source;
        source.OpenMemory(stream.data(), stream.size());
        EXPECT_TRUE(source.Verify());
        source.Rewind();
        EXPECT_EQ(source.ProvenBlocks() != nullptr, workers > 1);
        Result r;
        r.read = mw::DecodePayload(source, [&](const char* data, std::size_t n) {
            // Takes at most 1000 bytes at a time: the rest is offered again.
            const std::size_t k = std::min<std::size_t>(n, 1000);
            r.pieces.push_back(n);
            r.bytes.append(data, k);
            return k;
        });
        r.eof = source.eof();
        r.fail = source.fail();
        return r;
    };
    for (const auto& p : Payloads()) {
        const Result sequential = decode(p.stream, 1);
        EXPECT_EQ(sequential.bytes, p.raw) << p.what;
        EXPECT_EQ(sequential.read, p.stream.size()) << p.what;
        for (unsigned workers : {2u, 8u})
            EXPECT_TRUE(decode(p.stream, workers) == sequential) << p.what << ", " << workers;
    }
}

}  // namespace
