// The installation plan: every decision of an installation as one value,
// made before anything is changed. The chosen folders and shortcuts are known
// from the settings; once the payload's table is read every destination is
// known too, and each file is decided: written, skipped, or the file already
// there kept, with the reason and whether it is opened to every user. The
// install sequence applies the plan item by item; the wizard's summary and
// the unattended install's summary are both printed from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/payload_extractor.hpp"
#include "engine/shortcuts.hpp"
#include "engine/uninstall_registration.hpp"

namespace mw {

struct InstallSettings;
class InstallSurface;
class InstallJournal;
namespace platform {
class FileSystem;
}

enum class FileAction {
    Write,  // the payload's bytes are written to the destination
    Skip,   // nothing is written, recorded or shown
    Keep,   // the file already there stays; it is recorded with a copy
};

enum class FileReason {
    ProductFile,       // Write: a file of the product, recorded before it is written
    WorkFile,          // Write: into the work folder only, never recorded
    InstalledEarlier,  // Skip: a data file the earlier installation put in place
    TextureKept,       // Skip: updating an older version keeps the textures it has
    FoundThere,        // Keep: a data file that stands there, not the earlier installation's
};

struct PlannedFile {
    std::string destination;
    PayloadKind kind = PayloadKind::LanguageModule;
    FileAction action = FileAction::Write;
    FileReason reason = FileReason::ProductFile;
    // Read, write and delete for every user: data files below the shared
    // folders, whether written, kept or skipped.
    bool openToAllUsers = false;
    bool operator==(const PlannedFile&) const = default;
};

// The steps after the files, in the order in which they run.
enum class LaterStep {
    ReadOnly,      // the program and the uninstaller lose their write bits
    Shortcuts,     // only when a shortcut is wanted
    DirectX,       // silent when the setup library is missing or not wanted
    Registration,  // the uninstall key and the program's registration run
    InstallLog,
};

struct InstallPlan {
    // Chosen before the installation (what the summary shows).
    std::string productName;  // "Arbolux 7.13c"
    std::string installFolder;
    std::string startMenuFolder;
    bool startMenuShortcut = false;
    bool desktopShortcut = false;

    // Known once the payload's table is read; `filesPlanned` says so.
    bool filesPlanned = false;
    std::vector<PlannedFile> files;  // in the payload's order
    std::string programPath;         // the last Program file's destination
    std::string uninstallerPath;     // the last Uninstaller file's destination
    std::vector<ShortcutRequest> shortcuts;
    UninstallInputs uninstall;
    std::vector<LaterStep> laterSteps;
};

// The plan as far as the settings decide it (no files yet).
InstallPlan PlanInstallation(const InstallSettings& settings);

// Decides every file of the table (destinations resolved), then the
// shortcuts, the uninstall values and the later steps. Whether something
// stands at a data file's or a texture's destination is asked of `files`
// (a file an earlier entry writes counts as standing); when that cannot be
// told, throws std::system_error with the error, which fails the
// installation before anything is written.
void PlanFiles(InstallPlan& plan, const std::vector<PayloadEntry>& entries,
               const InstallSettings& settings, platform::FileSystem& files);

// `path` in double quotation marks when it holds a space and the quoted form
// has at most 259 characters.
std::string QuoteSpaces(const std::string& path);

// The summary of the options, appended to the surface's log: the product
// line, the options heading, the folder, then the Start-menu folder and the
// desktop shortcut when they are wanted.
void WriteSummary(InstallSurface& surface, const InstallPlan& plan);

}  // namespace mw
