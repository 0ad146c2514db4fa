#include "journal/journal.hpp"

#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "journal/install_log.hpp"
#include "journal/security.hpp"
#include "platform/associations.hpp"
#include "platform/case_fold.hpp"
#include "platform/file_system.hpp"
#include "platform/path.hpp"
#include "platform/registry.hpp"
#include "platform/roots.hpp"

namespace mw {
namespace {

using platform::FileInfo;
using platform::FileType;

// The file name of a saved registry key inside its own backup folder.
constexpr std::string_view kSavedKeyName = "key.hive";

// The records of the journal file: the first byte says what follows.
namespace record {
constexpr char Header = 'H';    // product key name, product text, backup folder
constexpr char Entry = 'E';     // an entry's state, by position (a later one wins)
constexpr char Drop = 'D';      // the entries from a position on were never made
constexpr char Work = 'W';      // the work folder, before it is made
constexpr char Complete = 'C';  // the log is written: nothing is to be undone
}  // namespace record

// Positions from here on name the side entries (RecordSideFile), which are
// in no list the log sees.
constexpr uint32_t kSidePosition = 0x80000000u;

class RecordWriter {
public:
    explicit RecordWriter(char tag) { bytes_.push_back(tag); }
    RecordWriter& U64(uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    RecordWriter& Text(const std::string& s) {
        U64(s.size());
        bytes_ += s;
        return *this;
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// Reads what RecordWriter wrote; a record that runs short leaves ok() false.
class RecordReader {
public:
    explicit RecordReader(std::string_view bytes) : bytes_(bytes) {}
    char Tag() { return at_ < bytes_.size() ? bytes_[at_++] : (ok_ = false, '\0'); }
    uint64_t U64() {
        if (bytes_.size() - at_ < 8) {
            ok_ = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= uint64_t(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
        at_ += 8;
        return v;
    }
    std::string Text() {
        const uint64_t size = U64();
        if (!ok_ || bytes_.size() - at_ < size) {
            ok_ = false;
            return {};
        }
        std::string s(bytes_.substr(at_, size));
        at_ += size;
        return s;
    }
    bool ok() const { return ok_ && at_ == bytes_.size(); }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

std::string EncodeEntry(const JournalEntry& e) {
    RecordWriter w(record::Entry);
    w.U64(e.position).U64(static_cast<uint32_t>(e.kind)).Text(e.path).Text(e.backupPath);
    w.U64(e.succeeded).U64(static_cast<uint32_t>(e.fileKind)).U64(static_cast<uint8_t>(e.prior));
    w.Text(e.restorePath).U64(e.priorDevice).U64(e.priorInode);
    const FileInfo& b = e.backupItem;
    w.U64(static_cast<uint64_t>(b.type)).U64(b.mode).U64(b.uid).U64(b.gid).U64(b.size);
    w.U64(b.device).U64(b.inode).Text(e.plannedPath);
    return w.bytes();
}

bool DecodeEntry(RecordReader& r, JournalEntry& e) {
    e.position = static_cast<uint32_t>(r.U64());
    e.kind = static_cast<JournalEntryKind>(static_cast<int32_t>(r.U64()));
    e.path = r.Text();
    e.backupPath = r.Text();
    e.succeeded = r.U64() != 0;
    e.fileKind = static_cast<int32_t>(static_cast<uint32_t>(r.U64()));
    const uint64_t prior = r.U64();
    if (prior > static_cast<uint8_t>(PriorItem::Untouchable)) return false;
    e.prior = static_cast<PriorItem>(prior);
    e.restorePath = r.Text();
    e.priorDevice = r.U64();
    e.priorInode = r.U64();
    FileInfo& b = e.backupItem;
    const uint64_t type = r.U64();
    if (type > static_cast<uint64_t>(FileType::Other)) return false;
    b.type = static_cast<FileType>(type);
    b.mode = static_cast<uint32_t>(r.U64());
    b.uid = static_cast<uid_t>(r.U64());
    b.gid = static_cast<gid_t>(r.U64());
    b.size = r.U64();
    b.device = r.U64();
    b.inode = r.U64();
    e.plannedPath = r.Text();
    return r.ok() &&
           static_cast<uint32_t>(e.kind) <= static_cast<uint32_t>(JournalEntryKind::DirectXUpdate);
}

// A name for the backup folder, written down before the folder is made.
std::string NewBackupFolderName() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string name = "mw-backup-";
    for (int i = 0; i < 12; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    return name;
}

// Status that tells "nothing there" from "cannot tell".
FileInfo StatusOf(const std::string& path, std::error_code& ec) {
    ec.clear();
    return platform::Files().Status(path, ec);
}

// Switches a privilege on for one registry call and afterwards back to what
// it was: root runs with every capability effective, and switching one off
// that was on would take from it the rights it needs for the rest.
class PrivilegeScope {
public:
    explicit PrivilegeScope(std::string_view name)
        : name_(name), wasEnabled_(PrivilegeEnabled(name)) {
        if (!wasEnabled_) EnablePrivilege(name_, true);
    }
    ~PrivilegeScope() {
        if (!wasEnabled_) EnablePrivilege(name_, false);
    }
    PrivilegeScope(const PrivilegeScope&) = delete;
    PrivilegeScope& operator=(const PrivilegeScope&) = delete;

private:
    std::string_view name_;
    bool wasEnabled_;
};

// For what must not be forgotten: only "nothing there" counts as gone.
bool MayExist(const std::string& path) {
    std::error_code ec;
    FileInfo info = StatusOf(path, ec);
    return ec || info.type != FileType::None;
}

// Absolute (against the current folder) and lexically normalised.
std::vector<std::string> NormalisedComponents(const std::string& path) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        std::error_code ec;
        full = std::filesystem::current_path(ec).string() + "/" + full;
    }
    return platform::NormalPathElements(full);
}

// What the same-item test needs to know of one path.
struct ItemIdentity {
    std::string exact;  // the components as given
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string folded;  // absolute, normalised, case-folded (when it does not exist)
};

ItemIdentity Identify(const std::string& path) {
    ItemIdentity id;
    id.exact = path.starts_with('/') ? "/" : "";
    for (const std::string& part : platform::PathElements(path)) id.exact += part + "/";
    std::error_code ec;
    FileInfo info = StatusOf(path, ec);
    id.exists = !ec && info.type != FileType::None;
    id.device = info.device;
    id.inode = info.inode;
    if (!id.exists) {
        for (const std::string& part : NormalisedComponents(path)) {
            id.folded += "/" + platform::FoldFileName(part);
        }
    }
    return id;
}

bool Same(const ItemIdentity& a, const ItemIdentity& b) {
    if (a.exact == b.exact) return true;
    if (a.exists || b.exists) {
        return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
    }
    return a.folded == b.folded;
}

// The items of one kind that this installation recorded, indexed for the
// same-item test, so that carrying a long earlier log forward stays linear.
class ItemIndex {
public:
    void Add(const std::string& path) {
        ItemIdentity id = Identify(path);
        exact_.insert(id.exact);
        if (id.exists) {
            files_.insert({id.device, id.inode});
        } else {
            folded_.insert(id.folded);
        }
    }
    bool Contains(const std::string& path) const {
        ItemIdentity id = Identify(path);
        if (exact_.count(id.exact)) return true;
        if (id.exists) return files_.count({id.device, id.inode}) > 0;
        return folded_.count(id.folded) > 0;
    }

private:
    std::set<std::string> exact_;
    std::set<std::pair<dev_t, ino_t>> files_;
    std::set<std::string> folded_;
};

}  // namespace

bool IsSameItem(const std::string& a, const std::string& b) {
    return Same(Identify(a), Identify(b));
}

InstallJournal::InstallJournal(std::string productKeyName, std::string productText)
    : productKeyName_(std::move(productKeyName)), productText_(std::move(productText)) {}

// Backups that were neither restored nor disposed of stay where they are: they
// may be the only copy of what the installation replaced.
InstallJournal::~InstallJournal() = default;

std::string InstallJournal::ProductUninstallKey() const {
    return std::string(kUninstallKeyRoot) + "\\" + productKeyName_;
}

std::string InstallJournal::UninstallKeyText() const {
    return "HKEY_LOCAL_MACHINE\\" + ProductUninstallKey();
}

JournalEntry& InstallJournal::Append(JournalEntryKind kind) {
    const auto position = static_cast<uint32_t>(currentEntries_.size());
    JournalEntry& entry = currentEntries_.emplace_back();
    entry.kind = kind;
    entry.position = position;
    return entry;
}

// ------------------------------------------------------------ the journal file

std::error_code InstallJournal::KeepOnDisk(platform::FileSystem& files, const std::string& folder,
                                           RecordHook hook) {
    if (durable_) return std::make_error_code(std::errc::device_or_resource_busy);
    std::error_code ec;
    journalLevels_.clear();
    // On failure, what was made stays for EndOnDisk, which the caller calls
    // in any case (once it has said why the installation cannot begin).
    durable_ = DurableJournalFile::Create(files, folder, std::move(hook), journalLevels_, ec);
    if (ec) return ec;
    // The backup folder is named before it is made, so that a recovery
    // knows it even when the process died making it.
    if (backupFolder_.empty()) {
        const std::string temp = platform::TempFolder();
        plannedBackupFolder_ =
            temp.empty() ? std::string() : platform::JoinPath(temp, NewBackupFolderName());
    }
    RecordWriter header(record::Header);
    header.Text(productKeyName_)
        .Text(productText_)
        .Text(backupFolder_.empty() ? plannedBackupFolder_ : backupFolder_);
    if ((ec = durable_->Append(header.bytes())) || (ec = durable_->Sync())) return ec;
    return {};
}

bool InstallJournal::PersistRecord(const std::string& bytes) {
    return !durable_ || !durable_->Append(bytes);
}

bool InstallJournal::Persist(const JournalEntry& entry) {
    return PersistRecord(EncodeEntry(entry));
}

bool InstallJournal::Commit() {
    return !durable_ || !durable_->Sync();
}

void InstallJournal::DropFrom(std::size_t position) {
    while (currentEntries_.size() > position) currentEntries_.pop_back();
    if (durable_) {
        RecordWriter drop(record::Drop);
        drop.U64(position);
        (void)(PersistRecord(drop.bytes()) && Commit());
    }
}

bool InstallJournal::RecordWorkFolder(const std::string& folder) {
    workFolder_ = folder;
    RecordWriter work(record::Work);
    work.Text(folder);
    return PersistRecord(work.bytes()) && Commit();
}

void InstallJournal::EndOnDisk() {
    if (durable_) {
        // A journal that cannot go stays for the next start, which finds
        // the installation complete or undone and only removes it.
        if (durable_->Remove()) {
            durable_.reset();
            return;
        }
        durable_.reset();
    }
    auto& fs = platform::Files();
    for (auto it = journalLevels_.rbegin(); it != journalLevels_.rend(); ++it)
        fs.RemoveDirectory(*it);
    journalLevels_.clear();
    workFolder_.clear();
    plannedBackupFolder_.clear();
}

// ------------------------------------------------------------------- recording

bool InstallJournal::CreateFolders(const std::string& folder) {
    auto& fs = platform::Files();
    bool absolute = folder.starts_with('/');
    std::string prefix;
    const std::vector<std::string> parts = platform::PathElements(folder);
    for (std::size_t level = 0; level < parts.size(); ++level) {
        if (absolute || !prefix.empty()) prefix += '/';
        prefix += parts[level];
        std::error_code ec;
        FileInfo info = StatusOf(prefix, ec);
        if (ec) return false;
        // A link is taken as the folder it stands for; whether it may be
        // followed is for the file system to decide when a level below it
        // is made.
        if (info.type == FileType::Directory || info.type == FileType::Symlink) continue;
        if (info.type != FileType::None) return false;
        // This level is missing, and so is every one below it.
        const std::size_t first = currentEntries_.size();
        std::vector<std::string> missing{prefix};
        for (std::size_t deeper = level + 1; deeper < parts.size(); ++deeper)
            missing.push_back(missing.back() + "/" + parts[deeper]);
        // Their records are on the disk before the first is made.
        for (const std::string& level : missing) {
            JournalEntry& entry = Append(JournalEntryKind::CreatedFolder);
            entry.path = level;
            entry.succeeded = true;
            if (!Persist(entry)) {
                DropFrom(first);
                return false;
            }
        }
        if (!Commit()) {
            DropFrom(first);
            return false;
        }
        for (std::size_t i = 0; i < missing.size(); ++i) {
            if (fs.CreateDirectory(missing[i])) {
                DropFrom(first + i);
                return false;
            }
        }
        return true;
    }
    return true;
}

const std::string& InstallJournal::BackupFolder() {
    if (backupFolder_.empty()) {
        std::string folder;
        if (durable_ && !plannedBackupFolder_.empty()) {
            // The name the journal file holds.
            if (!platform::MakeNamedPrivateTempFolder(
                    plannedBackupFolder_.substr(plannedBackupFolder_.rfind('/') + 1), folder) &&
                folder == plannedBackupFolder_)
                backupFolder_ = folder;
        } else if (!platform::MakePrivateTempFolder("mw-backup-", folder)) {
            backupFolder_ = folder;
        }
    }
    return backupFolder_;
}

// A backup that cannot be deleted now is tried again when the journal lets
// go of its backup folder.
void InstallJournal::RemoveBackup(const std::string& backup) {
    auto& fs = platform::Files();
    if (fs.RemoveFile(backup) && MayExist(backup)) {
        strays_.push_back(backup);
        return;
    }
    const std::string parent = platform::ParentPath(backup);
    if (backup.ends_with(kSavedKeyName) && parent != backupFolder_ && !parent.empty()) {
        if (fs.RemoveDirectory(parent) && MayExist(parent)) strays_.push_back(parent);
    }
}

void InstallJournal::DropBackupFolder() {
    auto& fs = platform::Files();
    std::vector<std::string> left;
    for (const std::string& stray : strays_) {
        // Files first, then their folders (a saved key's own folder).
        std::error_code ec;
        bool folder = StatusOf(stray, ec).type == FileType::Directory;
        if ((folder ? fs.RemoveDirectory(stray) : fs.RemoveFile(stray)) && MayExist(stray)) {
            left.push_back(stray);
        } else if (!folder && stray.ends_with(kSavedKeyName)) {
            const std::string parent = platform::ParentPath(stray);
            if (fs.RemoveDirectory(parent) && MayExist(parent)) left.push_back(parent);
        }
    }
    strays_ = std::move(left);
    if (!backupFolder_.empty() && !fs.RemoveDirectory(backupFolder_)) {
        backupFolder_.clear();
        backupFolderSynced_ = false;
    }
}

std::string InstallJournal::SaveItem(const std::string* path, bool copy, JournalEntry* entry) {
    auto& fs = platform::Files();
    const std::string& folder = BackupFolder();
    if (folder.empty()) return {};
    std::string name;
    if (!path) {
        // A name for a file still to be made (a saved registry key, which is
        // created exclusively): inside a folder of its own, so no name is
        // ever given up and taken again.
        if (fs.CreateUniqueDirectory(folder, "mw", name)) return {};
        return name + "/" + std::string(kSavedKeyName);
    }
    if (fs.CreateUniqueFile(folder, "mw", name)) return {};

    auto discard = [&] {
        RemoveBackup(name);
        if (entry) {
            entry->backupItem = {};
            entry->prior = PriorItem::None;
        }
        return std::string();
    };
    std::error_code ec;
    FileInfo before = StatusOf(*path, ec);
    if (ec || before.type == FileType::None) return discard();
    // What now lies in the backup place, as it is to come back.
    auto saved = [&] {
        std::error_code statusError;
        FileInfo item = StatusOf(name, statusError);
        if (statusError || item.type == FileType::None) return false;
        if (entry) entry->backupItem = item;
        return true;
    };
    // The entry as it will be once the item is saved, on the disk before
    // the item changes: after a kill, the identity it names tells a moved
    // item from one that never left.
    auto announce = [&](PriorItem prior) {
        if (!entry) return true;
        entry->prior = prior;
        entry->backupPath = name;
        return Persist(*entry) && Commit();
    };
    if (copy) {
        if (entry) {
            entry->priorDevice = before.device;
            entry->priorInode = before.inode;
        }
        // The copy is complete, and on the disk, before its record: the item
        // in place is changed only afterwards.
        if (fs.CopyFile(*path, name) || !saved() || !CopyOnDisk(name) ||
            !announce(PriorItem::LeftInPlace))
            return discard();
        return name;
    }
    if (entry) entry->backupItem = before;
    if (!announce(PriorItem::MovedAway)) return discard();
    ec = fs.Rename(*path, name);
    if (ec == std::errc::cross_device_link) {
        // Another file system: copy, then delete the original. When the
        // original cannot be deleted (a read-only folder, say) the item is
        // not out of the way: the copy goes and the entry fails, with the
        // original as it was.
        if (fs.CopyFile(*path, name) || !saved() || !CopyOnDisk(name) ||
            !announce(PriorItem::MovedAway))
            return discard();
        ec = fs.RemoveFile(*path);
        if (ec && !MayExist(*path)) ec.clear();
    }
    if (ec) return discard();
    return name;
}

// A record that names a copied backup must not reach the disk ahead of the
// copy's bytes (the kernel may write the record back on its own once it is
// appended): otherwise a power loss could leave a record pointing at an
// empty or partial copy of an item that had already been replaced. The
// copy's name is new in the backup folder, so the folder is synced too, and
// the first time the temporary folder, for the backup folder's own name.
// Without a journal on disk no later start would look for the copy.
bool InstallJournal::CopyOnDisk(const std::string& backup) {
    if (!durable_) return true;
    auto& fs = platform::Files();
    const std::string folder = platform::ParentPath(backup);
    if (fs.SyncFile(backup) || fs.SyncFolder(folder)) return false;
    if (!backupFolderSynced_ && folder == backupFolder_) {
        if (fs.SyncFolder(platform::ParentPath(folder))) return false;
        backupFolderSynced_ = true;
    }
    return true;
}

std::string InstallJournal::BackupToTemp(const std::optional<std::string>& path, bool copy) {
    return SaveItem(path ? &*path : nullptr, copy, nullptr);
}

// Saves what stands at `original` for `entry`. False (and the entry marked
// Untouchable) when something stands there that could not be saved.
bool InstallJournal::SaveFor(JournalEntry& entry, const std::string& original, bool copy) {
    entry.restorePath = original;
    std::error_code ec;
    FileInfo info = StatusOf(original, ec);
    if (!ec && info.type == FileType::None) {
        // Nothing to save: the record of what is about to be made is enough.
        if (Persist(entry) && Commit()) return true;
        entry.prior = PriorItem::Untouchable;
        return false;
    }
    if (!ec) entry.backupPath = SaveItem(&original, copy, &entry);
    if (entry.backupPath.empty()) {
        entry.prior = PriorItem::Untouchable;
        (void)(Persist(entry) && Commit());
        return false;
    }
    return true;
}

bool InstallJournal::RecordFile(const std::string& path, int32_t payloadKind, bool copyBackup) {
    pending_ = true;
    bool ok = true;
    if (const std::string folder = platform::ParentPath(path); !folder.empty() && folder != "/")
        ok = CreateFolders(folder);
    JournalEntry& entry = Append(JournalEntryKind::InstalledFile);
    entry.path = path;
    entry.fileKind = payloadKind;
    if (!ok) {
        // Nothing may be written there; nothing there is touched.
        entry.restorePath = path;
        entry.prior = PriorItem::Untouchable;
        return false;
    }
    return SaveFor(entry, path, copyBackup);
}

bool InstallJournal::RecordShortcut(ShortcutSlot slot, const std::string& folder,
                                    const std::string& link) {
    pending_ = true;
    bool ok = CreateFolders(folder);
    JournalEntryKind kind =
        slot == ShortcutSlot::StartMenuProgram       ? JournalEntryKind::ProgramShortcut
        : slot == ShortcutSlot::StartMenuUninstaller ? JournalEntryKind::UninstallShortcut
                                                     : JournalEntryKind::DesktopShortcut;
    JournalEntry& entry = Append(kind);
    entry.plannedPath = link;
    for (const JournalEntry& earlier : previousEntries_) {
        if (earlier.kind != kind) continue;
        if (!earlier.path.empty()) return SaveFor(entry, earlier.path, false) && ok;
        break;
    }
    if (!Persist(entry) || !Commit()) {
        entry.prior = PriorItem::Untouchable;
        return false;
    }
    return ok;
}

bool InstallJournal::RecordUninstallKey(bool existedBefore) {
    pending_ = true;
    JournalEntry& entry = Append(JournalEntryKind::UninstallKey);
    if (productKeyName_.empty()) return true;
    return SaveKey(entry, ProductUninstallKey(), existedBefore);
}

// Saves `key` for `entry` before it changes; a key that was not there is
// recorded as such, to be deleted by a rollback.
bool InstallJournal::SaveKey(JournalEntry& entry, const std::string& key, bool existedBefore) {
    if (!existedBefore) {
        // A key still to be made: it is deleted again on a rollback.
        if (Persist(entry) && Commit()) return true;
        entry.prior = PriorItem::Untouchable;
        return false;
    }
    std::string name = SaveItem(nullptr, false, nullptr);
    if (!name.empty()) {
        std::error_code ec;
        {
            PrivilegeScope backup("SeBackupPrivilege");
            ec = platform::MachineRegistry().SaveKey(key, name);
        }
        if (!ec) {
            entry.backupPath = name;
            entry.prior = PriorItem::MovedAway;
            if (Persist(entry) && Commit()) return true;
            entry.backupPath.clear();
        }
        RemoveBackup(name);
    }
    // The key was there and could not be saved: RollBack must not delete it.
    entry.prior = PriorItem::Untouchable;
    (void)(Persist(entry) && Commit());
    return false;
}

bool InstallJournal::RecordRegistration(const std::string& savedKey) {
    pending_ = true;
    JournalEntry& entry = Append(JournalEntryKind::ApplicationRegistration);
    if (savedKey.empty()) return Persist(entry) && Commit();
    std::error_code ec;
    const bool existed = platform::MachineRegistry().KeyExists(savedKey, ec);
    entry.restorePath = savedKey;
    if (ec) {
        entry.prior = PriorItem::Untouchable;
        return false;
    }
    return SaveKey(entry, savedKey, existed);
}

void InstallJournal::RecordDirectXUpdate() {
    pending_ = true;
    // It changes nothing a rollback undoes; its record keeps the places of
    // the entries after it.
    (void)Persist(Append(JournalEntryKind::DirectXUpdate));
}

bool InstallJournal::RecordSideKey(const std::string& key) {
    if (!durable_) return true;
    JournalEntry& entry = sideEntries_.emplace_back();
    entry.kind = JournalEntryKind::ApplicationRegistration;
    entry.restorePath = key;
    entry.position = kSidePosition + static_cast<uint32_t>(sideEntries_.size() - 1);
    return Persist(entry) && Commit();
}

bool InstallJournal::RecordSideFile(const std::string& path) {
    if (!durable_) return true;
    JournalEntry& entry = sideEntries_.emplace_back();
    entry.kind = JournalEntryKind::InstalledFile;
    entry.path = path;
    entry.position = kSidePosition + static_cast<uint32_t>(sideEntries_.size() - 1);
    return SaveFor(entry, path, true);
}

void InstallJournal::MarkResult(bool succeeded, const std::optional<std::string>& text) {
    if (!pending_) return;
    pending_ = false;
    if (currentEntries_.empty()) return;
    currentEntries_.back().succeeded = succeeded;
    if (text) currentEntries_.back().path = *text;
}

bool InstallJournal::WasInstalledBefore(std::string_view path) const {
    for (const JournalEntry& entry : previousEntries_) {
        if (entry.kind == JournalEntryKind::InstalledFile && entry.succeeded &&
            entry.path == path) {
            return true;
        }
    }
    return false;
}

// -------------------------------------------------------------------- rollback

// Puts a saved item back at its place, replacing whatever stands there. Only
// the item the journal saved goes back, as it was (an owner is never
// changed): anything else in the backup place stays there, and the entry is
// not restored.
bool InstallJournal::Restore(const JournalEntry& entry) {
    auto& fs = platform::Files();
    if (entry.backupItem.type == FileType::None) return false;
    std::error_code ec = fs.RenameIfSame(entry.backupPath, entry.restorePath, entry.backupItem);
    if (ec == std::errc::cross_device_link) {
        std::error_code statusError;
        const FileInfo now = StatusOf(entry.backupPath, statusError);
        if (statusError || now.device != entry.backupItem.device ||
            now.inode != entry.backupItem.inode || now.uid != entry.backupItem.uid)
            return false;
        if (fs.CopyFile(entry.backupPath, entry.restorePath)) return false;
        // The item is back on the disk, under its name, before its backup
        // goes: a journal on disk may still name the backup as its only copy.
        if (fs.SyncFile(entry.restorePath) ||
            fs.SyncFolder(platform::ParentPath(entry.restorePath)))
            return false;
        RemoveBackup(entry.backupPath);
        return true;
    }
    return !ec;
}

// True when `path` holds the very item the entry saved (device, inode, owner).
bool InstallJournal::HoldsSavedItem(const std::string& path, const JournalEntry& entry) {
    if (entry.backupItem.type == FileType::None) return false;
    std::error_code ec;
    const FileInfo now = StatusOf(path, ec);
    return !ec && now.type == entry.backupItem.type && now.device == entry.backupItem.device &&
           now.inode == entry.backupItem.inode && now.uid == entry.backupItem.uid;
}

// True when the file at `path` is still the one that was copied to `backup`:
// the same file, with the same content.
bool InstallJournal::UnchangedSinceCopy(const JournalEntry& entry) {
    std::error_code ec;
    FileInfo now = StatusOf(entry.restorePath, ec);
    if (ec || now.type != FileType::Regular || now.device != entry.priorDevice ||
        now.inode != entry.priorInode) {
        return false;
    }
    FileInfo copy = StatusOf(entry.backupPath, ec);
    if (ec || copy.type != FileType::Regular || copy.size != now.size) return false;
    auto& fs = platform::Files();
    std::unique_ptr<platform::InputFile> a = fs.OpenForRead(entry.restorePath, ec);
    if (!a || ec) return false;
    std::unique_ptr<platform::InputFile> b = fs.OpenForRead(entry.backupPath, ec);
    if (!b || ec) return false;
    std::vector<char> bufA(64 * 1024), bufB(64 * 1024);
    for (;;) {
        std::size_t gotA = 0, gotB = 0;
        if (a->Read(bufA.data(), bufA.size(), gotA)) return false;
        // Fill the second buffer to the same length.
        while (gotB < gotA) {
            std::size_t got = 0;
            if (b->Read(bufB.data() + gotB, gotA - gotB, got) || got == 0) return false;
            gotB += got;
        }
        if (gotA == 0) {
            std::size_t extra = 0;
            return !b->Read(bufB.data(), 1, extra) && extra == 0;
        }
        if (!std::equal(bufA.begin(), bufA.begin() + gotA, bufB.begin())) return false;
    }
}

void InstallJournal::UndoItem(JournalEntry& entry) {
    auto& fs = platform::Files();
    switch (entry.prior) {
        case PriorItem::Untouchable:
            // The installation wrote nothing there; for a shortcut, only what
            // stands at another path than the earlier one is ours.
            if (!entry.path.empty() && !IsSameItem(entry.path, entry.restorePath)) {
                fs.RemoveFile(entry.path);
            }
            return;
        case PriorItem::LeftInPlace:
            if (UnchangedSinceCopy(entry)) {
                // Undo what was granted on the file, keep the file itself.
                fs.CopyMetadata(entry.backupPath, entry.restorePath);
                RemoveBackup(entry.backupPath);
            } else if (Restore(entry)) {
                if (!entry.path.empty() && !IsSameItem(entry.path, entry.restorePath)) {
                    fs.RemoveFile(entry.path);
                }
            } else {
                unrestored_.push_back({entry.restorePath, entry.backupPath});
            }
            entry.backupPath.clear();
            return;
        case PriorItem::None:
        case PriorItem::MovedAway: {
            // After a kill the saved item may never have left (or may be back
            // already): the item that holds its identity is never deleted.
            const bool moved = entry.prior == PriorItem::MovedAway;
            const std::string& made = entry.path.empty() ? entry.plannedPath : entry.path;
            if (!made.empty() && !(moved && HoldsSavedItem(made, entry))) fs.RemoveFile(made);
            if (!entry.backupPath.empty() && moved && !Restore(entry)) {
                if (HoldsSavedItem(entry.restorePath, entry)) {
                    // Only the backup's name was taken.
                    RemoveBackup(entry.backupPath);
                } else {
                    unrestored_.push_back({entry.restorePath, entry.backupPath});
                }
            }
            entry.backupPath.clear();
            return;
        }
    }
}

void InstallJournal::UndoUninstallKey(const JournalEntry& entry) {
    if (productKeyName_.empty()) return;
    std::error_code ec;
    if (platform::MachineRegistry().KeyExists(kUninstallKeyRoot, ec) && !ec)
        UndoKey(ProductUninstallKey(), entry);
}

void InstallJournal::UndoKey(const std::string& key, const JournalEntry& entry) {
    if (entry.prior == PriorItem::Untouchable) return;
    platform::Registry& registry = platform::MachineRegistry();
    PrivilegeScope restore("SeRestorePrivilege");
    bool restored = false;
    {
        if (!entry.backupPath.empty()) {
            // The key existed before: bring its saved content back, also
            // when something removed it in the meantime.
            restored = !registry.CreateKey(key) && !registry.RestoreKey(key, entry.backupPath);
        } else {
            registry.DeleteTree(key);
        }
    }
    // The saved copy is all that is left of the earlier key until it is back
    // in place: it stays in the backup folder otherwise.
    if (restored) RemoveBackup(entry.backupPath);
}

void InstallJournal::WithdrawShortcut() {
    if (currentEntries_.empty()) return;
    JournalEntry& entry = currentEntries_.back();
    if (entry.kind != JournalEntryKind::ProgramShortcut &&
        entry.kind != JournalEntryKind::UninstallShortcut &&
        entry.kind != JournalEntryKind::DesktopShortcut) {
        return;
    }
    pending_ = false;
    unrestored_.clear();
    // The shortcut was not made (its maker removes what it began).
    entry.plannedPath.clear();
    UndoItem(entry);
    if (!unrestored_.empty()) {
        // The earlier shortcut is neither back nor to be dropped: the entry
        // stays, failed, and its backup stays where it is.
        unrestored_.clear();
        entry.succeeded = false;
        return;
    }
    DropFrom(currentEntries_.size() - 1);
}

std::vector<UnrestoredItem> InstallJournal::RollBack() {
    auto& fs = platform::Files();
    unrestored_.clear();
    // The side files were changed last.
    bool associations = false;
    while (!sideEntries_.empty()) {
        JournalEntry& side = sideEntries_.back();
        if (side.kind == JournalEntryKind::InstalledFile) {
            associations = associations || platform::InAssociationsFolder(side.path);
            UndoItem(side);
        } else if (!side.restorePath.empty()) {
            UndoKey(side.restorePath, side);
        }
        sideEntries_.pop_back();
    }
    std::vector<std::string> notEmpty;
    while (!currentEntries_.empty()) {
        JournalEntry& entry = currentEntries_.back();
        switch (entry.kind) {
            case JournalEntryKind::CreatedFolder:
                if (fs.RemoveDirectory(entry.path) == std::errc::directory_not_empty)
                    notEmpty.push_back(entry.path);
                break;
            case JournalEntryKind::InstalledFile:
            case JournalEntryKind::ProgramShortcut:
            case JournalEntryKind::UninstallShortcut:
            case JournalEntryKind::DesktopShortcut:
                UndoItem(entry);
                break;
            case JournalEntryKind::UninstallKey:
                UndoUninstallKey(entry);
                break;
            case JournalEntryKind::ApplicationRegistration:
                // What the program's registration wrote to the store.
                if (!entry.restorePath.empty()) UndoKey(entry.restorePath, entry);
                break;
            case JournalEntryKind::DirectXUpdate:
                break;
        }
        currentEntries_.pop_back();
    }
    if (associations) {
        // The desktop's caches are rebuilt from the packages and entries put
        // back, as the product's unregistration rebuilds them, once every
        // entry of this installation is gone; a cache that now describes
        // nothing goes, and the folders it kept from going go after it.
        platform::RefreshAssociations(fs);
        for (const std::string& folder : notEmpty) fs.RemoveDirectory(folder);
    }
    DropBackupFolder();
    return std::exchange(unrestored_, {});
}

// ---------------------------------------------------------------------- the log

std::error_code InstallJournal::ReadLog(const std::optional<std::string>& logPath,
                                        unsigned codePage) {
    installPath.clear();
    shortcutPath.clear();
    if (!logPath) return {};
    InstallLogContents contents = InstallLogFile::Read(*logPath, codePage);
    auto isFolder = [](const std::string& path) {
        std::error_code ec;
        return !path.empty() && StatusOf(path, ec).type == FileType::Directory && !ec;
    };
    if (!contents.product.empty()) previousProduct = contents.product;
    if (isFolder(contents.installPath)) installPath = contents.installPath;
    if (isFolder(contents.shortcutPath)) shortcutPath = contents.shortcutPath;
    const std::error_code error = contents.Error();
    // Part of a list would make the next log forget the rest of the earlier
    // installation's items as if they had never been made.
    if (!error) previousEntries_.splice(previousEntries_.end(), contents.entries);
    return error;
}

bool InstallJournal::WriteLog(const std::string& logPath, const std::string& installFolder,
                              const std::string& startMenuFolder) {
    // Carry the earlier entries forward, keeping their order, ahead of this
    // installation's; drop those that this installation repeats.
    ItemIndex folders, files;
    std::set<JournalEntryKind> kinds;
    if (!previousEntries_.empty()) {
        for (const JournalEntry& current : currentEntries_) {
            kinds.insert(current.kind);
            if (current.kind == JournalEntryKind::CreatedFolder) folders.Add(current.path);
            if (current.kind == JournalEntryKind::InstalledFile) files.Add(current.path);
        }
    }
    while (!previousEntries_.empty()) {
        auto taken = std::prev(previousEntries_.end());
        bool duplicate;
        if (taken->kind == JournalEntryKind::CreatedFolder) {
            duplicate = folders.Contains(taken->path);
        } else if (taken->kind == JournalEntryKind::InstalledFile) {
            duplicate = files.Contains(taken->path);
        } else {
            duplicate = kinds.count(taken->kind) > 0;
        }
        if (duplicate) {
            previousEntries_.erase(taken);
        } else {
            // A carried entry counts for the earlier ones still to come.
            kinds.insert(taken->kind);
            if (taken->kind == JournalEntryKind::CreatedFolder) folders.Add(taken->path);
            if (taken->kind == JournalEntryKind::InstalledFile) files.Add(taken->path);
            currentEntries_.splice(currentEntries_.begin(), previousEntries_, taken);
        }
    }

    for (JournalEntry& entry : currentEntries_) {
        if (entry.kind == JournalEntryKind::UninstallKey) entry.path = UninstallKeyText();
        if (entry.kind == JournalEntryKind::ApplicationRegistration) {
            entry.path = std::string(InstallLogFile::kApplicationRegistrationText);
        }
    }
    std::string product = productText_;
    if (!previousProduct.empty()) product += " -- Update (" + previousProduct + ")";
    // Until the installation is marked complete, a kill rolls it back, the
    // earlier log (a copy: the new one is renamed over it) included.
    (void)RecordSideFile(logPath);
    bool written =
        InstallLogFile::Write(logPath, product, installFolder, startMenuFolder, currentEntries_);
    // From here a recovery only deletes the backups.
    (void)(PersistRecord(std::string(1, record::Complete)) && Commit());

    // The installation is final: the backups go, whether or not the log
    // could be written.
    for (JournalEntry& entry : currentEntries_) {
        if (entry.backupPath.empty()) continue;
        RemoveBackup(entry.backupPath);
        entry.backupPath.clear();
    }
    for (const JournalEntry& side : sideEntries_) {
        if (!side.backupPath.empty()) RemoveBackup(side.backupPath);
    }
    sideEntries_.clear();
    DropBackupFolder();
    return written;
}

// ------------------------------------------------------------------- recovery

// Empties one of the installation's private folders (the backups, the work
// folder): every item in it is the installation's own, made there by root.
// The items in `keep` (backups that could not be put back) stay.
void InstallJournal::EmptyPrivateFolder(const std::string& folder, bool keepUnrestored) {
    if (folder.empty()) return;
    auto& fs = platform::Files();
    std::error_code ec;
    const FileInfo info = StatusOf(folder, ec);
    // Only a folder of this process's user that nobody else may enter.
    if (ec || info.type != FileType::Directory || info.uid != geteuid() || (info.mode & 077))
        return;
    std::set<std::string> keep;
    if (keepUnrestored) {
        for (const UnrestoredItem& item : unrestored_) {
            keep.insert(item.backupPath);
            keep.insert(platform::ParentPath(item.backupPath));
        }
    }
    std::vector<std::string> names;
    if (fs.ListFolder(folder, names)) return;
    for (const std::string& name : names) {
        const std::string item = platform::JoinPath(folder, name);
        if (keep.count(item)) continue;
        if (StatusOf(item, ec).type == FileType::Directory && !ec) {
            // A saved key's own folder.
            std::vector<std::string> inner;
            if (!fs.ListFolder(item, inner)) {
                for (const std::string& file : inner) fs.RemoveFile(platform::JoinPath(item, file));
            }
            fs.RemoveDirectory(item);
        } else {
            fs.RemoveFile(item);
        }
    }
    fs.RemoveDirectory(folder);
}

struct RecoveryAccess {
    static RecoveryOutcome Recover(platform::FileSystem& files, const std::string& folder);
};

RecoveryOutcome RecoveryAccess::Recover(platform::FileSystem& files, const std::string& folder) {
    RecoveryOutcome out;
    const std::string path = DurableJournalPath(folder);
    std::error_code ec;
    const FileInfo info = files.Status(path, ec);
    if (ec) {
        out.error = ec;
        return out;
    }
    if (info.type == FileType::None) return out;
    out.found = true;
    DurableJournalContents contents;
    ec = ReadDurableJournal(files, path, contents);
    if (ec == std::errc::operation_not_permitted) return out;
    if (ec) {
        out.error = ec;
        return out;
    }
    out.believed = true;

    // The state the records leave; a record that cannot be read ends them,
    // as a torn one does.
    std::string keyName, productText, backupFolder, workFolder;
    bool header = false, complete = false;
    std::vector<JournalEntry> entries;
    std::vector<JournalEntry> side;
    for (const std::string& bytes : contents.records) {
        RecordReader r(bytes);
        const char tag = r.Tag();
        bool ok = true;
        if (tag == record::Header && !header) {
            keyName = r.Text();
            productText = r.Text();
            backupFolder = r.Text();
            ok = header = r.ok();
        } else if (tag == record::Entry && header) {
            JournalEntry e;
            ok = DecodeEntry(r, e);
            if (ok && e.position >= kSidePosition) {
                const std::size_t index = e.position - kSidePosition;
                if (index < side.size()) {
                    side[index] = e;
                } else if (index == side.size()) {
                    side.push_back(e);
                } else {
                    ok = false;
                }
            } else if (ok && e.position - entries.size() > (1u << 20) &&
                       e.position > entries.size()) {
                ok = false;  // no installation has that many entries
            } else if (ok) {
                // An entry that never reached the journal (one refused
                // before anything was done) changed nothing: its place
                // stays with nothing to undo.
                if (e.position >= entries.size()) {
                    JournalEntry nothing;
                    nothing.kind = JournalEntryKind::DirectXUpdate;
                    entries.resize(e.position + 1, nothing);
                }
                entries[e.position] = e;
            }
        } else if (tag == record::Drop && header) {
            const uint64_t position = r.U64();
            ok = r.ok();
            if (ok && position < entries.size()) entries.resize(position);
        } else if (tag == record::Work && header) {
            workFolder = r.Text();
            ok = r.ok();
        } else if (tag == record::Complete && header) {
            complete = r.ok();
            ok = complete;
        } else {
            ok = false;
        }
        if (!ok) break;
    }

    if (header) {
        InstallJournal journal(keyName, productText);
        out.product = productText;
        journal.backupFolder_ = backupFolder;
        if (complete) {
            // Only the backups were left to delete.
            out.completed = true;
            entries.insert(entries.end(), side.begin(), side.end());
            for (JournalEntry& e : entries) {
                if (!e.backupPath.empty()) journal.RemoveBackup(e.backupPath);
            }
            journal.DropBackupFolder();
        } else {
            for (JournalEntry& e : entries) journal.currentEntries_.push_back(std::move(e));
            for (JournalEntry& e : side) journal.sideEntries_.push_back(std::move(e));
            out.unrestored = journal.RollBack();
            journal.unrestored_ = out.unrestored;
        }
        // What else is there was saved or made with no record on the disk
        // yet, before anything it concerns was changed.
        journal.EmptyPrivateFolder(backupFolder, true);
        journal.unrestored_.clear();
        journal.EmptyPrivateFolder(workFolder, false);
    }
    if ((ec = files.RemoveFile(path)) || (ec = files.SyncFolder(folder))) out.error = ec;
    return out;
}

RecoveryOutcome RecoverInterruptedInstallation(platform::FileSystem& files,
                                               const std::string& folder) {
    return RecoveryAccess::Recover(files, folder);
}

std::string DescribeRecovery(const RecoveryOutcome& outcome, const std::string& folder) {
    if (!outcome.found)
        return outcome.error ? "cannot look for an interrupted installation in " + folder + ": " +
                                   outcome.error.message()
                             : std::string();
    const std::string journal = DurableJournalPath(folder);
    if (!outcome.believed) {
        if (outcome.error) return "cannot read " + journal + ": " + outcome.error.message();
        return journal + " is not used: a user other than root could have written it";
    }
    const std::string product =
        outcome.product.empty() ? std::string("the product") : outcome.product;
    std::string line = outcome.completed
                           ? "an interrupted installation of " + product +
                                 " had completed; its backups were removed"
                           : "an interrupted installation of " + product + " was rolled back";
    for (const UnrestoredItem& item : outcome.unrestored)
        line += "; not put back: " + item.path + " (its backup: " + item.backupPath + ")";
    if (outcome.error) line += "; " + journal + " could not be removed: " + outcome.error.message();
    return line;
}

}  // namespace mw
