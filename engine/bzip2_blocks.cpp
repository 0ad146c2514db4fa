#include "engine/bzip2_blocks.hpp"

#include <bzlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/processors.hpp"

namespace mw {

namespace {

constexpr uint64_t kBlockMagic = 0x314159265359;
constexpr uint64_t kEndMagic = 0x177245385090;
constexpr uint64_t kHeaderBits = 32;  // "BZh" and the block size digit
constexpr uint64_t kEndBits = 48 + 32;
// Magic, CRC, randomised flag, origin pointer, the first used-bytes map: a
// piece shorter than this holds no block.
constexpr uint64_t kShortestBlockBits = 48 + 32 + 1 + 24 + 16;
// Pieces a failed one may be joined with before the sequential decoder is
// asked; more than one chance magic inside one block is beyond belief.
constexpr int kMaxJoins = 4;
constexpr std::size_t kChunk = 64 * 1024;
// Bits scanned for magics at a time, ahead of the blocks being decoded.
constexpr uint64_t kScanBits = uint64_t(256) * 1024 * 8;

// The stream's bytes, read only through copies: from a mapped file the copy
// comes from the file, so that the check maps in none of it (a fault on a
// mapping brings in as much as the page cache holds in one piece, up to
// megabytes with large folios, whatever little was touched).
class Source {
public:
    Source(const unsigned char* data, std::size_t size, const CopyBytes* copy)
        : data_(data), size_(size), copy_(copy && *copy ? copy : nullptr) {}
    std::size_t size() const { return size_; }
    void Copy(uint64_t from, std::size_t n, unsigned char* to) const {
        if (copy_) {
            (*copy_)(from, n, reinterpret_cast<char*>(to));
        } else {
            std::memcpy(to, data_ + from, n);
        }
    }

private:
    const unsigned char* data_;
    std::size_t size_;
    const CopyBytes* copy_;
};

// Bytes [first, first + size) of the stream as a sequence of bits, most
// significant bit of each byte first; bit positions count from the start of
// the stream.
class Bits {
public:
    Bits(const unsigned char* data, std::size_t size, uint64_t first = 0)
        : data_(data), size_(size), first_(first) {}

