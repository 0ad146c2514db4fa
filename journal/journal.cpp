#include "journal/journal.hpp"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "journal/change_units.hpp"
#include "journal/install_log.hpp"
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
    return r.ok() && FindChangeUnit(static_cast<uint32_t>(e.kind)) != nullptr;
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

// A record that names a copied backup (or a saved key) must not reach the
// disk ahead of the backup's bytes (the kernel may write the record back on
// its own once it is appended): otherwise a power loss could leave a record
// pointing at an empty or partial copy of an item that had already been
// replaced. The backup's name is new in its folder, so the folder is synced
// too; a saved key's folder is itself new in the backup folder, which is
// synced then as well; and the first time the temporary folder, for the
// backup folder's own name. Without a journal on disk no later start would
// look for the backup.
bool InstallJournal::CopyOnDisk(const std::string& backup) {
    if (!durable_) return true;
    auto& fs = platform::Files();
    std::string folder = platform::ParentPath(backup);
    if (fs.SyncFile(backup) || fs.SyncFolder(folder)) return false;
    if (folder != backupFolder_ && platform::ParentPath(folder) == backupFolder_) {
        folder = backupFolder_;
        if (fs.SyncFolder(folder)) return false;
    }
    if (!backupFolderSynced_ && folder == backupFolder_) {
        if (fs.SyncFolder(platform::ParentPath(folder))) return false;
        backupFolderSynced_ = true;
    }
    return true;
}

std::string InstallJournal::BackupToTemp(const std::optional<std::string>& path, bool copy) {
    return SaveItem(path ? &*path : nullptr, copy, nullptr);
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

UndoServices InstallJournal::UndoWith() {
    return UndoServices{
        platform::Files(),
        platform::MachineRegistry(),
        [this](const std::string& backup) { RemoveBackup(backup); },
        unrestored_,
        productKeyName_.empty() ? std::string() : ProductUninstallKey(),
    };
}

std::vector<UnrestoredItem> InstallJournal::RollBack() {
    unrestored_.clear();
    UndoServices services = UndoWith();
    // The side files were changed last.
    bool associations = false;
    while (!sideEntries_.empty()) {
        JournalEntry& side = sideEntries_.back();
        associations = associations || (side.kind == JournalEntryKind::InstalledFile &&
                                        platform::InAssociationsFolder(side.path));
        ChangeUnitOf(side.kind).undo(side, services);
        sideEntries_.pop_back();
    }
    while (!currentEntries_.empty()) {
        JournalEntry& entry = currentEntries_.back();
        ChangeUnitOf(entry.kind).undo(entry, services);
        currentEntries_.pop_back();
    }
    if (associations) {
        // The desktop's caches are rebuilt from the packages and entries put
        // back, as the product's unregistration rebuilds them, once every
        // entry of this installation is gone; a cache that now describes
        // nothing goes, and the folders it kept from going go after it.
        platform::RefreshAssociations(services.files);
        for (const std::string& folder : services.foldersLeft)
            services.files.RemoveDirectory(folder);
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
    std::map<JournalEntryKind, ItemIndex> items;  // of the kinds repeated by item
    std::set<JournalEntryKind> kinds;
    auto count = [&](const JournalEntry& entry) {
        kinds.insert(entry.kind);
        if (ChangeUnitOf(entry.kind).repeatedWhen == RepeatedWhen::SameItem)
            items[entry.kind].Add(entry.path);
    };
    if (!previousEntries_.empty()) {
        for (const JournalEntry& current : currentEntries_) count(current);
    }
    while (!previousEntries_.empty()) {
        auto taken = std::prev(previousEntries_.end());
        const bool duplicate = ChangeUnitOf(taken->kind).repeatedWhen == RepeatedWhen::SameItem
                                   ? items[taken->kind].Contains(taken->path)
                                   : kinds.count(taken->kind) > 0;
        if (duplicate) {
            previousEntries_.erase(taken);
        } else {
            // A carried entry counts for the earlier ones still to come.
            count(*taken);
            currentEntries_.splice(currentEntries_.begin(), previousEntries_, taken);
        }
    }

    for (JournalEntry& entry : currentEntries_) {
        if (const auto logText = ChangeUnitOf(entry.kind).logText)
            entry.path = logText(ProductUninstallKey());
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
    std::vector<std::optional<JournalEntry>> entries;  // none: a place no record reached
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
                if (e.position >= entries.size()) entries.resize(e.position + 1);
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
            for (const std::optional<JournalEntry>& e : entries) {
                if (e && !e->backupPath.empty()) journal.RemoveBackup(e->backupPath);
            }
            journal.DropBackupFolder();
        } else {
            for (std::optional<JournalEntry>& e : entries) {
                if (e) journal.currentEntries_.push_back(std::move(*e));
            }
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
