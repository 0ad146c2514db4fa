// The journal file that outlives the installer: a sequence of records on
// disk, each telling what is about to change and where its backup lies, so
// that an installation interrupted by a kill, a crash or a power loss can be
// rolled back at the next start. This unit only keeps and reads the records;
// what they say is the install journal's business (journal.hpp).
//
// Each record is framed as a 32-bit length, a CRC-32 of the payload (both
// little-endian) and the payload. Reading stops at the first frame that is
// short, empty or fails its CRC: a torn last write (a cut frame, a zero-filled
// tail, garbage where the file system had allocated but not yet written) is
// ignored, never misread, and everything before it counts.
//
// Order of writes and syncs, and why each step survives a power loss:
// 1. The folder ($MW_ROOT/var/lib/mw/journal, root's, 0700) is made level by
//    level without following links, and each new level's parent is synced,
//    so the folder itself is on disk before a file is put into it.
// 2. The file is created under its final name and its first record written;
//    the file is synced, then the folder: the new name is on disk before the
//    installation changes anything. A crash before that leaves either no
//    file or an empty one, and nothing to undo.
// 3. Before each change the records that describe it are appended with
//    write(2) (a killed process loses nothing the kernel has) and the file is
//    synced (Sync) before the change is made: one sync per file installed, or
//    two when that file needed new folders, whose records must be on disk
//    before the folders are. A record that reaches the disk after its change
//    cannot happen, so after a power loss every change that may have reached
//    the disk has its record, and the record names the backup's place and
//    the moved item's identity (device, inode, owner), which tells the
//    recovery whether the move happened.
//    A backup made by copying (a file that stays in place, a side file such
//    as the earlier log, an item on another file system) is synced, and its
//    folder after it (the copy's name is new there; the first time the
//    temporary folder too, for the backup folder's name), before the record
//    that names it is appended: once appended, the record may reach the disk
//    by the kernel's own write-back, and it must never point at an empty or
//    partial copy of an item that is then replaced. That is two more syncs
//    per copied backup; a backup moved away by a rename needs none (below).
// 4. At the end the file is deleted and the folder synced. A crash before
//    the folder's sync leaves the journal in place; its last record says
//    whether the installation was complete (the recovery then only finishes
//    deleting backups) or not (it rolls back).
//    A rollback that brings an item back by copying (across file systems)
//    syncs the copy and its folder before it deletes the backup, which the
//    journal may still name as the only other copy.
// The moves into the backup folder are single renames, which the file system
// commits atomically and in order with a later creation at the same name:
// after a power loss the item is either still in place or in the backup
// folder, and the record, on the disk before the rename, says which by the
// item's identity.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_system.hpp"

namespace mw {

// When a record is about to be written and once it is written (before the
// sync that ends its batch: a killed process loses nothing it wrote). A caller that wants to prove
// what a kill at any record leaves behind passes one that ends the process there.
enum class RecordMoment : uint8_t { Before, After };
using RecordHook = std::function<void(uint64_t record, RecordMoment moment)>;

class DurableJournalFile {
public:
    // Makes `folder` when missing (the levels made are given in `madeLevels`,
    // outermost first) and creates the journal file in it; fails with EEXIST
    // when a journal is already there (it must be recovered first), EACCES
    // when a user other than root could change the folder. When the file was
    // made but could not be made private, it comes back with the error, to
    // be removed.
    static std::unique_ptr<DurableJournalFile> Create(platform::FileSystem& files,
                                                      const std::string& folder, RecordHook hook,
                                                      std::vector<std::string>& madeLevels,
                                                      std::error_code& ec);
    ~DurableJournalFile();
    DurableJournalFile(const DurableJournalFile&) = delete;
    DurableJournalFile& operator=(const DurableJournalFile&) = delete;

    // Writes one record at once: it survives the process, and reaches the
    // disk with the next Sync.
    std::error_code Append(std::string_view payload);
    // Puts every record written so far on the disk (the folder too, the
    // first time, for the file's name). Does nothing when nothing is new.
    std::error_code Sync();
    // Deletes the file and syncs the folder.
    std::error_code Remove();

    const std::string& path() const { return path_; }
    uint64_t records() const { return records_; }

private:
    DurableJournalFile(platform::FileSystem& files, std::string folder, std::string path,
                       std::unique_ptr<platform::OutputFile> out, RecordHook hook);

    platform::FileSystem& files_;
    std::string folder_;
    std::string path_;
    std::unique_ptr<platform::OutputFile> out_;
    RecordHook hook_;
    uint64_t records_ = 0;
    bool unsynced_ = false;
    bool folderSynced_ = false;
};

// The journal file's name inside its folder.
inline constexpr std::string_view kDurableJournalName = "install.journal";

// $MW_ROOT/var/lib/mw/journal.
std::string DefaultJournalFolder();

// The journal file in `folder`.
std::string DurableJournalPath(const std::string& folder);

struct DurableJournalContents {
    std::vector<std::string> records;  // the whole records, in order
    bool torn = false;                 // something after the last one was cut or damaged
};

// One frame as it is written.
std::string FrameRecord(std::string_view payload);

// Splits a journal's bytes into records (see the framing above).
DurableJournalContents ParseDurableJournal(std::string_view bytes);

// Reads the journal file at `path`. EPERM, and no records, when a user other
// than root could have written it or a folder above it.
std::error_code ReadDurableJournal(platform::FileSystem& files, const std::string& path,
                                   DurableJournalContents& out);

}  // namespace mw
