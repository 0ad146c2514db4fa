// The install journal: an in-memory record of every change an installation
// makes (folders, files, shortcuts, the uninstall key, the program's own
// registration, the DirectX update), each with a backup of what it replaced.
// A failed installation is undone from it (RollBack); a successful one is
// written out as the install log that the product's uninstaller reads
// (WriteLog). It also carries what the earlier installation's log said.
//
// Kept on disk (KeepOnDisk), every change is also written to a durable
// journal file before it is made (durable_journal.hpp says in which order and
// why that survives a power loss), so that an installation the process did
// not live to finish is rolled back at the next start by the same undo code
// (RecoverInterruptedInstallation).
//
// Each kind of change is one unit (change_units.hpp): its Record... call and
// its undo sit side by side there, and this journal reaches them by kind.
// Every file operation goes through platform::Files() and every registry
// operation through platform::MachineRegistry(), looked up at each call (a
// test may swap them while a journal lives) and handed from there into the
// units. Nothing here throws or shows a message.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "journal/durable_journal.hpp"
#include "platform/file_system.hpp"

namespace mw {

namespace platform {
class Registry;
}
struct UndoServices;

// The numbers are written to the install log and the journal file. Each
// kind is one unit of change_units.cpp, which says how to add one.
enum class JournalEntryKind : int32_t {
    CreatedFolder = 0,
    InstalledFile = 1,
    ProgramShortcut = 2,
    UninstallShortcut = 3,
    DesktopShortcut = 4,
    UninstallKey = 5,
    ApplicationRegistration = 6,
    DirectXUpdate = 7,
};

// What became of the item that stood where a change was made. RollBack needs
// it to tell the installation's own files from those it found; it is not
// written to the log.
enum class PriorItem : uint8_t {
    None,         // nothing stood there: what stands there now is ours
    MovedAway,    // it was moved (or copied, then deleted) to backupPath
    LeftInPlace,  // it stays in place; backupPath holds a copy made before
    Untouchable,  // it could not be saved: nothing may replace or delete it
};

struct JournalEntry {
    JournalEntryKind kind = JournalEntryKind::CreatedFolder;
    std::string path;
    std::string backupPath;  // empty: no backup
    bool succeeded = false;
    int32_t fileKind = -1;  // PayloadKind for InstalledFile, else -1

    // Rollback bookkeeping (not in the log).
    PriorItem prior = PriorItem::None;
    // Where the saved item goes back: the entry's own path for files, the
    // earlier installation's shortcut for shortcuts.
    std::string restorePath;
    // Identity of a LeftInPlace item when it was copied.
    dev_t priorDevice = 0;
    ino_t priorInode = 0;
    // Identity of the saved file in its backup place (device, inode, owner):
    // only that item is ever put back. Empty (type None) for a saved key.
    platform::FileInfo backupItem;
    // Where a shortcut will be made, known before MarkResult gives `path`:
    // a recovery after a kill must find it.
    std::string plannedPath;
    // The entry's place in its list, which names it in the journal on disk.
    uint32_t position = 0;
};

// An item that RollBack could not put back: where it belongs and where its
// backup stays, so that the user can recover it.
struct UnrestoredItem {
    std::string path;
    std::string backupPath;
    bool operator==(const UnrestoredItem&) const = default;
};

// The three shortcuts an installation makes.
enum class ShortcutSlot : uint8_t { StartMenuProgram, StartMenuUninstaller, Desktop };

class InstallJournal {
public:
    // The product's key name under the uninstall key ("Arbolux 7") and its
    // display name with version ("Arbolux 7.13c"), both from the product's
    // identity. An empty key name makes every uninstall-key operation a no-op,
    // so that no rollback can ever touch the uninstall key itself.
    InstallJournal(std::string productKeyName, std::string productText);
    ~InstallJournal();
    InstallJournal(const InstallJournal&) = delete;
    InstallJournal& operator=(const InstallJournal&) = delete;

    // What the earlier installation's log said (filled by ReadLog).
    std::string installPath;
    std::string shortcutPath;
    std::string previousProduct;