    // The 64 bits from bit `at`; bits past the bytes read as 0.
    uint64_t Word(uint64_t at) const {
        const uint64_t byte = at >> 3;
        const unsigned shift = static_cast<unsigned>(at & 7);
        uint64_t v = 0;
        if (byte >= first_ && byte - first_ + 9 <= size_) {
            const unsigned char* p = data_ + (byte - first_);
            for (int k = 0; k < 8; ++k) v = (v << 8) | p[k];
            if (shift) v = (v << shift) | (p[8] >> (8 - shift));
            return v;
        }
        for (int k = 0; k < 9; ++k) {
            const uint64_t i = byte + k;
            const uint64_t b = i >= first_ && i - first_ < size_ ? data_[i - first_] : 0;
            if (k < 8) {
                v = (v << 8) | b;
            } else if (shift) {
                v = (v << shift) | (b >> (8 - shift));
            }
        }
        return v;
    }
    // `count` (1 to 64) bits from bit `at`.
    uint64_t Take(uint64_t at, unsigned count) const { return Word(at) >> (64 - count); }

    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }
    uint64_t first() const { return first_; }

private:
    const unsigned char* data_;
    std::size_t size_;
    uint64_t first_;
};

// A thread's copy of the stretch of the stream it is reading.
class Window {
public:
    // Bytes [from, to) of the stream, or as many of them as it has.
    Bits Load(const Source& source, uint64_t from, uint64_t to) {
        to = std::min<uint64_t>(to, source.size());
        from = std::min(from, to);
        const auto n = static_cast<std::size_t>(to - from);
        if (bytes_.size() < n) bytes_.resize(n);
        source.Copy(from, n, bytes_.data());
        return Bits(bytes_.data(), n, from);
    }

private:
    std::vector<unsigned char> bytes_;
};

// For a magic at bit 8i + s, bytes i + 1 to i + 4 lie wholly inside it and
// are fixed by s, and one of them lies at a multiple of 4: one table look
// every fourth byte rules out all but a few places, and the four bytes
// compared at once all but the magics. Bit 8(4 - k) + s of a byte's entry:
// the byte can be byte i + k of a magic at bit 8i + s.
struct MagicTable {
    std::array<uint32_t, 256> roles{};
    std::array<uint32_t, 8> inner{};  // bytes i + 1 to i + 4, most significant first
    MagicTable() {
        for (unsigned s = 0; s < 8; ++s) {
            inner[s] = static_cast<uint32_t>(kBlockMagic >> (8 + s));
            for (unsigned k = 1; k <= 4; ++k)
                roles[(kBlockMagic >> (40 - 8 * k + s)) & 0xFF] |= uint32_t(1) << (8 * (4 - k) + s);
        }
    }
};

// Finds the magics wholly inside [from, to) of the stream, of which `bits`
// must hold the bytes from from / 8 on to the end of the range (or of the
// stream).
void ScanMagics(const Bits& bits, uint64_t from, uint64_t to, std::vector<uint64_t>& out) {
    static const MagicTable table;
    const uint64_t held = (bits.first() + bits.size()) * 8;
    if (to > held) to = held;
    if (to < from + 48 || from / 8 < bits.first()) return;
    const uint64_t last = to - 48;                           // the last place a whole magic fits
    const uint64_t lowest = from >> 3, highest = last >> 3;  // bytes a magic may start in
    const unsigned char* d = bits.data() - bits.first();
    // Byte j is byte i + k of a magic at byte i (k = 1 to 4): bytes up to
    // highest + 5 lie before `to`, which the bytes hold.
    for (uint64_t j = (lowest + 4) & ~uint64_t(3); j <= highest + 4; j += 4) {
        // The earliest place first: k from 4 down, s up.
        for (uint32_t mask = table.roles[d[j]]; mask != 0; mask &= mask - 1) {
            const auto bit = static_cast<unsigned>(__builtin_ctz(mask));
            const unsigned k = 4 - bit / 8, s = bit % 8;
            if (j < lowest + k || j - k > highest) continue;
            const uint64_t i = j - k;
            uint32_t four;
            std::memcpy(&four, d + i + 1, 4);
            if (__builtin_bswap32(four) != table.inner[s]) continue;
            const uint64_t at = i * 8 + s;
            if (at >= from && at <= last && bits.Take(at, 48) == kBlockMagic) out.push_back(at);
        }
    }
}

// Writes bits most significant first into a small buffer.
class BitWriter {
public:
    explicit BitWriter(unsigned char* out) : out_(out) {}
    void Put(uint64_t value, unsigned count) {
        while (count-- > 0) {
            acc_ = static_cast<unsigned>(acc_ << 1 | (value >> count & 1));
            if (++live_ == 8) {
                out_[length_++] = static_cast<unsigned char>(acc_);
                acc_ = live_ = 0;
            }
        }
    }
    std::size_t Finish() {
        if (live_) Put(0, 8 - live_);
        return length_;
    }

private:
    unsigned char* out_;
    unsigned acc_ = 0, live_ = 0;
    std::size_t length_ = 0;
};

// A worker's decoder tables, kept from block to block and given back to the
// system when the worker ends: freed through the C library they would stay
// with the process (its heaps keep what a thread freed), and the extraction
// after the check would add its own on top.
class DecoderMemory {
public:
    DecoderMemory() = default;
    DecoderMemory(const DecoderMemory&) = delete;
    DecoderMemory& operator=(const DecoderMemory&) = delete;
    ~DecoderMemory() {
        for (auto& slot : slots_) platform::UnmapPages(slot.pages, slot.size);
    }

