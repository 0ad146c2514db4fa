#include "product/uninstall.hpp"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "app/identity.hpp"
#include "engine/payload_extractor.hpp"
#include "journal/install_log.hpp"
#include "journal/journal.hpp"
#include "platform/associations.hpp"
#include "platform/elevation.hpp"
#include "platform/file_system.hpp"
#include "platform/os_error.hpp"
#include "platform/path.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/trusted_path.hpp"
#include "product/registration.hpp"

namespace mw::product {
namespace {

using Kind = UninstallAction::Kind;
using platform::FileType;

bool IsBelow(const std::string& path, const std::string& folder) {
    if (folder == "/") return path.size() > 1 && path[0] == '/';
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

bool EndsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string Why(const std::error_code& ec) {
    return ec.message();
}

// Removes a file of the installation: only a regular file, never a link,
// folder or device someone put in its place.
std::error_code RemoveListedFile(const std::string& path) {
    std::error_code ec;
    const platform::FileInfo info = platform::Files().Status(path, ec);
    if (ec) return ec;
    if (info.type == FileType::None) return {};
    if (info.type != FileType::Regular)
        return platform::OsError(std::errc::operation_not_permitted);
    return platform::Files().RemoveFile(path);
}

std::error_code RemoveListedFolder(const std::string& path) {
    std::error_code ec;
    const platform::FileInfo info = platform::Files().Status(path, ec);
    if (ec) return ec;
    if (info.type == FileType::None) return {};
    if (info.type != FileType::Directory) return platform::OsError(std::errc::not_a_directory);
    return platform::Files().RemoveDirectory(path);
}

// A desktop entry's string value: "\s", "\n", "\t", "\r" and "\\" stand for
// their characters.
std::string UnescapeValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char c = value[++i];
        out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    return out;
}

// The program an Exec command starts: its first argument, unquoted ("%%"
// is a literal '%').
std::string ExecProgram(std::string_view command) {
    std::string program;
    std::size_t i = 0;
    if (!command.empty() && command[0] == '"') {
        for (i = 1; i < command.size() && command[i] != '"'; ++i) {
            if (command[i] == '\\' && i + 1 < command.size()) ++i;
            program += command[i];
        }
    } else {
        program = command.substr(0, command.find(' '));
    }
    std::string out;
    for (std::size_t j = 0; j < program.size(); ++j) {
        out += program[j];
        if (program[j] == '%' && j + 1 < program.size() && program[j + 1] == '%') ++j;
    }
    return out;
}

// What became of one item.
enum class Outcome { Removed, Others, Failed };

struct Result {
    Outcome outcome = Outcome::Removed;
    std::error_code error;
    std::string why;  // when there is no error code to tell it
};

Result FromError(std::error_code ec) {
    return ec ? Result{Outcome::Failed, ec, {}} : Result{};
}

// The installer's shortcuts take a few hundred bytes: a file far larger is
// not one of them, and is not read whole.
constexpr std::size_t kLargestShortcut = 1 << 20;

// Only a shortcut that starts this installation's program or uninstaller
// is ours: another installation may have put its own at the same place.
Result RemoveShortcut(const std::string& path, const UninstallPlan& plan) {
    // A shortcut of ours is a desktop entry; anything else at its place is
    // not ours to remove.
    if (!EndsWith(path, ".desktop"))
        return FromError(platform::OsError(std::errc::operation_not_permitted));
    std::error_code ec;
    const platform::FileInfo info = platform::Files().Status(path, ec);
    if (ec) return FromError(ec);
    if (info.type == FileType::None) return {};
    if (info.type != FileType::Regular)
        return FromError(platform::OsError(std::errc::operation_not_permitted));
    if (info.size > kLargestShortcut) return {Outcome::Others, {}, {}};
    std::unique_ptr<platform::InputFile> in = platform::Files().OpenForRead(path, ec);
    if (!in) return FromError(ec ? ec : platform::OsError(std::errc::io_error));
    std::string text;
    char buffer[4096];
    for (;;) {
        std::size_t got = 0;
        if (auto read = in->Read(buffer, sizeof buffer, got)) return FromError(read);
        if (got == 0) break;
        text.append(buffer, got);
        if (text.size() > kLargestShortcut) return {Outcome::Others, {}, {}};
    }
    std::vector<std::string> ours{plan.uninstaller};
    if (!plan.program.empty()) ours.push_back(plan.program);
    if (!DesktopEntryStarts(text, ours)) return {Outcome::Others, {}, {}};
    return FromError(RemoveListedFile(path));
}

// The key goes only when its "UninstallString" names this uninstaller, and
// counts as removed only once it is no longer there.
Result RemoveUninstallKey(const UninstallPlan& plan) {
    platform::Registry& registry = platform::MachineRegistry();
    std::error_code ec;
    if (!registry.KeyExists(uninstallKey, ec)) return FromError(ec);
    const auto value = registry.GetValue(uninstallKey, "UninstallString", ec);
    if (ec) return FromError(ec);
    const auto text = value ? value->Text() : std::nullopt;
    if (!text || *text != plan.uninstaller) return {Outcome::Others, {}, {}};
    if (auto deleted = registry.DeleteTree(uninstallKey);
        deleted && deleted != std::errc::no_such_file_or_directory)
        return FromError(deleted);
    if (registry.KeyExists(uninstallKey, ec) || ec)
        return ec ? FromError(ec) : Result{Outcome::Failed, {}, "still there after its deletion"};
    return {};
}

Result Remove(const UninstallAction& action, const UninstallPlan& plan) {
    switch (action.kind) {
        case Kind::Shortcut:
            return RemoveShortcut(action.path, plan);
        case Kind::File:
            return FromError(RemoveListedFile(action.path));
        case Kind::Folder:
            return FromError(RemoveListedFolder(action.path));
        case Kind::UninstallKey:
            return RemoveUninstallKey(plan);
    }
    return {};
}

std::string Why(const Result& result) {
    return result.error ? Why(result.error) : result.why;
}

// The maker's value that names the installed program.
std::string RegistrationName() {
    return "HKEY_LOCAL_MACHINE\\" + std::string(makerKey) + "\\" + std::string(installPathValue);
}

// The program the maker's value names; nullopt when there is none.
std::optional<std::string> RegisteredProgram(std::error_code& ec) {
    const auto value = platform::MachineRegistry().GetValue(makerKey, installPathValue, ec);
    if (ec || !value) return std::nullopt;
    return value->Text();
}

// See CarryOut. True when the desktop's caches need a refresh.
bool UndoRegistration(const UninstallPlan& plan, UninstallReport& report) {
    if (plan.program.empty()) {
        report.unregistered = true;
        return false;
    }
    const std::string item = plan.program + " /Unregister";
    std::error_code ec;
    const auto owner = RegisteredProgram(ec);
    if (ec) {
        report.failed.emplace_back(item, Why(ec));
        return false;
    }
    if (owner && *owner != plan.program) {
        // A later installation elsewhere registered its own program.
        report.others.push_back(RegistrationName());
        report.unregistered = true;
        return false;
    }
    const platform::FileInfo info = platform::Files().Status(plan.program, ec);
    if (ec) {
        report.failed.emplace_back(item, Why(ec));
        return false;
    }
    // Root runs nothing that another user could have replaced; a program
    // that is gone or may not run is no reason to leave its registration
    // behind: the same code undoes it here.
    const bool runnable =
        info.type == FileType::Regular &&
        (!platform::IsAdministrator() || platform::OnlyAdministratorCouldWrite(plan.program));
    if (runnable) {
        platform::ProcessOptions options;
        options.workingFolder = platform::ParentPath(plan.program);
        int code = 0;
        if (auto started = platform::RunProcess({plan.program, "/Unregister"}, code, options)) {
            report.failed.emplace_back(item, Why(started));
            return false;
        }
        if (code != kRegistrationDone) {
            report.failed.emplace_back(item, "ended with exit code " + std::to_string(code));
            return false;
        }
    } else if (auto undone = Unregister(plan.program)) {
        report.failed.emplace_back(item, Why(undone));
        return false;
    }
    const auto after = RegisteredProgram(ec);
    if (ec || (after && *after == plan.program)) {
        report.failed.emplace_back(item, ec ? Why(ec) : "the program is still registered");
        return false;
    }
    report.unregistered = true;
    return true;
}

// The uninstaller's own files that a writing of the log at `log` left
// behind: only plain files of this process's user under the writer's
// temporary names.
void RemoveLogLeftovers(const std::string& log, UninstallReport& report) {
    const std::string folder = platform::ParentPath(log);
    const std::string logName = log.substr(log.find_last_of('/') + 1);
    std::vector<std::string> names;
    if (auto listed = platform::Files().ListFolder(folder, names)) {
        // Nothing to list once the folder is gone; otherwise the next run
        // looks again.
        if (listed != std::errc::no_such_file_or_directory)
            report.failed.emplace_back(folder, Why(listed));
        return;
    }
    for (const std::string& name : names) {
        if (!InstallLogFile::IsTemporaryName(name, logName)) continue;
        const std::string path = platform::JoinPath(folder, name);
        std::error_code ec;
        const platform::FileInfo info = platform::Files().Status(path, ec);
        // Only a plain file of ours is what a writing of the log left: a
        // link, a folder or another user's file under such a name stays,
        // unreported, and one gone meanwhile is nothing removed.
        if (ec || info.type != FileType::Regular || info.uid != ::geteuid()) continue;
        ec = RemoveListedFile(path);
        if (ec)
            report.failed.emplace_back(path, Why(ec));
        else
            report.removed.push_back(path);
    }
}

}  // namespace

std::string ItemName(const UninstallAction& action) {
    if (action.kind == Kind::UninstallKey)
        return "HKEY_LOCAL_MACHINE\\" + std::string(uninstallKey);
    return action.path;
}

UninstallPlan PlanUninstall(const std::list<JournalEntry>& entries, const std::string& logPath,
                            const std::string& selfPath, bool removeData) {
    UninstallPlan plan;
    std::vector<UninstallAction> shortcuts, files, folders, lastFolders;
    bool key = false, self = false;
    // Newest first: the log lists the entries in the order they were made.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const JournalEntry& entry = *it;
        if (!entry.succeeded) continue;  // nothing of it stayed on the machine
        switch (entry.kind) {
            case JournalEntryKind::ProgramShortcut:
            case JournalEntryKind::UninstallShortcut:
            case JournalEntryKind::DesktopShortcut:
                if (!entry.path.empty()) shortcuts.push_back({Kind::Shortcut, entry.path});
                break;
            case JournalEntryKind::InstalledFile: {
                if (entry.path.empty()) break;
                const auto fileKind = static_cast<PayloadKind>(entry.fileKind);
                // The redistributable lived in the installer's work folder,
                // which went with the installation.
                if (fileKind == PayloadKind::DirectXRedist) break;
                if (fileKind == PayloadKind::DataFile && !removeData) {
                    plan.kept.push_back(entry.path);
                    break;
                }
                if (fileKind == PayloadKind::Program && plan.program.empty())
                    plan.program = entry.path;
                if (entry.path == selfPath || entry.path == logPath)
                    self = self || entry.path == selfPath;
                else
                    files.push_back({Kind::File, entry.path});
                break;
            }
            case JournalEntryKind::CreatedFolder:
                if (!entry.path.empty()) folders.push_back({Kind::Folder, entry.path});
                break;
            case JournalEntryKind::UninstallKey:
                key = true;
                break;
            case JournalEntryKind::ApplicationRegistration:
                plan.registered = true;
                break;
            case JournalEntryKind::DirectXUpdate:
                break;
        }
    }
    // Duplicates (an update carries the earlier entries forward) act once.
    auto unique = [](std::vector<UninstallAction>& list) {
        std::vector<UninstallAction> out;
        for (auto& action : list)
            if (std::find(out.begin(), out.end(), action) == out.end())
                out.push_back(std::move(action));
        list = std::move(out);
    };
    unique(shortcuts);
    unique(files);
    unique(folders);

