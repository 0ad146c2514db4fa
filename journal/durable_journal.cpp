/*
 * Keeps the install journal as a file of framed records and reads it back. Create makes the folder
 * level by level, refuses a folder others could change or a journal already there, and opens the
 * file. Append frames each payload with its length and CRC, writes it and calls the hook around
 * the write. Sync flushes the file only when records were written since the last flush, and syncs
 * the folder once. Remove closes and deletes the file, while ReadDurableJournal checks who could
 * write it and passes its bytes to ParseDurableJournal, which keeps every whole record before the
 * first bad frame.
 */
#include "journal/durable_journal.hpp"

#include <array>
#include <utility>

#include "platform/path.hpp"
#include "platform/roots.hpp"
#include "platform/trusted_path.hpp"

namespace mw {
namespace {

// The length and the CRC, four bytes each.
constexpr std::size_t kFrameHeader = 8;
// Far above any record the install journal writes (a few paths); a length
// beyond it is damage, not a record.
constexpr uint32_t kLargestRecord = 1u << 20;

// Built at compile time: entry i is the remainder for the single byte i, so Crc needs one lookup
// per byte.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

uint32_t Crc(std::string_view bytes) {
    // The register starts all ones and is inverted at the end, so an empty payload gives 0, the
    // case ParseDurableJournal has to reject by its length.
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void PutU32(std::string& out, uint32_t v) {
    // Least significant byte first: 5 is written as 05 00 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t GetU32(std::string_view in, std::size_t at) {
    uint32_t v = 0;
    // The caller guarantees four bytes at `at`; ParseDurableJournal checks the header's size
    // first.
    for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return v;
}

std::error_code Err(int e) {
    return {e, std::system_category()};
}

// Makes the missing levels of `folder` one at a time (the file system never
// follows a link someone else could have planted), the innermost 0700, and
// puts each new name on the disk through its parent.
std::error_code MakeFolder(platform::FileSystem& files, const std::string& folder,
                           std::vector<std::string>& made) {
    std::vector<std::string> missing;
    // Walks up from `folder` to the first level that exists, collecting the missing ones innermost
    // first: for /a/b/c with only /a present, missing is /a/b/c, /a/b, made in reverse order.
    for (std::string f = folder; !f.empty() && f != "/"; f = platform::ParentPath(f)) {
        std::error_code ec;
        const platform::FileInfo info = files.Status(f, ec);
        if (ec) return ec;
        if (info.type == platform::FileType::Directory) break;
        // A file or link standing where a level belongs stops everything.
        if (info.type != platform::FileType::None) return Err(ENOTDIR);
        missing.push_back(f);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (auto ec = files.CreateDirectory(*it)) return ec;
        // Recorded before the mode and the sync, so a caller told of a failure still knows every
        // level it has to take back.
        made.push_back(*it);
        if (auto ec = files.SetMode(*it, *it == folder ? 0700 : 0755)) return ec;
        // The parent's sync puts the new name on disk before anything goes into it.
        if (auto ec = files.SyncFolder(platform::ParentPath(*it))) return ec;
    }
    return {};
}

}  // namespace

std::string DefaultJournalFolder() {
    return platform::UnderMachineRoot("var/lib/mw/journal");
}

std::string DurableJournalPath(const std::string& folder) {
    return platform::JoinPath(folder, std::string(kDurableJournalName));
}

std::string FrameRecord(std::string_view payload) {
    std::string frame;
    frame.reserve(kFrameHeader + payload.size());
    PutU32(frame, static_cast<uint32_t>(payload.size()));
    PutU32(frame, Crc(payload));
    frame.append(payload);
    return frame;
}

DurableJournalContents ParseDurableJournal(std::string_view bytes) {
    DurableJournalContents out;
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Fewer than eight bytes left: the header itself was cut.
        if (bytes.size() - at < kFrameHeader) {
            out.torn = true;
            break;
        }
        const uint32_t length = GetU32(bytes, at);
        const uint32_t crc = GetU32(bytes, at + 4);
        // An empty record is never written: a zero-filled tail (length 0,
        // and the CRC of nothing is 0) must not pass as one.
        if (length == 0 || length > kLargestRecord || bytes.size() - at - kFrameHeader < length) {
            out.torn = true;
            break;
        }
        const std::string_view payload = bytes.substr(at + kFrameHeader, length);
        if (Crc(payload) != crc) {
            out.torn = true;
            break;
        }
        out.records.emplace_back(payload);
        // Only a whole, matching frame moves the position; the first bad one ends the records.
        at += kFrameHeader + length;
    }
    return out;
}

std::error_code ReadDurableJournal(platform::FileSystem& files, const std::string& path,
                                   DurableJournalContents& out) {
    // Cleared first, so every failure below gives no records.
    out = {};
    // The same rule as for an earlier installation's log: root acts on
    // nothing another user could have written.
    if (!platform::OnlyAdministratorCouldWrite(path)) return Err(EPERM);
    std::error_code ec;
    std::unique_ptr<platform::InputFile> in = files.OpenForRead(path, ec);
    if (ec || !in) return ec ? ec : Err(EIO);
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        std::size_t got = 0;
        // A read error drops everything read so far rather than parse part of the file.
        if (auto readError = in->Read(buffer, sizeof buffer, got)) return readError;
        if (got == 0) break;
        bytes.append(buffer, got);
    }
    out = ParseDurableJournal(bytes);
    return {};
}