    static void* Allocate(void* self, int items, int size) {
        return static_cast<DecoderMemory*>(self)->Take(std::size_t(items) * std::size_t(size));
    }
    static void Free(void* self, void* p) { static_cast<DecoderMemory*>(self)->Give(p); }

private:
    struct Slot {
        void* pages = nullptr;
        std::size_t size = 0;
        bool used = false;
    };
    void* Take(std::size_t size) {
        for (auto& slot : slots_) {
            if (slot.pages && !slot.used && slot.size == size) {
                slot.used = true;
                return slot.pages;
            }
        }
        for (auto& slot : slots_) {
            if (slot.used) continue;
            platform::UnmapPages(slot.pages, slot.size);
            slot = Slot{platform::MapPages(size), size, true};
            return slot.pages;
        }
        return nullptr;  // the decoder asks for two tables at a time
    }
    void Give(void* p) {
        for (auto& slot : slots_)
            if (slot.pages == p) slot.used = false;
    }
    std::array<Slot, 4> slots_;
};

struct Buffers {
    std::unique_ptr<unsigned char[]> in{new unsigned char[kChunk]};
    std::unique_ptr<char[]> out{new char[kChunk]};
    Window window;
    DecoderMemory memory;
};

struct BzStream {
    bz_stream z{};
    bool ready = false;
    explicit BzStream(DecoderMemory& memory) {
        z.bzalloc = &DecoderMemory::Allocate;
        z.bzfree = &DecoderMemory::Free;
        z.opaque = &memory;
        ready = BZ2_bzDecompressInit(&z, 0, 0) == BZ_OK;
    }
    ~BzStream() {
        if (ready) BZ2_bzDecompressEnd(&z);
    }
};

uint64_t LoadBigEndian(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

void StoreBigEndian(uint64_t v, unsigned char* p) {
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

// Copies `words` 64-bit words of bits from bit `at` to `out`: the bits moved
// to a byte boundary. `bits` must hold them and the byte after them when
// `at` is not on a byte boundary.
void AlignedWords(const Bits& bits, uint64_t at, uint64_t words, unsigned char* out) {
    const unsigned shift = static_cast<unsigned>(at & 7);
    const std::size_t first = static_cast<std::size_t>(at / 8 - bits.first());
    const std::size_t need = static_cast<std::size_t>(words * 8) + (shift ? 1 : 0);
    if (at / 8 < bits.first() || first + need > bits.size()) {
        for (uint64_t k = 0; k < words; ++k) StoreBigEndian(bits.Word(at + k * 64), out + k * 8);
        return;
    }
    const unsigned char* p = bits.data() + first;
    if (shift == 0) {
        std::memcpy(out, p, static_cast<std::size_t>(words * 8));
        return;
    }
    for (uint64_t k = 0; k < words; ++k, p += 8, out += 8)
        StoreBigEndian(LoadBigEndian(p) << shift | p[8] >> (8 - shift), out);
}

// Decodes the bits [begin, end), which start with a block magic, as a stream
// of that one block: the stream's header, the block moved to a byte
// boundary, and an end marker whose combined CRC is the block's own. True
// only when the decoder took every bit of it and ended the stream on that
// marker; `crc` is the block's CRC. The output goes where `room(to, n)`
// says, asked whenever the decoder has filled what it was given (first with
// nothing given); a false answer abandons the block. Room of 0 bytes lets the
// decoder go as far as it can without output: it reads the whole block and
// builds its tables, and room is asked again when it has output to give.
// `unused` is left with what the decoder did not fill of the last room.
template <typename Room>
bool DecodeAsOneBlock(const Source& source, char level, uint64_t begin, uint64_t end, uint32_t& crc,
                      Buffers& buffers, Room&& room, std::size_t& unused) {
    unused = 0;
    if (end < begin + kShortestBlockBits) return false;
    crc = static_cast<uint32_t>(
        buffers.window.Load(source, begin / 8, (begin + 80) / 8 + 1).Take(begin + 48, 32));
    const uint64_t words = (end - begin) / 64;
    const unsigned rest = static_cast<unsigned>((end - begin) % 64);
    unsigned char tail[32];
    BitWriter writer(tail);
    if (rest) {
        const uint64_t at = begin + words * 64;
        writer.Put(buffers.window.Load(source, at / 8, at / 8 + 9).Take(at, rest), rest);
    }
    writer.Put(kEndMagic, 48);
    writer.Put(crc, 32);
    const std::size_t tailLength = writer.Finish();

    BzStream stream(buffers.memory);
    if (!stream.ready) return false;
    bz_stream& z = stream.z;
    bool headerDone = false, tailDone = false;
    uint64_t word = 0;
    auto result = [&](bool ok) {
        unused = z.avail_out;
        return ok;
    };
    bool wantsRoom = true;
    for (;;) {
        if (z.avail_in == 0) {
            unsigned char* in = buffers.in.get();
            std::size_t length = 0;
            if (!headerDone) {
                std::memcpy(in, "BZh", 3);
                in[3] = static_cast<unsigned char>(level);
                length = 4;
                headerDone = true;
            }
            const uint64_t lastWord = std::min<uint64_t>(words, word + (kChunk - length) / 8);
            if (lastWord > word) {
                const uint64_t at = begin + word * 64;
                const Bits bits =
                    buffers.window.Load(source, at / 8, (begin + lastWord * 64) / 8 + 1);
                AlignedWords(bits, at, lastWord - word, in + length);
                length += static_cast<std::size_t>((lastWord - word) * 8);
                word = lastWord;
            }
            if (word == words && !tailDone && length + tailLength <= kChunk) {
                std::memcpy(in + length, tail, tailLength);
                length += tailLength;
                tailDone = true;
            }
            z.next_in = reinterpret_cast<char*>(in);
            z.avail_in = static_cast<unsigned>(length);
        }
        if (z.avail_out == 0 && wantsRoom) {
            char* to = nullptr;
            std::size_t n = 0;
            if (!room(to, n)) return result(false);
            z.next_out = to;
            z.avail_out = static_cast<unsigned>(n);
        }
        const int status = BZ2_bzDecompress(&z);
        if (status == BZ_STREAM_END) return result(tailDone && z.avail_in == 0);
        if (status != BZ_OK) return result(false);
        // All of it given, and the decoder wants more: the block runs on.
        if (tailDone && z.avail_in == 0 && z.avail_out != 0) return result(false);
        // Without room the decoder only stops early for output: input left,
        // or none left to give.
        wantsRoom = z.avail_out != 0 || z.avail_in > 0 || tailDone;
    }
}

// The check only needs to know that a block decodes: its output goes to one
// buffer, again and again.
bool DecodeAsOneBlock(const Source& source, char level, uint64_t begin, uint64_t end, uint32_t& crc,
                      Buffers& buffers) {
    std::size_t unused = 0;
    return DecodeAsOneBlock(
        source, level, begin, end, crc, buffers,
        [&buffers](char*& to, std::size_t& n) {
            to = buffers.out.get();
            n = kChunk;
            return true;
        },
        unused);
}

uint32_t Combine(uint32_t combined, uint32_t blockCrc) {
    return ((combined << 1) | (combined >> 31)) ^ blockCrc;
}

// The pieces between magics, decoded by the workers while the caller's
// thread finds more and takes the results in order.
class BlockPool {
public:
    BlockPool(const Source& source, char level, unsigned workers)
        : source_(source), level_(level), window_(workers + 1) {
        try {
            for (unsigned i = 0; i < workers; ++i) buffers_.push_back(std::make_unique<Buffers>());
            for (unsigned i = 0; i < workers; ++i)
                threads_.emplace_back([this, i] { Work(*buffers_[i]); });
        } catch (...) {
            Stop();
            throw;
        }
    }
    ~BlockPool() { Stop(); }

    bool Full() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pieces_.size() >= window_;
    }
    bool Empty() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pieces_.empty();
    }
    void Add(uint64_t begin, uint64_t end) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pieces_.push_back(Piece{begin, end});
        }
        queued_.notify_one();
    }
    struct Result {
        uint64_t begin = 0, end = 0;
        uint32_t crc = 0;
        bool ok = false;
    };
    // The oldest piece, once decoded. There must be one.
    Result Next() {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return pieces_.front().state == Piece::Done; });
        const Piece& p = pieces_.front();
        Result r{p.begin, p.end, p.crc, p.ok};
        pieces_.pop_front();
        ++first_;
        return r;
    }