    auto keeps = [&](const std::string& folder) {
        return std::any_of(plan.kept.begin(), plan.kept.end(),
                           [&](const std::string& kept) { return IsBelow(kept, folder); });
    };
    std::vector<UninstallAction> early;
    for (UninstallAction& folder : folders) {
        if (keeps(folder.path)) {
            plan.kept.push_back(folder.path);
        } else if (IsBelow(logPath, folder.path) || (self && IsBelow(selfPath, folder.path))) {
            lastFolders.push_back(std::move(folder));
        } else {
            early.push_back(std::move(folder));
        }
    }
    // Folders are removed innermost first whatever order they were made in.
    auto deepestFirst = [](std::vector<UninstallAction>& list) {
        auto depth = [](const std::string& path) {
            return std::count(path.begin(), path.end(), '/');
        };
        std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
            return depth(a.path) > depth(b.path);
        });
    };
    deepestFirst(early);
    deepestFirst(lastFolders);

    for (auto* group : {&shortcuts, &files, &early})
        plan.actions.insert(plan.actions.end(), group->begin(), group->end());
    plan.uninstaller = selfPath;
    plan.log = logPath;
    plan.finalStep = plan.actions.size();
    if (key) plan.actions.push_back({Kind::UninstallKey, {}});
    plan.actions.push_back({Kind::File, logPath});
    if (self) plan.actions.push_back({Kind::File, selfPath});
    plan.actions.insert(plan.actions.end(), lastFolders.begin(), lastFolders.end());
    return plan;
}