    // The earlier installation's entries (filled by ReadLog).
    const std::list<JournalEntry>& PreviousEntries() const { return previousEntries_; }
    // This installation's changes, oldest first. Only the Record... calls,
    // MarkResult, WithdrawShortcut, RollBack and WriteLog change them: the
    // order and the backups they hold are what RollBack relies on.
    const std::list<JournalEntry>& CurrentEntries() const { return currentEntries_; }
    // The last entry of CurrentEntries() waits for its result.
    bool Pending() const { return pending_; }

    // Tests only: the lists as a log read and a run of records would leave them.
    void SetPreviousEntriesForTesting(std::list<JournalEntry> entries) {
        previousEntries_ = std::move(entries);
    }
    void SetCurrentEntriesForTesting(std::list<JournalEntry> entries, bool pending = false) {
        currentEntries_ = std::move(entries);
        pending_ = pending;
    }

    // Reads the earlier installation's log; no path only empties the two
    // folders. `codePage` converts a log without byte order mark (the
    // interface language's ANSI code page). Whatever was read before a line
    // that breaks the rules stays. A log that cannot be read to its end, or
    // was cut short, gives no entries (the list would not be whole): the
    // result is then the reason (see InstallLogContents::Error), and the
    // header lines it had are taken all the same.
    std::error_code ReadLog(const std::optional<std::string>& logPath, unsigned codePage);

    // Records a payload file before it is written. Returns false when the
    // file must not be written: its folder could not be made, or something
    // stands at the path that could not be saved (the entry then keeps that
    // item out of every later change, and the caller fails the step).
    bool RecordFile(const std::string& path, int32_t payloadKind, bool copyBackup);
    // Returns false when the earlier installation's shortcut of that kind
    // stands in the way and could not be moved away.
    // `link` is the shortcut's file as it will be made.
    bool RecordShortcut(ShortcutSlot slot, const std::string& folder, const std::string& link = {});
    // Call before the product's uninstall key is created or its values are
    // written; `existedBefore` says whether the key was there before this
    // installation (then it is saved for RollBack). False when the key
    // existed and could not be saved (RollBack then leaves it alone), or
    // when its record could not be kept (the key must then not be made).
    bool RecordUninstallKey(bool existedBefore);
    // `savedKey` (below HKEY_LOCAL_MACHINE) is what the program's
    // registration writes to: saved first, so that a rollback puts it back
    // as it was (or deletes it when it was not there).
    bool RecordRegistration(const std::string& savedKey = {});
    // A file the installation changes that its log does not list (the
    // earlier log, a launcher cache the system rebuilds): copied first, so
    // that a rollback after a kill puts it back. Only while the journal is
    // kept on disk: within one run nothing after these changes is undone.
    bool RecordSideFile(const std::string& path);
    // The same for a key of the store about to be made (with everything that
    // will be made below it): a rollback after a kill deletes it.
    bool RecordSideKey(const std::string& key);
    void RecordDirectXUpdate();
    void MarkResult(bool succeeded, const std::optional<std::string>& text = std::nullopt);
    // For a shortcut that could not be made: undoes the newest entry (a
    // shortcut) as RollBack would and forgets it, so that the earlier
    // installation's shortcut of that kind is back in place and its entry of
    // the earlier log is carried forward. When the earlier shortcut cannot be
    // put back, its backup is kept.
    void WithdrawShortcut();

    // True when the earlier log lists `path` (exactly) as a file it installed.
    bool WasInstalledBefore(std::string_view path) const;

    // Undoes every recorded change, newest first; never stops early. Returns
    // the replaced files and shortcuts that could not be put back; their
    // backups are kept (never deleted).
    std::vector<UnrestoredItem> RollBack();
    // Carries the earlier entries forward, writes the log, then deletes every
    // backup. True when the log was written completely.
    bool WriteLog(const std::string& logPath, const std::string& installFolder,
                  const std::string& startMenuFolder);

    // From here on every change is written to a journal file in `folder`
    // (made when missing) before it is made; `hook` sees every record. Fails
    // when that file cannot be made, or one is there still to recover:
    // nothing may then be changed.
    std::error_code KeepOnDisk(platform::FileSystem& files, const std::string& folder,
                               RecordHook hook = {});
    bool OnDisk() const { return durable_ != nullptr; }
    // The work folder, recorded before it is made (its files are the
    // installation's own and go with it).
    bool RecordWorkFolder(const std::string& folder);
    // The installation is over (written to its log, or rolled back) and its
    // work folder gone: the journal file goes, and the folders made for it.
    void EndOnDisk();