private:
    struct Piece {
        uint64_t begin, end;
        enum State { Queued, Taken, Done } state = Queued;
        uint32_t crc = 0;
        bool ok = false;
    };

    void Work(Buffers& buffers) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            queued_.wait(lock, [this] { return stop_ || next_ < first_ + pieces_.size(); });
            if (stop_) return;
            const std::size_t index = next_++;
            Piece& piece = pieces_[index - first_];
            piece.state = Piece::Taken;
            const uint64_t begin = piece.begin, end = piece.end;
            lock.unlock();
            uint32_t crc = 0;
            const bool ok = DecodeAsOneBlock(source_, level_, begin, end, crc, buffers);
            lock.lock();
            // A taken piece is never removed before it is done.
            Piece& same = pieces_[index - first_];
            same.crc = crc;
            same.ok = ok;
            same.state = Piece::Done;
            done_.notify_all();
        }
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        queued_.notify_all();
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

    const Source& source_;
    const char level_;
    const std::size_t window_;
    std::mutex mutex_;
    std::condition_variable queued_, done_;
    std::deque<Piece> pieces_;
    std::size_t first_ = 0;  // number of the piece at the front
    std::size_t next_ = 0;   // number of the next piece to decode
    bool stop_ = false;
    std::vector<std::unique_ptr<Buffers>> buffers_;
    std::vector<std::thread> threads_;
};

