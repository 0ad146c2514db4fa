#include "journal/change_units.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "journal/install_log.hpp"
#include "journal/security.hpp"
#include "platform/file_system.hpp"
#include "platform/path.hpp"
#include "platform/registry.hpp"

namespace mw {
namespace {

using platform::FileInfo;
using platform::FileType;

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

// ------------------------------------------------ saved items (files, launchers)

// Puts a saved item back at its place, replacing whatever stands there. Only
// the item the journal saved goes back, as it was (an owner is never
// changed): anything else in the backup place stays there, and the entry is
// not restored.
bool Restore(const JournalEntry& entry, UndoServices& s) {
    if (entry.backupItem.type == FileType::None) return false;
    std::error_code ec =
        s.files.RenameIfSame(entry.backupPath, entry.restorePath, entry.backupItem);
    if (ec == std::errc::cross_device_link) {
        std::error_code statusError;
        const FileInfo now = s.files.Status(entry.backupPath, statusError);
        if (statusError || now.device != entry.backupItem.device ||
            now.inode != entry.backupItem.inode || now.uid != entry.backupItem.uid)
            return false;
        if (s.files.CopyFile(entry.backupPath, entry.restorePath)) return false;
        // The item is back on the disk, under its name, before its backup
        // goes: a journal on disk may still name the backup as its only copy.
        if (s.files.SyncFile(entry.restorePath) ||
            s.files.SyncFolder(platform::ParentPath(entry.restorePath)))
            return false;
        s.dropBackup(entry.backupPath);
        return true;
    }
    return !ec;
}

// True when `path` holds the very item the entry saved (device, inode, owner).
bool HoldsSavedItem(platform::FileSystem& files, const std::string& path,
                    const JournalEntry& entry) {
    if (entry.backupItem.type == FileType::None) return false;
    std::error_code ec;
    const FileInfo now = files.Status(path, ec);
    return !ec && now.type == entry.backupItem.type && now.device == entry.backupItem.device &&
           now.inode == entry.backupItem.inode && now.uid == entry.backupItem.uid;
}

// True when the file at `path` is still the one that was copied to `backup`:
// the same file, with the same content.
bool UnchangedSinceCopy(platform::FileSystem& files, const JournalEntry& entry) {
    std::error_code ec;
    FileInfo now = files.Status(entry.restorePath, ec);
    if (ec || now.type != FileType::Regular || now.device != entry.priorDevice ||
        now.inode != entry.priorInode) {
        return false;
    }
    FileInfo copy = files.Status(entry.backupPath, ec);
    if (ec || copy.type != FileType::Regular || copy.size != now.size) return false;
    std::unique_ptr<platform::InputFile> a = files.OpenForRead(entry.restorePath, ec);
    if (!a || ec) return false;
    std::unique_ptr<platform::InputFile> b = files.OpenForRead(entry.backupPath, ec);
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

// The undo of every change that writes a file where an item may have stood
// (a payload file, a launcher, a side file): what the installation wrote
// goes, and the saved item comes back.
void UndoSavedItem(JournalEntry& entry, UndoServices& s) {
    switch (entry.prior) {
        case PriorItem::Untouchable:
            // The installation wrote nothing there; for a shortcut, only what
            // stands at another path than the earlier one is ours.
            if (!entry.path.empty() && !IsSameItem(entry.path, entry.restorePath)) {
                s.files.RemoveFile(entry.path);
            }
            return;
        case PriorItem::LeftInPlace:
            if (UnchangedSinceCopy(s.files, entry)) {
                // Undo what was granted on the file, keep the file itself.
                s.files.CopyMetadata(entry.backupPath, entry.restorePath);
                s.dropBackup(entry.backupPath);
            } else if (Restore(entry, s)) {
                if (!entry.path.empty() && !IsSameItem(entry.path, entry.restorePath)) {
                    s.files.RemoveFile(entry.path);
                }
            } else {
                s.unrestored.push_back({entry.restorePath, entry.backupPath});
            }
            entry.backupPath.clear();
            return;
        case PriorItem::None:
        case PriorItem::MovedAway: {
            // After a kill the saved item may never have left (or may be back
            // already): the item that holds its identity is never deleted.
            const bool moved = entry.prior == PriorItem::MovedAway;
            const std::string& made = entry.path.empty() ? entry.plannedPath : entry.path;
            if (!made.empty() && !(moved && HoldsSavedItem(s.files, made, entry)))
                s.files.RemoveFile(made);
            if (!entry.backupPath.empty() && moved && !Restore(entry, s)) {
                if (HoldsSavedItem(s.files, entry.restorePath, entry)) {
                    // Only the backup's name was taken.
                    s.dropBackup(entry.backupPath);
                } else {
                    s.unrestored.push_back({entry.restorePath, entry.backupPath});
                }
            }
            entry.backupPath.clear();
            return;
        }
    }
}

// ----------------------------------------------- saved keys (the store's keys)

// The undo of every change to a key of the store: a key that was there
// before gets its saved content back, also when something removed it in the
// meantime; one that was not there goes with everything below it.
void UndoKey(const std::string& key, const JournalEntry& entry, UndoServices& s) {
    if (entry.prior == PriorItem::Untouchable) return;
    PrivilegeScope restore("SeRestorePrivilege");
    bool restored = false;
    if (!entry.backupPath.empty()) {
        restored = !s.store.CreateKey(key) && !s.store.RestoreKey(key, entry.backupPath);
    } else {
        s.store.DeleteTree(key);
    }
    // The saved copy is all that is left of the earlier key until it is back
    // in place: it stays in the backup folder otherwise.
    if (restored) s.dropBackup(entry.backupPath);
}

}  // namespace

// Saves what stands at `original` for `entry`. False (and the entry marked
// Untouchable) when something stands there that could not be saved.
bool InstallJournal::SaveFor(platform::FileSystem& files, JournalEntry& entry,
                             const std::string& original, bool copy) {
    entry.restorePath = original;
    std::error_code ec;
    FileInfo info = files.Status(original, ec);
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

// Saves `key` of `store` for `entry` before it changes; a key that was not
// there is recorded as such, to be deleted by a rollback.
bool InstallJournal::SaveKey(platform::Registry& store, JournalEntry& entry, const std::string& key,
                             bool existedBefore) {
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
            ec = store.SaveKey(key, name);
        }
        // The saved key is on the disk before the record that names it.
        if (!ec && CopyOnDisk(name)) {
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

// ------------------------------------------------------------------ folder made

bool InstallJournal::CreateFolders(const std::string& folder) {
    return CreateFolders(platform::Files(), folder);
}

bool InstallJournal::CreateFolders(platform::FileSystem& fs, const std::string& folder) {
    bool absolute = folder.starts_with('/');
    std::string prefix;
    const std::vector<std::string> parts = platform::PathElements(folder);
    for (std::size_t level = 0; level < parts.size(); ++level) {
        if (absolute || !prefix.empty()) prefix += '/';
        prefix += parts[level];
        std::error_code ec;
        FileInfo info = fs.Status(prefix, ec);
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

namespace {

// A level that was not made (a kill before it) or holds something not ours
// stays: only an empty folder goes.
void UndoCreatedFolder(JournalEntry& entry, UndoServices& s) {
    if (s.files.RemoveDirectory(entry.path) == std::errc::directory_not_empty)
        s.foldersLeft.push_back(entry.path);
}

}  // namespace

// --------------------------------------------------------------- file installed

bool InstallJournal::RecordFile(const std::string& path, int32_t payloadKind, bool copyBackup) {
    platform::FileSystem& files = platform::Files();
    pending_ = true;
    bool ok = true;
    if (const std::string folder = platform::ParentPath(path); !folder.empty() && folder != "/")
        ok = CreateFolders(files, folder);
    JournalEntry& entry = Append(JournalEntryKind::InstalledFile);
    entry.path = path;
    entry.fileKind = payloadKind;
    if (!ok) {
        // Nothing may be written there; nothing there is touched.
        entry.restorePath = path;
        entry.prior = PriorItem::Untouchable;
        return false;
    }
    return SaveFor(files, entry, path, copyBackup);
}

// ---------------------------------------------------------------------- shortcut

bool InstallJournal::RecordShortcut(ShortcutSlot slot, const std::string& folder,
                                    const std::string& link) {
    platform::FileSystem& files = platform::Files();
    pending_ = true;
    bool ok = CreateFolders(files, folder);
    JournalEntryKind kind =
        slot == ShortcutSlot::StartMenuProgram       ? JournalEntryKind::ProgramShortcut
        : slot == ShortcutSlot::StartMenuUninstaller ? JournalEntryKind::UninstallShortcut
                                                     : JournalEntryKind::DesktopShortcut;
    JournalEntry& entry = Append(kind);
    entry.plannedPath = link;
    for (const JournalEntry& earlier : previousEntries_) {
        if (earlier.kind != kind) continue;
        if (!earlier.path.empty()) return SaveFor(files, entry, earlier.path, false) && ok;
        break;
    }
    // Without an earlier launcher of the kind, whatever stands where this one
    // goes (a launcher whose log was lost, a file of the user's) is saved in
    // its place, so that a launcher that cannot be made, or a rollback after
    // a kill, puts it back instead of leaving it overwritten.
    if (!link.empty()) return SaveFor(files, entry, link, false) && ok;
    if (!Persist(entry) || !Commit()) {
        entry.prior = PriorItem::Untouchable;
        return false;
    }
    return ok;
}

std::error_code WriteLauncher(platform::FileSystem& files, const std::string& link,
                              const std::string& text, bool executable) {
    std::error_code ec;
    std::unique_ptr<platform::OutputFile> out = files.OpenForWrite(link, ec);
    if (!out || ec) return ec ? ec : std::make_error_code(std::errc::io_error);
    ec = out->Write(text.data(), text.size());
    std::error_code closed = out->Close();
    if (!ec) ec = closed;
    if (!ec) ec = files.SetMode(link, executable ? 0755 : 0644);
    if (ec) files.RemoveFile(link);
    return ec;
}

void InstallJournal::WithdrawShortcut() {
    if (currentEntries_.empty()) return;
    JournalEntry& entry = currentEntries_.back();
    const ChangeUnit& unit = ChangeUnitOf(entry.kind);
    if (!unit.shortcut) return;
    pending_ = false;
    unrestored_.clear();
    // The shortcut was not made (its maker removes what it began).
    entry.plannedPath.clear();
    UndoServices services = UndoWith();
    unit.undo(entry, services);
    if (!unrestored_.empty()) {
        // The earlier shortcut is neither back nor to be dropped: the entry
        // stays, failed, and its backup stays where it is.
        unrestored_.clear();
        entry.succeeded = false;
        return;
    }
    DropFrom(currentEntries_.size() - 1);
}

// ------------------------------------------------------------------ uninstall key

bool InstallJournal::RecordUninstallKey(bool existedBefore) {
    pending_ = true;
    JournalEntry& entry = Append(JournalEntryKind::UninstallKey);
    if (productKeyName_.empty()) return true;
    return SaveKey(platform::MachineRegistry(), entry, ProductUninstallKey(), existedBefore);
}

bool WriteUninstallKey(platform::Registry& store, const std::string& key, bool existed,
                       const std::vector<NamedValue>& values, std::size_t required) {
    if (!existed && store.CreateKey(key)) return false;
    bool ok = true;
    std::size_t index = 0;
    for (const NamedValue& v : values) {
        const std::error_code written = store.SetValue(key, v.name, v.value);
        if (index++ < required && written) ok = false;
    }
    return ok;
}

namespace {

void UndoUninstallKey(JournalEntry& entry, UndoServices& s) {
    if (s.productUninstallKey.empty()) return;
    std::error_code ec;
    if (s.store.KeyExists(kUninstallKeyRoot, ec) && !ec) UndoKey(s.productUninstallKey, entry, s);
}

std::string UninstallKeyLogText(const std::string& productUninstallKey) {
    return "HKEY_LOCAL_MACHINE\\" + productUninstallKey;
}

}  // namespace

// --------------------------------------------------------- program's registration

bool InstallJournal::RecordRegistration(const std::string& savedKey) {
    pending_ = true;
    JournalEntry& entry = Append(JournalEntryKind::ApplicationRegistration);
    if (savedKey.empty()) return Persist(entry) && Commit();
    platform::Registry& store = platform::MachineRegistry();
    std::error_code ec;
    const bool existed = store.KeyExists(savedKey, ec);
    entry.restorePath = savedKey;
    if (ec) {
        entry.prior = PriorItem::Untouchable;
        return false;
    }
    return SaveKey(store, entry, savedKey, existed);
}

namespace {

// What the program's registration wrote to the store (a side key too).
void UndoRegistration(JournalEntry& entry, UndoServices& s) {
    if (!entry.restorePath.empty()) UndoKey(entry.restorePath, entry, s);
}

std::string RegistrationLogText(const std::string&) {
    return std::string(InstallLogFile::kApplicationRegistrationText);
}

}  // namespace

// ---------------------------------------------------------------- DirectX update

void InstallJournal::RecordDirectXUpdate() {
    pending_ = true;
    // It changes nothing a rollback undoes; its record keeps the places of
    // the entries after it.
    (void)Persist(Append(JournalEntryKind::DirectXUpdate));
}

namespace {

void UndoNothing(JournalEntry&, UndoServices&) {}

}  // namespace

// ------------------------------------------------------------------ side changes
//
// Changes the log does not list, recorded only while the journal is on disk:
// a side file is undone as an installed file, a side key as the program's
// registration.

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
    return SaveFor(platform::Files(), entry, path, true);
}

// ------------------------------------------------------------------ registration

namespace {

using K = JournalEntryKind;
using R = RepeatedWhen;

constexpr ChangeUnit kChangeUnits[] = {
    {K::CreatedFolder, UndoCreatedFolder, R::SameItem, nullptr, false},
    {K::InstalledFile, UndoSavedItem, R::SameItem, nullptr, false},
    {K::ProgramShortcut, UndoSavedItem, R::SameKind, nullptr, true},
    {K::UninstallShortcut, UndoSavedItem, R::SameKind, nullptr, true},
    {K::DesktopShortcut, UndoSavedItem, R::SameKind, nullptr, true},
    {K::UninstallKey, UndoUninstallKey, R::SameKind, UninstallKeyLogText, false},
    {K::ApplicationRegistration, UndoRegistration, R::SameKind, RegistrationLogText, false},
    {K::DirectXUpdate, UndoNothing, R::SameKind, nullptr, false},
};

// Each row stands at its kind's number, and the last kind has its row.
constexpr bool EveryKindHasItsRow() {
    for (std::size_t i = 0; i < std::size(kChangeUnits); ++i)
        if (static_cast<std::size_t>(kChangeUnits[i].kind) != i) return false;
    return std::size(kChangeUnits) == static_cast<std::size_t>(K::DirectXUpdate) + 1;
}
static_assert(EveryKindHasItsRow(), "a kind of change without its row in kChangeUnits");

// What stands for an entry of a kind this program never makes.
constexpr ChangeUnit kNoChange = {K::DirectXUpdate, UndoNothing, R::SameKind, nullptr, false};

}  // namespace

const ChangeUnit* FindChangeUnit(int64_t number) {
    for (const ChangeUnit& unit : kChangeUnits) {
        if (static_cast<int64_t>(unit.kind) == number) return &unit;
    }
    return nullptr;
}

const ChangeUnit& ChangeUnitOf(JournalEntryKind kind) {
    const ChangeUnit* unit = FindChangeUnit(static_cast<int64_t>(kind));
    return unit ? *unit : kNoChange;
}

}  // namespace mw
