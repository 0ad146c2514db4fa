// The uninstaller's work: from the entries of an install log, what to remove
// and in which order (a plain plan, testable without the file system), and
// carrying the plan out through the link-safe file system and the machine
// registry. Only what the log lists is ever removed, besides the log itself
// and the new logs that a writing of it which could not finish left beside
// it (plain files of the uninstaller's own user under the writer's names):
// shortcuts, then files, then the folders the installation created (only
// when empty), then the uninstall key, newest first within each; data files
// and the folders holding them stay unless asked; the log and the
// uninstaller itself go last, then the folders that held them.
//
// What another installation has made its own since (a shortcut that starts
// another program, the uninstall key or the maker's value naming another
// uninstaller or program) is left as it is. When an item cannot be removed,
// the uninstall key, the log and the uninstaller stay, and the log is
// written again with what is left, so that the next run finishes the work;
// a run that was killed half-way is finished the same way, as items already
// gone count as removed.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "journal/install_log.hpp"
#include "journal/journal.hpp"

namespace mw::product {

struct UninstallAction {
    enum class Kind { Shortcut, File, Folder, UninstallKey };
    Kind kind = Kind::File;
    std::string path;  // empty for the uninstall key
    bool operator==(const UninstallAction&) const = default;
};

struct UninstallPlan {
    // The installed program, to be run with "/Unregister" first; empty when
    // the log lists none.
    std::string program;
    // The log lists a successful registration run of the program.
    bool registered = false;
    // The running uninstaller and its log.
    std::string uninstaller;
    std::string log;
    std::vector<UninstallAction> actions;
    // actions[finalStep] on: the uninstall key, the log, the uninstaller and
    // the folders holding them, which the next run needs. They are taken
    // only when everything before them went.
    std::size_t finalStep = 0;
    // Data files and their folders, which stay.
    std::vector<std::string> kept;
};

// `logPath` and `selfPath` (the running uninstaller) are removed after
// every other item; folders holding either follow them.
UninstallPlan PlanUninstall(const std::list<JournalEntry>& entries, const std::string& logPath,
                            const std::string& selfPath, bool removeData);

struct UninstallReport {
    // Gone now (also what was gone already), by ItemName.
    std::vector<std::string> removed;
    // What could not be removed and why.
    std::vector<std::pair<std::string, std::string>> failed;
    // What another installation has made its own since: left as it is.
    std::vector<std::string> others;
    // Folders of the installation that still hold what is not ours.
    std::vector<std::string> notEmpty;
    // Kept for the next run because something failed: the uninstall key, the
    // log and the uninstaller (not in `failed`).
    std::vector<std::string> keptForNextRun;
    // The program's registration is undone (or was never this
    // installation's to undo).
    bool unregistered = false;
    bool complete() const { return failed.empty(); }
};

// Undoes the program's registration: the maker's value naming another
// program belongs to another installation and stays; otherwise the program
// runs "/Unregister" (as root only a program that no other user could have
// replaced), and when it is missing or may not run, the uninstaller undoes
// the registration itself with the program's own code. Then removes every
// item of the plan up to finalStep, never stopping early; then what a
// writing of the log that could not finish (a full disk, a kill) left
// beside it; the final ones only when nothing failed. Every removal is
// checked: what is still there is never reported as removed.
UninstallReport CarryOut(const UninstallPlan& plan);

// What the uninstaller does before it asks for confirmation: an
// installation that was killed before it ended is undone first (`recovered`
// gets the line for standard error, empty when there was none), then the log
// at `logPath` is read. As root only a log that no other user could have
// written or planted is believed, as it decides what root removes. An error
// when the log may not be acted on: not believed, unreadable, cut short, or
// not a whole version 1 log.
std::error_code PrepareUninstall(const std::string& logPath, unsigned codePage,
                                 InstallLogContents& log, std::string& recovered);

// Carries out `plan`, made from `log` (CarryOut). When anything is left, the
// log is written again with what is left (EntriesLeft), beside it and renamed
// over it, so that the next run finds that and only that; a log that cannot
// be written is named among the failures (the earlier one, which lists more,
// stays). Once the uninstaller itself is gone no run can follow, and no log
// is written into the folders it leaves.
UninstallReport Uninstall(const UninstallPlan& plan, const InstallLogContents& log);

// The entries of `entries` whose items are still this installation's after
// `report`: what failed or was kept (data files, the key, the uninstaller),
// with the texts the writer gives the key and the registration. The
// program's entry stays, even once its file is gone: it names the program
// whose registration the next run undoes and whose shortcuts it removes.
std::list<JournalEntry> EntriesLeft(const std::list<JournalEntry>& entries,
                                    const UninstallReport& report);

// Whether a desktop entry's text starts one of `programs` (its Exec
// command's program or its TryExec).
bool DesktopEntryStarts(std::string_view text, const std::vector<std::string>& programs);

// The machine root an uninstaller at `self` was installed under, for a run
// without MW_ROOT: the deepest folder above it whose store
// (var/lib/mw/registry.db) names it as the uninstall key's
// "UninstallString", else the deepest folder above it with a store, else
// "/". As root a store counts only when no other user could have replaced
// it (OnlyAdministratorCouldWrite).
std::string InstalledMachineRoot(const std::string& self);

// The item as the reports name it (the uninstall key by its registry path).
std::string ItemName(const UninstallAction& action);

}  // namespace mw::product