// Finds the pieces between block magics, ahead of the decoding.
class PieceFinder {
public:
    PieceFinder(const Source& source, uint64_t end) : source_(source), end_(end) {}
    bool Done() const { return done_; }
    // Adds the pieces of the next stretch of bits.
    template <typename Add>
    void More(const Add& add) {
        const uint64_t to = std::min(scanned_ + kScanBits, end_);
        found_.clear();
        ScanMagics(window_.Load(source_, scanned_ / 8, to / 8 + 9), scanned_, to, found_);
        for (const uint64_t at : found_) {
            add(last_, at);
            last_ = at;
        }
        scanned_ = to;
        if (to == end_) {
            add(last_, end_);
            done_ = true;
        }
    }

private:
    const Source& source_;
    Window window_;
    const uint64_t end_;
    uint64_t last_ = kHeaderBits;         // start of the piece being found
    uint64_t scanned_ = kHeaderBits + 1;  // the magic at the header is the first start
    bool done_ = false;
    std::vector<uint64_t> found_;
};

BlockCheck Check(const Source& source, unsigned workers, const ConsumedBytes& consumed,
                 BlockMap* map) {
    const std::size_t size = source.size();
    if (size < 4 + 10) return BlockCheck::Undecided;
    Window window;
    const Bits head = window.Load(source, 0, 4 + 10);
    const unsigned char* d = head.data();
    if (std::memcmp(d, "BZh", 3) != 0 || d[3] < '1' || d[3] > '9') return BlockCheck::Undecided;
    const char level = static_cast<char>(d[3]);
    if (head.Take(kHeaderBits, 48) != kBlockMagic)
        return BlockCheck::Undecided;  // a stream without blocks
    // The end marker must be the last thing in the bytes: the decoder takes
    // whole bytes, so it starts within the last 8 bits before its 80.
    const uint64_t total = uint64_t(size) * 8;
    const Bits tail = window.Load(source, size - kEndBits / 8 - 1, size);
    uint64_t end = 0;
    for (uint64_t at = total - kEndBits; at + kEndBits + 8 > total && at >= kHeaderBits; --at) {
        if (tail.Take(at, 48) == kEndMagic) {
            end = at;
            break;
        }
    }
    if (end <= kHeaderBits) return BlockCheck::Undecided;  // no end found
    const auto stored = static_cast<uint32_t>(tail.Take(end + 48, 32));

    PieceFinder finder(source, end);
    std::vector<uint64_t> starts;
    uint32_t combined = 0;
    Buffers buffers;  // for joined pieces, decoded on this thread
    auto settle = [&](uint64_t begin, uint64_t pieceEnd, bool ok, uint32_t crc, auto& next) {
        // A piece that does not decode may be a block cut by a chance magic:
        // join it with the pieces after it until the block is whole.
        for (int joins = 0; !ok; ++joins) {
            if (joins == kMaxJoins) return false;
            uint64_t nextEnd = 0;
            if (!next(nextEnd)) return false;
            pieceEnd = nextEnd;
            ok = DecodeAsOneBlock(source, level, begin, pieceEnd, crc, buffers);
        }
        combined = Combine(combined, crc);
        if (map) starts.push_back(begin);
        if (consumed) consumed(pieceEnd / 8);
        return true;
    };

    if (workers <= 1) {
        std::deque<std::pair<uint64_t, uint64_t>> pieces;
        auto add = [&](uint64_t b, uint64_t e) { pieces.emplace_back(b, e); };
        auto next = [&](uint64_t& nextEnd) {
            while (pieces.empty() && !finder.Done()) finder.More(add);
            if (pieces.empty()) return false;
            nextEnd = pieces.front().second;
            pieces.pop_front();
            return true;
        };
        for (;;) {
            while (pieces.empty() && !finder.Done()) finder.More(add);
            if (pieces.empty()) break;
            const auto [b, e] = pieces.front();
            pieces.pop_front();
            uint32_t crc = 0;
            const bool ok = DecodeAsOneBlock(source, level, b, e, crc, buffers);
            if (!settle(b, e, ok, crc, next)) return BlockCheck::Undecided;
        }
    } else {
        BlockPool pool(source, level, workers);
        auto add = [&](uint64_t b, uint64_t e) { pool.Add(b, e); };
        auto fill = [&] {
            while (!finder.Done() && !pool.Full()) finder.More(add);
        };
        auto next = [&](uint64_t& nextEnd) {
            fill();
            while (pool.Empty() && !finder.Done()) finder.More(add);
            if (pool.Empty()) return false;
            nextEnd = pool.Next().end;  // its own result no longer matters
            return true;
        };
        for (;;) {
            fill();
            if (pool.Empty()) break;
            const BlockPool::Result r = pool.Next();
            if (!settle(r.begin, r.end, r.ok, r.crc, next)) return BlockCheck::Undecided;
        }
    }
    if (combined != stored) return BlockCheck::Undecided;
    if (map) {
        map->bytes = size;
        map->level = level;
        map->starts = std::move(starts);
        map->end = end;
    }
    return BlockCheck::Intact;
}

}  // namespace

