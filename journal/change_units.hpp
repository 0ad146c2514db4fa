// The kinds of change an installation makes, one unit each. A unit holds
// the preparation of its change (what stands there is saved and the entry
// is on the disk before anything changes; for folders the change itself)
// beside its undo, and says how the install log and the next installation
// treat its entries. RollBack, the recovery after a kill, WithdrawShortcut,
// the journal file's reader and the install log's reader and writer reach a
// kind only through its unit; none of them lists the kinds.
//
// Adding a kind of change:
//   1. give it the next number in JournalEntryKind: the numbers are written
//      to the install log and to the journal file, so the existing ones
//      never change;
//   2. write its unit in change_units.cpp, beside the others: its Record...
//      call (declared with the others in journal.hpp), its undo and, when
//      it needs nothing but the machine's services, its do;
//   3. add its row to the registration at the end of change_units.cpp.
// The step of the install sequence that makes the change calls the
// Record... first and does not begin when that fails. What the product's
// uninstaller does with an entry of the kind is the uninstaller's own.
//
// An undo never assumes that its change got anywhere: the change may have
// stopped half way (a file partly written, some folder levels made, a key
// made without its values) or, after a kill, not have begun at all.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "journal/journal.hpp"
#include "platform/registry.hpp"

namespace mw {

// What an undo works with; the journal that undoes hands it in.
struct UndoServices {
    platform::FileSystem& files;
    platform::Registry& store;
    // A backup that is no longer needed (put back, or its item never left):
    // the journal deletes it, now or when it lets go of its backup folder.
    std::function<void(const std::string& backup)> dropBackup;
    // What could not be put back, and where its backup stays.
    std::vector<UnrestoredItem>& unrestored;
    // The product's key below the uninstall key; empty: that key is never
    // touched.
    std::string productUninstallKey;
    // Folders of this installation that were not empty when their turn came
    // (a cache the desktop's tools keep there, say): tried again once the
    // caches are rebuilt.
    std::vector<std::string> foldersLeft{};
};

// When an earlier installation's entry, carried into the new log, is one
// that the new installation repeats (and is dropped).
enum class RepeatedWhen : uint8_t {
    SameItem,  // the new one has an entry of the kind for the same item (IsSameItem)
    SameKind,  // the new one has any entry of the kind
};

struct ChangeUnit {
    JournalEntryKind kind;
    // Undoes one entry of the kind; the newest entry is undone first.
    void (*undo)(JournalEntry& entry, UndoServices& services);
    RepeatedWhen repeatedWhen;
    // The text by which the log names the change instead of a path (its
    // reader then gives the entry no path), from the product's key below the
    // uninstall key; null: the entry's path.
    std::string (*logText)(const std::string& productUninstallKey);
    // A launcher that its step takes back when it could not be made.
    bool shortcut;
};

// The unit of the kind with this number (as in the log or the journal
// file); null when no kind has it.
const ChangeUnit* FindChangeUnit(int64_t number);
// The unit of an entry's kind. A number no kind has (an entry that was never
// made by this program) gets a unit that changes nothing.
const ChangeUnit& ChangeUnitOf(JournalEntryKind kind);

// The dos that need nothing but the machine's services sit in their units
// too; the others (a payload file's bytes, the registration run, the DirectX
// setup) are made by their steps of the install sequence, after the unit's
// Record... call.

// The launcher's do: `text` written to `link`, executable for the desktop
// (which runs only those). A file that was begun and could not be finished
// is deleted again.
std::error_code WriteLauncher(platform::FileSystem& files, const std::string& link,
                              const std::string& text, bool executable);

struct NamedValue {
    std::string name;
    platform::RegValue value;
};

// The uninstall key's do: `key` is made when it was not there, then every
// value is written in order. False when the key could not be made or one of
// the first `required` values could not be written; the others are written
// all the same.
bool WriteUninstallKey(platform::Registry& store, const std::string& key, bool existed,
                       const std::vector<NamedValue>& values, std::size_t required);

// Positions from here on name the side entries (RecordSideFile,
// RecordSideKey) in the journal file: they are in no list the log sees.
inline constexpr uint32_t kSidePosition = 0x80000000u;

}  // namespace mw