UninstallReport CarryOut(const UninstallPlan& plan) {
    UninstallReport report;
    bool refresh = UndoRegistration(plan, report);
    auto record = [&](const UninstallAction& action, const Result& result) {
        switch (result.outcome) {
            case Outcome::Removed:
                report.removed.push_back(ItemName(action));
                break;
            case Outcome::Others:
                report.others.push_back(ItemName(action));
                break;
            case Outcome::Failed:
                // A folder that still holds what is not ours stays; it
                // keeps no other item from going.
                if (action.kind == Kind::Folder && result.error == std::errc::directory_not_empty)
                    report.notEmpty.push_back(ItemName(action));
                else
                    report.failed.emplace_back(ItemName(action), Why(result));
                break;
        }
    };
    const std::size_t finalStep = std::min(plan.finalStep, plan.actions.size());
    std::vector<const UninstallAction*> notEmpty;
    for (std::size_t i = 0; i < finalStep; ++i) {
        const UninstallAction& action = plan.actions[i];
        const Result result = Remove(action, plan);
        if (action.kind == Kind::Folder && result.error == std::errc::directory_not_empty)
            notEmpty.push_back(&action);
        else
            record(action, result);
        // The launchers' cache describes our entries too: one that an
        // earlier run rebuilt while a shortcut of ours stayed goes once the
        // shortcut has.
        if (action.kind == Kind::Shortcut && result.outcome == Outcome::Removed) refresh = true;
    }
    // The desktop's caches go last: once our entries are gone, a cache that
    // would describe nothing is removed, which may empty folders of ours.
    if (refresh) platform::RefreshAssociations(platform::Files());
    for (const UninstallAction* action : notEmpty) record(*action, Remove(*action, plan));

    // A writing of the log that could not finish left its new log beside
    // the earlier one: it would keep the folder.
    if (report.complete() && !plan.log.empty()) RemoveLogLeftovers(plan.log, report);

    // What the next run needs stays while anything is left for it to do.
    for (std::size_t i = finalStep; i < plan.actions.size(); ++i) {
        const UninstallAction& action = plan.actions[i];
        if (!report.complete()) {
            if (action.kind != Kind::Folder) report.keptForNextRun.push_back(ItemName(action));
            continue;
        }
        record(action, Remove(action, plan));
    }
    return report;
}

