/*
 * Turns the install choices into at most three launcher requests and writes each as a freedesktop
 * desktop entry. PlanShortcuts fixes the order. RunShortcutStep records each request in the
 * journal and only then calls CreateShortcut, which builds the text with DesktopEntryText and
 * writes it through WriteLauncher. A request whose recording or writing fails is marked failed and
 * withdrawn from the journal; the step's result turns false, but the later requests are still
 * tried.
 */
#include "engine/shortcuts.hpp"

#include "app/catalog_ids.hpp"
#include "app/languages.hpp"
#include "engine/install_surface.hpp"
#include "engine/tokens.hpp"
#include "journal/change_units.hpp"
#include "journal/journal.hpp"
#include "platform/file_system.hpp"
#include "platform/path.hpp"
#include "platform/roots.hpp"

namespace mw {
namespace {

bool HasControlCharacter(const std::string& text) {
    for (unsigned char c : text) {
        // Bytes below 0x20 and DEL count; bytes of 0x80 and above, as in multibyte UTF-8, pass.
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// A value of type string: the backslash is the one character to escape.
std::string StringValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// One argument of Exec: always quoted, with the characters that are special
// inside quotes escaped, "%" doubled (it starts a field code), and the
// string rule applied on top.
std::string ExecArgument(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        // Quote escaping comes first and the string rule second, so each backslash added here is
        // doubled again: `say "hi" 5%` ends as `"say \\"hi\\" 5%%"`.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return StringValue(quoted);
}

}  // namespace

std::vector<ShortcutRequest> PlanShortcuts(const ShortcutInputs& in) {
    std::vector<ShortcutRequest> plan;
    if (in.startMenuShortcut) {
        plan.push_back(
            {ShortcutSlot::StartMenuProgram, in.programPath, in.startMenuFolder, in.programName});
        plan.push_back({ShortcutSlot::StartMenuUninstaller, in.uninstallerPath, in.startMenuFolder,
                        in.uninstallerName});
    }
    if (in.desktopShortcut) {
        plan.push_back({ShortcutSlot::Desktop, in.programPath, in.desktopFolder, in.programName});
    }
    return plan;
}

std::optional<std::string> DesktopEntryText(const std::string& target,
                                            const std::string& workingFolder,
                                            const std::string& name) {
    if (HasControlCharacter(target) || HasControlCharacter(workingFolder) ||
        HasControlCharacter(name)) {
        return std::nullopt;
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           StringValue(name) + "\nExec=" + ExecArgument(target) +
           "\nPath=" + StringValue(workingFolder) + "\nTryExec=" + StringValue(target) + "\n";
}

namespace {

// The shortcut's name without ".desktop": the one asked for, else the
// target's file name without its extension; empty when there can be none.
std::string LinkName(const std::string& target, const std::optional<std::string>& name) {
    std::string linkName;
    if (name) {
        linkName = *name;
    } else {
        // Without a '/', rfind gives npos and npos + 1 wraps to 0, so the whole target is taken.
        linkName = target.substr(target.rfind('/') + 1);
        const std::size_t dot = linkName.rfind('.');
        // dot > 0 keeps a name that only starts with a dot whole: ".app" stays, "tool.bin" becomes
        // "tool", "a.tar.gz" becomes "a.tar".
        if (dot != std::string::npos && dot > 0) linkName.resize(dot);
    }
    // A given name holding '/' would put the file outside `folder`, so no shortcut is made.
    if (linkName.find('/') != std::string::npos) return {};
    return linkName;
}

// The shortcut file for `target` in `folder`; empty when there can be none.
std::string LinkFile(const std::string& target, const std::string& folder,
                     const std::optional<std::string>& name) {
    const std::string linkName = LinkName(target, name);
    // Builds the same path that CreateShortcut writes, so the journal records the file the step
    // then makes.
    if (linkName.empty() || folder.empty()) return {};
    return platform::JoinPath(folder, linkName + ".desktop");
}

}  // namespace

bool CreateShortcut(const std::string& target, const std::string& folder,
                    const std::optional<std::string>& name, std::string* linkPath,
                    bool executable) {
    const std::string workingFolder = platform::ParentPath(target);
    if (workingFolder.empty()) return false;
    const std::string linkName = LinkName(target, name);
    if (linkName.empty() || folder.empty()) return false;
    const std::optional<std::string> text = DesktopEntryText(target, workingFolder, linkName);
    if (!text || HasControlCharacter(folder)) return false;
    const std::string link = platform::JoinPath(folder, linkName + ".desktop");

    // WriteLauncher returns an error code, so a true value here means the write failed.
    if (WriteLauncher(platform::Files(), link, *text, executable)) return false;
    if (linkPath) *linkPath = link;
    return true;
}

std::string DesktopFolder() {
    std::string folder = platform::SpecialFolder(platform::csidl::CommonDesktopDirectory);
    // An empty result means the folder is unknown; if both are empty, CreateShortcut later returns
    // false for the empty folder.
    if (folder.empty()) folder = platform::SpecialFolder(platform::csidl::DesktopDirectory);
    return folder;
}

bool RunShortcutStep(InstallSurface& surface, InstallJournal& journal,
                     const ShortcutInputs& inputs) {
    return RunShortcutStep(surface, journal, PlanShortcuts(inputs));
}

bool RunShortcutStep(InstallSurface& surface, InstallJournal& journal,
                     const std::vector<ShortcutRequest>& requests) {
    bool result = true;
    const std::string text = LoadCatalogString(text::CreatingShortcuts);
    surface.SetStatus(text);
    surface.AppendLog(text, false);
    for (const ShortcutRequest& request : requests) {
        // An earlier shortcut that could not be moved out of the way is not
        // overwritten.
        bool made = journal.RecordShortcut(request.slot, request.folder,
                                           LinkFile(request.target, request.folder, request.name));
        std::string link;
        made = made && CreateShortcut(request.target, request.folder, request.name, &link,
                                      request.slot == ShortcutSlot::Desktop);
        if (made) {
            journal.MarkResult(true, link);
        } else {
            result = false;
            journal.MarkResult(false);
            // Withdrawing undoes the recorded entry, which puts back the saved earlier item when
            // it can.
            journal.WithdrawShortcut();
        }
    }
    // OK only when every request was made; an empty request list also logs OK.
    surface.AppendLog(LoadCatalogString(result ? text::StepOk : text::StepFailed) + "\r\n", false);
    return result;
}

}  // namespace mw