    // Creates the missing levels of `folder`, recording each one made.
    // Returns false when a level could not be made.
    bool CreateFolders(const std::string& folder);
    // Saves the item at `path` (moved away, or copied when `copy`) under a new
    // unique name in the journal's private backup folder; without a path only
    // makes the (empty) file. Returns the backup's path, empty on failure
    // (the item is then exactly as it was).
    std::string BackupToTemp(const std::optional<std::string>& path, bool copy);

    // The registry key of the product below the uninstall key.
    std::string ProductUninstallKey() const;
    // The text the log gives an UninstallKey entry.
    std::string UninstallKeyText() const;

private:
    friend struct RecoveryAccess;
    JournalEntry& Append(JournalEntryKind kind);
    // Writes the entry's state to the journal file (no-ops when not on
    // disk); Commit puts what was written on the disk.
    bool Persist(const JournalEntry& entry);
    bool PersistRecord(const std::string& record);
    bool Commit();
    // Forgets the entries from `position` on (they were never made).
    void DropFrom(std::size_t position);
    void EmptyPrivateFolder(const std::string& folder, bool keepUnrestored);
    std::string SaveItem(const std::string* path, bool copy, JournalEntry* entry);
    bool CopyOnDisk(const std::string& backup);
    bool SaveFor(platform::FileSystem& files, JournalEntry& entry, const std::string& original,
                 bool copy);
    bool CreateFolders(platform::FileSystem& files, const std::string& folder);
    bool SaveKey(platform::Registry& store, JournalEntry& entry, const std::string& key,
                 bool existedBefore);
    // What the change units' undos work with: the machine's services, this
    // journal's backups and its list of what could not be put back.
    UndoServices UndoWith();
    void RemoveBackup(const std::string& backup);
    void DropBackupFolder();
    const std::string& BackupFolder();

    std::list<JournalEntry> previousEntries_;
    std::list<JournalEntry> currentEntries_;
    bool pending_ = false;
    std::string productKeyName_;
    std::string productText_;
    std::string backupFolder_;                // private folder of this journal's backups
    std::vector<std::string> strays_;         // backups whose deletion failed, tried again
    std::vector<UnrestoredItem> unrestored_;  // filled by the undos during RollBack

    std::unique_ptr<DurableJournalFile> durable_;
    std::vector<std::string> journalLevels_;  // folders made for the journal file
    std::string plannedBackupFolder_;         // the backup folder's name, on disk first
    bool backupFolderSynced_ = false;         // its name is on the disk too
    std::string workFolder_;
    // Changes kept out of the log (RecordSideFile), undone before the others.
    std::list<JournalEntry> sideEntries_;
};

// What the next start found of an installation the process did not finish.
struct RecoveryOutcome {
    bool found = false;                      // a journal file was there
    bool believed = false;                   // and nobody but root could have written it
    bool completed = false;                  // the installation had finished: only its backups went
    std::string product;                     // the product text of that installation
    std::vector<UnrestoredItem> unrestored;  // what could not be put back
    std::error_code error;                   // the journal could not be read or removed
};

// Finds the journal file in `folder` and, when it is believed, undoes the
// installation it describes (newest change first, as RollBack does) or, for
// one that had finished, deletes what was left of its backups; then the file
// goes. A journal another user could have written is left as it is.
RecoveryOutcome RecoverInterruptedInstallation(platform::FileSystem& files,
                                               const std::string& folder);

// The one line a tool writes to standard error about what the recovery did
// (empty when it found nothing). `folder` is where it looked.
std::string DescribeRecovery(const RecoveryOutcome& outcome, const std::string& folder);

// The same-item test used when the earlier entries are carried forward: equal
// paths, else the same existing file or folder, else (when neither exists)
// equal after being made absolute and normalised, ignoring case.
bool IsSameItem(const std::string& a, const std::string& b);

// The registry path of the system's uninstall key (below HKEY_LOCAL_MACHINE).
inline constexpr std::string_view kUninstallKeyRoot =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

}  // namespace mw