std::error_code PrepareUninstall(const std::string& logPath, unsigned codePage,
                                 InstallLogContents& log, std::string& recovered) {
    const std::string journalFolder = DefaultJournalFolder();
    recovered = DescribeRecovery(RecoverInterruptedInstallation(platform::Files(), journalFolder),
                                 journalFolder);
    log = {};
    if (platform::IsAdministrator() && !platform::OnlyAdministratorCouldWrite(logPath))
        return platform::OsError(std::errc::permission_denied);
    log = InstallLogFile::Read(logPath, codePage);
    if (const std::error_code ec = log.Error()) return ec;
    if (log.version != 1 || !log.Whole()) return platform::OsError(std::errc::invalid_argument);
    return {};
}

UninstallReport Uninstall(const UninstallPlan& plan, const InstallLogContents& log) {
    UninstallReport report = CarryOut(plan);
    if (report.complete() || std::find(report.removed.begin(), report.removed.end(),
                                       plan.uninstaller) != report.removed.end())
        return report;
    // Written beside the log and renamed over it: a failure keeps the
    // earlier log, which lists more, and what is gone by then counts as
    // removed.
    const bool written = InstallLogFile::Write(plan.log, log.product, log.installPath,
                                               log.shortcutPath, EntriesLeft(log.entries, report));
    if (!written)
        report.failed.emplace_back(plan.log, "could not be written again with what is left");
    // A log that went before the uninstaller could not is there again (or a
    // writing that failed at its very end left it there): not removed.
    std::error_code ec;
    if (written || platform::Files().Status(plan.log, ec).type != FileType::None || ec) {
        std::erase(report.removed, plan.log);
        if (written && std::find(report.keptForNextRun.begin(), report.keptForNextRun.end(),
                                 plan.log) == report.keptForNextRun.end())
            report.keptForNextRun.push_back(plan.log);
    }
    return report;
}