BlockCheck CheckBzip2Blocks(const char* data, std::size_t size, unsigned workers,
                            const ConsumedBytes& consumed, const CopyBytes& copy, BlockMap* map) {
    try {
        return Check(Source(reinterpret_cast<const unsigned char*>(data), size, &copy),
                     std::max(workers, 1u), consumed, map);
    } catch (const std::exception&) {
        // No thread or no memory for the pool: the sequential decoder decides.
        return BlockCheck::Undecided;
    }
}

// The workers take the blocks in turn (worker i the blocks i, i + n, ...), so
// the caller knows whom to wait for, and each holds its block until then.
class BlockReader::Impl {
public:
    Impl(const unsigned char* data, std::size_t size, const BlockMap& map, unsigned workers,
         const ConsumedBytes& consumed, const CopyBytes& copy)
        : copy_(copy),
          source_(data, size, &copy_),
          map_(map),
          consumed_(consumed),
          failed_(!Agrees()) {
        if (failed_) return;
        try {
            spare_.reset(new char[kPart]);
            for (unsigned i = 0; i < workers; ++i) workers_.push_back(std::make_unique<Worker>());
            for (unsigned i = 0; i < workers; ++i)
                workers_[i]->thread = std::thread([this, i] { Work(i); });
        } catch (const std::exception&) {
            failed_ = true;
        }
    }
    ~Impl() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        taken_.notify_all();
        for (auto& worker : workers_)
            if (worker->thread.joinable()) worker->thread.join();
    }

    Status Next(const char*& data, std::size_t& size) {
        while (!failed_) {
            if (next_ == map_.starts.size()) return Status::End;
            Worker& worker = *workers_[next_ % workers_.size()];
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [&] { return worker.state >= Worker::Partial; });
            const bool whole = worker.state == Worker::Whole;
            if (worker.state == Worker::Failed || (whole && worker.crc != crcs_[next_])) {
                failed_ = true;
                break;
            }
            // Its output becomes the caller's, and the caller's buffer, read
            // to the end, becomes the worker's.
            std::swap(worker.buffer, spare_);
            size = worker.filled;
            worker.state = Worker::Taken;
            lock.unlock();
            taken_.notify_all();
            if (whole) {
                const uint64_t end = End(next_++);
                if (consumed_) consumed_(end / 8);
            }
            if (size > 0) {
                data = spare_.get();
                return Status::Data;
            }
        }
        return Status::Failed;
    }

