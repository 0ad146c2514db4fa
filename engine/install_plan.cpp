/*
 * Builds the installation plan in two stages. PlanInstallation copies the chosen folders and
 * shortcut flags from the settings. PlanFiles runs once the payload's table is read: it decides
 * each entry's action and reason, takes the program and uninstaller paths, then derives the
 * shortcut requests, the uninstall values and the ordered later steps, and finally sets
 * filesPlanned. WriteSummary prints the chosen options from the plan, and QuoteSpaces quotes the
 * paths it shows.
 */
#include "engine/install_plan.hpp"

#include <set>
#include <system_error>

#include "app/catalog_ids.hpp"
#include "app/identity.hpp"
#include "app/install_settings.hpp"
#include "app/languages.hpp"
#include "app/text_format.hpp"
#include "engine/install_surface.hpp"
#include "platform/file_system.hpp"

namespace mw {
namespace {

// The longest path a quoted text may have, its quotation marks included.
constexpr std::size_t kMaxQuoted = 259;

// Code points of a UTF-8 text.
std::size_t Characters(const std::string& text) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). For example, "é" is the
    // bytes C3 A9, and only C3 is counted, giving 1.
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Whether something stands at a destination; when that cannot be told, the
// installation fails (a guess either way could skip a new file or overwrite
// the user's).
bool StandsAt(platform::FileSystem& files, const std::string& path) {
    std::error_code ec;
    const platform::FileInfo info = files.Status(path, ec);
    // A status error is thrown instead of being treated as "absent" or "present", so the plan
    // never rests on a guess.
    if (ec) throw std::system_error(ec);
    return info.type != platform::FileType::None;
}

}  // namespace

InstallPlan PlanInstallation(const InstallSettings& settings) {
    InstallPlan plan;
    plan.productName = ProductDisplayName(false);
    plan.installFolder = settings.installFolder;
    plan.startMenuFolder = settings.startMenuFolder;
    plan.startMenuShortcut = settings.startMenuShortcut;
    plan.desktopShortcut = settings.desktopShortcut;
    return plan;
}

void PlanFiles(InstallPlan& plan, const std::vector<PayloadEntry>& entries,
               const InstallSettings& settings, platform::FileSystem& files) {
    const bool updating = settings.previousState != PreviousInstallState::None;
    const bool olderVersion = settings.previousState == PreviousInstallState::OlderVersion;
    // Destinations that earlier entries of the payload write: they stand
    // there by the time a later entry for the same path is reached.
    std::set<std::string> written;
    // The set is checked before the file system, so a second entry for the same path counts as
    // standing without another status call.
    auto standing = [&](const std::string& path) {
        return written.count(path) != 0 || StandsAt(files, path);
    };
    plan.files.clear();
    for (const PayloadEntry& entry : entries) {
        PlannedFile file;
        file.destination = entry.destination;
        file.kind = entry.kind;
        switch (entry.kind) {
            case PayloadKind::Program:
                // A later Program entry overwrites an earlier one, so the last one wins; the same
                // holds for the Uninstaller.
                plan.programPath = entry.destination;
                break;
            case PayloadKind::Uninstaller:
                plan.uninstallerPath = entry.destination;
                break;
            case PayloadKind::DataFile:
                file.openToAllUsers = entry.shared;
                // The journal is asked before the disk, so a data file the earlier installation
                // placed is skipped, never kept, even though it stands there. This check happens
                // only when updating.
                if (updating && settings.journal.WasInstalledBefore(entry.destination)) {
                    file.action = FileAction::Skip;
                    file.reason = FileReason::InstalledEarlier;
                } else if (standing(entry.destination)) {
                    file.action = FileAction::Keep;
                    file.reason = FileReason::FoundThere;
                }
                break;
            case PayloadKind::Texture:
                // An update keeps the textures the older version installed
                // (the user may have edited them); a new one still arrives.
                if (olderVersion && standing(entry.destination)) {
                    file.action = FileAction::Skip;
                    file.reason = FileReason::TextureKept;
                }
                break;
            case PayloadKind::DirectXRedist:
                // The action stays Write; only the reason changes, which keeps the file out of the
                // journal's records.
                file.reason = FileReason::WorkFile;
                break;
            default:
                break;
        }
        // Skipped and kept entries write nothing, so only Write decisions make a path count as
        // standing for later entries.
        if (file.action == FileAction::Write) written.insert(file.destination);
        plan.files.push_back(std::move(file));
    }

    ShortcutInputs shortcuts;
    shortcuts.startMenuShortcut = plan.startMenuShortcut;
    shortcuts.desktopShortcut = plan.desktopShortcut;
    shortcuts.programPath = plan.programPath;
    shortcuts.uninstallerPath = plan.uninstallerPath;
    shortcuts.startMenuFolder = plan.startMenuFolder;
    // The desktop folder is looked up only when a desktop shortcut is wanted; otherwise it stays
    // empty.
    if (plan.desktopShortcut) shortcuts.desktopFolder = DesktopFolder();
    shortcuts.programName = plan.productName;
    shortcuts.uninstallerName =
        FormatMessageText(LoadCatalogString(text::UninstallName), {ProductDisplayName(true)});
    plan.shortcuts = PlanShortcuts(shortcuts);

    plan.uninstall.programPath = plan.programPath;
    plan.uninstall.uninstallerPath = plan.uninstallerPath;
    plan.uninstall.productLanguage = static_cast<uint32_t>(ProductLanguage());

    // RunLaterSteps runs these steps in this order: ReadOnly, then Shortcuts only when a shortcut
    // is wanted, then DirectX, Registration and InstallLog.
    plan.laterSteps = {LaterStep::ReadOnly};
    if (plan.startMenuShortcut || plan.desktopShortcut)
        plan.laterSteps.push_back(LaterStep::Shortcuts);
    plan.laterSteps.insert(plan.laterSteps.end(),
                           {LaterStep::DirectX, LaterStep::Registration, LaterStep::InstallLog});
    plan.filesPlanned = true;
}

std::string QuoteSpaces(const std::string& path) {
    // A path without a space is returned unchanged, whatever its length.
    if (path.find(' ') == std::string::npos) return path;
    // Code points are counted, not bytes. A 257-character path plus 2 quotation marks gives 259,
    // which is quoted; at 258 characters the total is 260, so the path is left bare.
    if (Characters(path) + 2 > kMaxQuoted) return path;
    return "\"" + path + "\"";
}

void WriteSummary(InstallSurface& surface, const InstallPlan& plan) {
    const std::string lineEnd = "\r\n";
    surface.AppendLog(
        FormatMessageText(LoadCatalogString(text::InstallationOf), {plan.productName}) + lineEnd,
        false);
    surface.AppendLog(LoadCatalogString(text::OptionsHeading), true);
    surface.AppendLog(FormatMessageText(LoadCatalogString(text::SummaryFolder),
                                        {QuoteSpaces(plan.installFolder)}) +
                          lineEnd,
                      false);
    // The Start-menu folder line appears only when the Start-menu shortcut is chosen; the desktop
    // line likewise depends on its own flag.
    if (plan.startMenuShortcut) {
        surface.AppendLog(FormatMessageText(LoadCatalogString(text::SummaryMenuShortcut),
                                            {QuoteSpaces(plan.startMenuFolder)}) +
                              lineEnd,
                          false);
    }
    if (plan.desktopShortcut)
        surface.AppendLog(LoadCatalogString(text::SummaryDesktopShortcut) + lineEnd, false);
}

}  // namespace mw