std::list<JournalEntry> EntriesLeft(const std::list<JournalEntry>& entries,
                                    const UninstallReport& report) {
    auto done = [&](const std::string& name) {
        return std::find(report.removed.begin(), report.removed.end(), name) !=
                   report.removed.end() ||
               std::find(report.others.begin(), report.others.end(), name) != report.others.end();
    };
    const std::string keyName = ItemName({Kind::UninstallKey, {}});
    std::list<JournalEntry> left;
    for (const JournalEntry& entry : entries) {
        if (!entry.succeeded) continue;  // nothing of it stayed on the machine
        JournalEntry kept = entry;
        switch (entry.kind) {
            case JournalEntryKind::CreatedFolder:
            case JournalEntryKind::ProgramShortcut:
            case JournalEntryKind::UninstallShortcut:
            case JournalEntryKind::DesktopShortcut:
                if (entry.path.empty() || done(entry.path)) continue;
                break;
            case JournalEntryKind::InstalledFile: {
                const auto fileKind = static_cast<PayloadKind>(entry.fileKind);
                if (entry.path.empty() || fileKind == PayloadKind::DirectXRedist) continue;
                // The program's entry stays with whatever else is left, gone
                // or not: without it the next run would not know whose
                // registration to undo, nor take a shortcut that starts it
                // for this installation's.
                if (done(entry.path) && fileKind != PayloadKind::Program) continue;
                break;
            }
            case JournalEntryKind::UninstallKey:
                if (done(keyName)) continue;
                kept.path = keyName;
                break;
            case JournalEntryKind::ApplicationRegistration:
                if (report.unregistered) continue;
                kept.path = std::string(InstallLogFile::kApplicationRegistrationText);
                break;
            case JournalEntryKind::DirectXUpdate:
                break;
        }
        // Duplicates (an update carries the earlier entries forward) once.
        if (std::none_of(left.begin(), left.end(), [&](const JournalEntry& e) {
                return e.kind == kept.kind && e.path == kept.path;
            }))
            left.push_back(std::move(kept));
    }
    return left;
}

bool DesktopEntryStarts(std::string_view text, const std::vector<std::string>& programs) {
    bool inEntry = false;
    while (!text.empty()) {
        std::string_view line = text.substr(0, text.find('\n'));
        text.remove_prefix(std::min(text.size(), line.size() + 1));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inEntry || equals == std::string_view::npos) continue;
        std::string_view key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        std::string_view value = line.substr(equals + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        std::string started;
        if (key == "TryExec")
            started = UnescapeValue(value);
        else if (key == "Exec")
            started = ExecProgram(UnescapeValue(value));
        else
            continue;
        if (std::find(programs.begin(), programs.end(), started) != programs.end()) return true;
    }
    return false;
}

std::string InstalledMachineRoot(const std::string& self) {
    std::string fallback;
    for (std::string folder = platform::ParentPath(self); !folder.empty();
         folder = platform::ParentPath(folder)) {
        const std::string store = platform::JoinPath(folder, "var/lib/mw/registry.db");
        std::error_code ec;
        const bool there = platform::Files().Status(store, ec).type == FileType::Regular && !ec;
        if (there &&
            (!platform::IsAdministrator() || platform::OnlyAdministratorCouldWrite(store))) {
            if (fallback.empty()) fallback = folder;
            if (auto registry = platform::OpenRegistryAt(store, ec)) {
                const auto value = registry->GetValue(uninstallKey, "UninstallString", ec);
                const auto text = value ? value->Text() : std::nullopt;
                if (text && *text == self) return folder;
            }
        }
        if (folder == "/") break;
    }
    return fallback.empty() ? "/" : fallback;
}

}  // namespace mw::product