std::unique_ptr<DurableJournalFile> DurableJournalFile::Create(platform::FileSystem& files,
                                                               const std::string& folder,
                                                               RecordHook hook,
                                                               std::vector<std::string>& madeLevels,
                                                               std::error_code& ec) {
    ec = MakeFolder(files, folder, madeLevels);
    if (ec) return nullptr;
    // Checked after the folder exists, whether it was just made or was already there.
    if (!platform::OnlyAdministratorCouldChange(folder)) {
        ec = Err(EACCES);
        return nullptr;
    }
    const std::string path = DurableJournalPath(folder);
    const platform::FileInfo there = files.Status(path, ec);
    if (ec) return nullptr;
    // Any entry at the name, of any type, counts as a journal still to recover.
    if (there.type != platform::FileType::None) {
        ec = Err(EEXIST);
        return nullptr;
    }
    std::unique_ptr<platform::OutputFile> out = files.OpenForWrite(path, ec);
    if (ec || !out) {
        if (!ec) ec = Err(EIO);
        return nullptr;
    }
    std::unique_ptr<DurableJournalFile> journal(
        new DurableJournalFile(files, folder, path, std::move(out), std::move(hook)));
    // Failed, the file is still handed back with the error: the caller
    // removes it once it may (a failing disk may refuse that too).
    ec = files.SetMode(path, 0600);
    return journal;
}

DurableJournalFile::DurableJournalFile(platform::FileSystem& files, std::string folder,
                                       std::string path, std::unique_ptr<platform::OutputFile> out,
                                       RecordHook hook)
    : files_(files),
      folder_(std::move(folder)),
      path_(std::move(path)),
      out_(std::move(out)),
      hook_(std::move(hook)) {}

// Closes without a sync; the file stays on disk for the recovery.
DurableJournalFile::~DurableJournalFile() {
    if (out_) out_->Close();
}

std::error_code DurableJournalFile::Append(std::string_view payload) {
    if (!out_) return Err(EBADF);
    if (payload.empty() || payload.size() > kLargestRecord) return Err(EINVAL);
    // The count advances only once the write succeeds, so after a failed write the next record
    // reuses the number the hook saw.
    const uint64_t number = records_ + 1;
    if (hook_) hook_(number, RecordMoment::Before);
    const std::string frame = FrameRecord(payload);
    if (auto ec = out_->Write(frame.data(), frame.size())) return ec;
    records_ = number;
    unsynced_ = true;
    if (hook_) hook_(number, RecordMoment::After);
    return {};
}

std::error_code DurableJournalFile::Sync() {
    if (!out_) return Err(EBADF);
    if (unsynced_) {
        // On failure unsynced_ stays set, so the next Sync tries again.
        if (auto ec = out_->Sync()) return ec;
        unsynced_ = false;
    }
    // The folder needs one sync, for the file's name, however many records follow.
    if (!folderSynced_) {
        if (auto ec = files_.SyncFolder(folder_)) return ec;
        folderSynced_ = true;
    }
    return {};
}

std::error_code DurableJournalFile::Remove() {
    if (out_) out_->Close();
    // With out_ gone, later Append and Sync fail with EBADF.
    out_.reset();
    // When the delete fails the folder is not synced and the error is returned.
    if (auto ec = files_.RemoveFile(path_)) return ec;
    return files_.SyncFolder(folder_);
}

}  // namespace mw