private:
    // A block's output beyond this waits in parts; 900 kB blocks seldom give
    // more.
    static constexpr std::size_t kPart = std::size_t(1) << 20;

    struct Worker {
        // Taken: the caller has the output, the buffer is empty again. Whole
        // stays while the worker reads the next block up to its output.
        enum State { Decoding, Taken, Partial, Whole, Failed } state = Decoding;
        std::unique_ptr<char[]> buffer{new char[kPart]};
        std::size_t filled = 0;
        uint32_t crc = 0;
        Buffers buffers;
        std::thread thread;
    };

    uint64_t End(std::size_t block) const {
        return block + 1 < map_.starts.size() ? map_.starts[block + 1] : map_.end;
    }

    // The stream still is the one mapped: the same header, its end marker
    // where it was, and the blocks' CRCs, as they stand in front of each
    // block, combine to the stream's. Each block's decoder then proves its
    // own CRC, so every block's output is the stream's before it is handed
    // out, and the sequential decoder would end the stream without error.
    bool Agrees() {
        if (map_.bytes != source_.size() || map_.starts.empty() || map_.end < map_.starts.back())
            return false;
        Window window;
        const Bits head = window.Load(source_, 0, 4);
        if (head.size() != 4 || std::memcmp(head.data(), "BZh", 3) != 0 ||
            head.data()[3] != static_cast<unsigned char>(map_.level))
            return false;
        uint32_t combined = 0;
        crcs_.reserve(map_.starts.size());
        for (const uint64_t at : map_.starts) {
            const Bits bits = window.Load(source_, at / 8, (at + 80) / 8 + 1);
            if (bits.Take(at, 48) != kBlockMagic) return false;
            crcs_.push_back(static_cast<uint32_t>(bits.Take(at + 48, 32)));
            combined = Combine(combined, crcs_.back());
        }
        const Bits tail = window.Load(source_, map_.end / 8, (map_.end + kEndBits) / 8 + 1);
        return (map_.end + kEndBits + 7) / 8 == source_.size() &&
               tail.Take(map_.end, 48) == kEndMagic &&
               static_cast<uint32_t>(tail.Take(map_.end + 48, 32)) == combined;
    }

    void Work(unsigned index) {
        Worker& me = *workers_[index];
        for (std::size_t block = index; block < map_.starts.size(); block += workers_.size()) {
            // The block before may still wait for its turn in the buffer: the
            // decoder then builds this block's tables and stops at its output.
            bool first = true, holding = false;
            auto waitTaken = [&](std::unique_lock<std::mutex>& lock) {
                taken_.wait(lock, [&] { return stop_ || me.state == Worker::Taken; });
                if (stop_) return false;
                me.state = Worker::Decoding;
                return true;
            };
            // A full buffer goes to the caller when this block's turn comes;
            // the decoder goes on in the buffer it gets back.
            auto room = [&](char*& to, std::size_t& n) {
                std::unique_lock<std::mutex> lock(mutex_);
                if (first) {
                    first = false;
                    holding = me.state == Worker::Whole;
                    if (!holding) me.state = Worker::Decoding;
                } else if (holding) {
                    holding = false;
                    if (!waitTaken(lock)) return false;
                } else {
                    me.filled = kPart;
                    me.state = Worker::Partial;
                    ready_.notify_all();
                    if (!waitTaken(lock)) return false;
                }
                to = holding ? nullptr : me.buffer.get();
                n = holding ? 0 : kPart;
                return true;
            };
            uint32_t crc = 0;
            std::size_t unused = kPart;
            bool ok = false;
            try {
                ok = DecodeAsOneBlock(source_, map_.level, map_.starts[block], End(block), crc,
                                      me.buffers, room, unused);
            } catch (const std::exception&) {
                ok = false;  // the caller falls back on the sequential decoder
            }
            std::unique_lock<std::mutex> lock(mutex_);
            if (stop_) return;
            // A block that failed before it gave output waits for the one
            // before to be taken, so that the caller sees that one first.
            if ((first || holding) && me.state == Worker::Whole && !waitTaken(lock)) return;
            me.filled = first || holding ? 0 : kPart - unused;
            me.crc = crc;
            me.state = ok ? Worker::Whole : Worker::Failed;
            ready_.notify_all();
            if (!ok) return;
        }
    }

    const CopyBytes copy_;
    const Source source_;
    const BlockMap& map_;
    const ConsumedBytes consumed_;
    std::vector<uint32_t> crcs_;  // as stored in front of each block
    bool failed_;
    std::size_t next_ = 0;  // the block the caller waits for
    std::unique_ptr<char[]> spare_;
    std::mutex mutex_;
    std::condition_variable ready_, taken_;
    bool stop_ = false;
    std::vector<std::unique_ptr<Worker>> workers_;
};

