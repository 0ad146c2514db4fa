// The check of a whole bzip2 stream spread over several threads. A stream is
// a header, blocks that each carry the CRC of their own data, and an end
// marker with the CRC of all blocks combined; every block decodes without
// the others. The blocks are found by their 48-bit magic, at any bit
// position, decoded each as a stream of one block on a pool of workers, and
// their CRCs combined in order against the end marker, which must end
// exactly where the bytes end.
//
// The check only ever proves a stream intact. A magic can occur by chance in
// compressed data: a piece that does not decode as a block is joined to its
// neighbour, and whatever still does not add up leaves the answer to the
// sequential decoder, so a stream it would reject is never called intact.
//
// A stream the check proved intact can then be decoded again block by block
// on the same workers, ahead of the one who reads the output in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace mw {

enum class BlockCheck {
    Intact,     // every block decoded, every CRC and the end agree
    Undecided,  // the sequential decoder must decide
};

// Told, in order, that the bytes before `offset` will not be read again.
using ConsumedBytes = std::function<void(uint64_t offset)>;
// Copies `size` bytes from `offset` of the stream into `to`; called from any
// of the check's threads at once. Given one, the check reads the stream only
// through it, never at `data`: a mapped source can read its file instead, so
// that none of the stream is mapped in while the pieces are in flight.
using CopyBytes = std::function<void(uint64_t offset, std::size_t size, char* to)>;

// Where the blocks of a stream proven intact lie: enough to decode each of
// them again on its own, without searching. Eight bytes per block of up to
// 900 kB.
struct BlockMap {
    std::size_t bytes = 0;         // size of the stream
    char level = 0;                // the block size digit of its header
    std::vector<uint64_t> starts;  // bit position of every block's magic, in order
    uint64_t end = 0;              // bit position of the end marker
};

// Checks the stream that fills [data, data + size) exactly, on `workers`
// threads (at least 1; with 1 the blocks are decoded one after the other on
// the caller's thread). Never throws for what the bytes hold. When the
// stream is intact and `map` is given, the map of its blocks is left there.
BlockCheck CheckBzip2Blocks(const char* data, std::size_t size, unsigned workers,
                            const ConsumedBytes& consumed = {}, const CopyBytes& copy = {},
                            BlockMap* map = nullptr);

// Decodes the blocks of a stream that the check proved intact again, on
// `workers` threads ahead of the caller, who takes the output in stream
// order. Each worker decodes one block at a time into a buffer of its own and
// holds it until the caller takes it, reading its next block meanwhile up to
// that block's output; a block that gives more than a buffer holds waits,
// half done, for its turn. Memory: per worker a decoder and a buffer, one
// more buffer for the caller; nothing grows with the stream.
//
// Every block must decode exactly over its bits, as in the check, and the
// combined CRC must agree again at the end; anything else (the bytes changed,
// no memory, no thread) ends the reading with Failed, after which the
// sequential decoder must decide. Output handed out before that is the
// stream's own: a block is handed out only once its CRC has agreed.
class BlockReader {
public:
    enum class Status {
        Data,    // [data, data + size) is the next output, until the next call
        End,     // every block is out and the stream's end agrees
        Failed,  // the sequential decoder must decide from here
    };

    // The bytes must be those the map was made from, read as the check read
    // them (through `copy` when one is given). `consumed` is told, from
    // Next(), the end of every block handed out whole.
    BlockReader(const char* data, std::size_t size, const BlockMap& map, unsigned workers,
                const ConsumedBytes& consumed = {}, const CopyBytes& copy = {});
    ~BlockReader();
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    Status Next(const char*& data, std::size_t& size);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// Bit positions of every block magic in [fromBit, toBit) of the bytes, in
// order; a magic must lie wholly before toBit.
std::vector<uint64_t> FindBlockMagics(const char* data, std::size_t size, uint64_t fromBit,
                                      uint64_t toBit);

// The workers the check uses by default: one per usable processor, capped by
// the memory a worker needs (a decoder of the largest block size) against the
// memory the machine has free; MW_VERIFY_THREADS=N (N >= 1) overrides.
unsigned VerifyWorkers();

}  // namespace mw