BlockReader::BlockReader(const char* data, std::size_t size, const BlockMap& map, unsigned workers,
                         const ConsumedBytes& consumed, const CopyBytes& copy)
    : impl_(std::make_unique<Impl>(reinterpret_cast<const unsigned char*>(data), size, map,
                                   std::max(workers, 1u), consumed, copy)) {}

BlockReader::~BlockReader() = default;

BlockReader::Status BlockReader::Next(const char*& data, std::size_t& size) {
    return impl_->Next(data, size);
}

std::vector<uint64_t> FindBlockMagics(const char* data, std::size_t size, uint64_t fromBit,
                                      uint64_t toBit) {
    std::vector<uint64_t> out;
    ScanMagics(Bits(reinterpret_cast<const unsigned char*>(data), size), fromBit, toBit, out);
    return out;
}

unsigned VerifyWorkers() {
    if (const char* forced = std::getenv("MW_VERIFY_THREADS")) {
        char* endp = nullptr;
        const unsigned long n = std::strtoul(forced, &endp, 10);
        if (endp != forced && *endp == '\0' && n >= 1 && n <= 256) return static_cast<unsigned>(n);
    }
    unsigned workers = platform::UsableProcessors();
    // A decoder of 900,000-byte blocks holds 3.6 MB and its buffers; let the
    // workers take no more than an eighth of what is free.
    constexpr uint64_t kPerWorker = uint64_t(4) << 20;
    if (const uint64_t free = platform::AvailableMemory(); free > 0)
        workers = static_cast<unsigned>(
            std::min<uint64_t>(workers, std::max<uint64_t>(1, free / 8 / kPerWorker)));
    return std::min(workers, 64u);
}

}  // namespace mw
