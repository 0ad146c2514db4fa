#include "engine/install_sequence.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cstdio>
#include <exception>
#include <functional>
#include <variant>

#include "app/catalog_ids.hpp"
#include "app/errors.hpp"
#include "app/identity.hpp"
#include "app/install_settings.hpp"
#include "app/languages.hpp"
#include "app/text_format.hpp"
#include "engine/compress_error.hpp"
#include "engine/directx_setup.hpp"
#include "engine/install_plan.hpp"
#include "engine/payload_extractor.hpp"
#include "engine/payload_source.hpp"
#include "engine/shortcuts.hpp"
#include "engine/tokens.hpp"
#include "engine/uninstall_registration.hpp"
#include "journal/install_log.hpp"
#include "journal/security.hpp"
#include "platform/associations.hpp"
#include "platform/file_system.hpp"
#include "platform/path.hpp"
#include "platform/process.hpp"
#include "platform/roots.hpp"
#include "platform/safe_path.hpp"
#include "platform/trusted_path.hpp"

namespace mw {
namespace {

const std::string kLineEnd = "\r\n";

std::string Text(uint32_t id) {
    return LoadCatalogString(id);
}

std::string ResultWord(bool ok) {
    return Text(ok ? text::StepOk : text::StepFailed) + kLineEnd;
}

bool Exists(const std::string& path) {
    std::error_code ec;
    platform::FileInfo info = platform::Files().Status(path, ec);
    return ec || info.type != platform::FileType::None;
}

[[noreturn]] void Fail(std::error_code code) {
    throw std::system_error(code);
}

// The change a payload file makes, applied from its planned decision: Begin
// before its bytes arrive (record it, show it, or skip it), End once they
// are written and checked. The journal's entry for the file is what a
// rollback undoes.
class FileChange {
public:
    FileChange(InstallSurface& surface, InstallJournal& journal, TemporaryFiles& work,
               platform::FileSystem& files)
        : surface_(surface), journal_(journal), work_(work), files_(files) {}

    notification::result Begin(const PlannedFile& file) {
        using R = notification::result;
        const std::string& destination = file.destination;
        if (file.kind == PayloadKind::Program) surface_.programPath = destination;
        if (file.kind == PayloadKind::Uninstaller) surface_.uninstallerPath = destination;
        switch (file.action) {
            case FileAction::Skip:
                if (file.reason == FileReason::InstalledEarlier) OpenToAllUsers(file);
                return R::Skip;
            case FileAction::Keep:
                // The user's file stays as it is. When it cannot be saved for
                // a rollback it is not opened to the users either, so that
                // nothing about it changes.
                if (journal_.RecordFile(destination, static_cast<int32_t>(file.kind), true)) {
                    journal_.MarkResult(true);
                    OpenToAllUsers(file);
                } else {
                    journal_.MarkResult(false);
                }
                return R::Skip;
            case FileAction::Write:
                break;
        }
        if (file.reason == FileReason::WorkFile) work_.Add(destination);
        const std::string text =
            FormatMessageText(Text(text::CopyingFile), {QuoteSpaces(destination)});
        if (file.reason != FileReason::WorkFile) {
            const bool data = file.kind == PayloadKind::DataFile;
            if (!journal_.RecordFile(destination, static_cast<int32_t>(file.kind), data)) {
                // Its folder could not be made, or what stands there could
                // not be saved: the file must not be written.
                Fail(std::error_code(EACCES, std::system_category()));
            }
        }
        surface_.SetStatusPath(text);
        surface_.AppendLog(text, false);
        return R::Continue;
    }

    void End(const PlannedFile& file) {
        OpenToAllUsers(file);
        if (file.reason != FileReason::WorkFile && journal_.Pending()) journal_.MarkResult(true);
        surface_.AppendLog(ResultWord(true), false);
    }

private:
    // A data file below the shared folders is every user's to edit; one in
    // the user's own folders stays the user's alone. Like every grant, its
    // outcome decides nothing.
    void OpenToAllUsers(const PlannedFile& file) {
        if (file.openToAllUsers)
            (void)files_.GrantAccess(file.destination,
                                     PermissionsOfMask(access::FileReadWriteDelete), false);
    }

    InstallSurface& surface_;
    InstallJournal& journal_;
    TemporaryFiles& work_;
    platform::FileSystem& files_;
};

// The extraction callback: the plan is made when the table has been read,
// and each entry is applied from it in the payload's order.
class PlanApplier {
public:
    PlanApplier(InstallSurface& surface, InstallSettings& settings, PayloadSource& source,
                InstallPlan& plan, TemporaryFiles& work, platform::FileSystem& files)
        : surface_(surface),
          settings_(settings),
          source_(source),
          plan_(plan),
          files_(files),
          change_(surface, settings.journal, work, files) {}

    void OnTable(const std::vector<PayloadEntry>& entries) {
        PlanFiles(plan_, entries, settings_, files_);
    }

    notification::result operator()(const notification& n) {
        return std::visit([this](const auto& v) { return On(v); }, n.value);
    }

    std::error_code failure;

private:
    using R = notification::result;

    R On(const notification::Started&) {
        const std::string text = Text(text::Preparing);
        surface_.SetStatus(text);
        surface_.AppendLog(text, false);
        if (!source_.Verify()) Fail(make_error_code(CompressError::VerificationFailed));
        source_.Rewind();
        surface_.AppendLog(ResultWord(true), false);
        return R::Continue;
    }

    R On(const notification::Finished&) { return R::Continue; }

    R On(const notification::EntryStarted& s) {
        // The entries arrive in the table's order, each once.
        if (next_ >= plan_.files.size() || plan_.files[next_].destination != s.entry.destination)
            Fail(make_error_code(CompressError::UnexpectedError));
        return change_.Begin(plan_.files[next_++]);
    }

    R On(const notification::EntryDone&) {
        change_.End(plan_.files[next_ - 1]);
        return R::Continue;
    }

    R On(const notification::Progress& p) {
        surface_.SetProgress(p.processed, p.total);
        return R::Continue;
    }

    R On(const notification::Failed& f) {
        if (settings_.journal.Pending()) settings_.journal.MarkResult(false);
        surface_.AppendLog(ResultWord(false), false);
        failure = f.code;
        surface_.SetStatus(
            FormatMessageText(Text(text::InstallationFailed), {FailureCodeText(f.code)}));
        return R::Abort;
    }

    InstallSurface& surface_;
    InstallSettings& settings_;
    PayloadSource& source_;
    InstallPlan& plan_;
    platform::FileSystem& files_;
    FileChange change_;
    std::size_t next_ = 0;
};

// What a later step works with: the surface, the settings (journal, lock,
// work folder), the plan and the file system.
struct StepContext {
    InstallSurface& surface;
    InstallSettings& settings;
    const InstallPlan& plan;
    platform::FileSystem& files;
};

void MarkReadOnly(platform::FileSystem& files, const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    platform::FileInfo info = files.Status(path, ec);
    if (ec || info.type != platform::FileType::Regular) return;
    files.SetMode(path, info.mode & ~uint32_t(0222));
}

// The program and the uninstaller lose their write bits.
void RunReadOnlyStep(StepContext& c) {
    MarkReadOnly(c.files, c.plan.programPath);
    MarkReadOnly(c.files, c.plan.uninstallerPath);
}

void RunShortcutsStep(StepContext& c) {
    RunShortcutStep(c.surface, c.settings.journal, c.plan.shortcuts);
}

void RunDirectXStep(StepContext& c) {
    InstallSurface& surface = c.surface;
    InstallSettings& settings = c.settings;
    DirectXSetupLibrary library(settings.tempFolder);
    if (!library.loaded()) return;
    if (!DirectXUpdateWanted(settings.previousState == PreviousInstallState::SameVersion,
                             settings.journal.PreviousEntries())) {
        return;
    }
    settings.journal.RecordDirectXUpdate();
    const std::string text = Text(text::DirectXUpdate);
    surface.SetStatus(text);
    surface.AppendLog(text, false);
    bool outcome = false;
    try {
        outcome = library.Run([&surface] { surface.PumpEvents(); });
    } catch (...) {
        outcome = false;
    }
    settings.journal.MarkResult(outcome, text);
    surface.AppendLog(ResultWord(outcome), false);
}

// Runs a program of the system with its output discarded; failures ignored.
void RunQuietly(const std::vector<std::string>& argv) {
    if (platform::FindProgram(argv[0]).empty()) return;
    platform::UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    platform::ProcessOptions options;
    if (null) options.stdinFd = options.stdoutFd = options.stderrFd = null.get();
    int code = 0;
    (void)platform::RunProcess(argv, code, options);
}

// The shell's counterpart of "file associations changed": the MIME and
// launcher caches of the machine-wide folders are rebuilt.
void NotifyAssociationsChanged(InstallJournal& journal) {
    const std::string share = platform::AssociationsFolder();
    if (Exists(share + "/mime/packages")) RunQuietly({"update-mime-database", share + "/mime"});
    // The launchers' cache changes with this installation's entries: a
    // rollback after a kill puts it back.
    if (Exists(share + "/applications") &&
        journal.RecordSideFile(share + "/applications/mimeinfo.cache")) {
        RunQuietly({"update-desktop-database", share + "/applications"});
    }
}

// The program registers itself; the single-installer lock is let go for
// exactly as long as it runs, so that the program may count itself in.
bool RunRegistration(StepContext& c) {
    InstallSettings& settings = c.settings;
    InstallJournal& journal = settings.journal;
    // The store's key the program writes to is saved first; without that
    // the program does not run.
    if (!journal.RecordRegistration(std::string(makerKey))) {
        journal.MarkResult(false);
        return false;
    }
    const std::string& program = c.plan.programPath;
    // Root starts nothing that another user could have replaced.
    if (program.empty() || !platform::OnlyAdministratorCouldWrite(program)) {
        journal.MarkResult(false);
        return false;
    }
    // So are the files it writes beside the store, its MIME package and
    // desktop entry: a rollback after a kill puts them back (or removes
    // them) and rebuilds the desktop's caches from what is then there.
    if (!journal.RecordSideFile(MimePackagePath()) || !journal.RecordSideFile(AssociationPath())) {
        journal.MarkResult(false);
        return false;
    }
    const RegistrationCommand command = MakeRegistrationCommand(program, settings.previousVersion);
    platform::NamedMutex* mutex = settings.instanceMutex.get();
    const bool wasOwned = mutex && mutex->owned();
    if (wasOwned) mutex->Release();
    platform::ChildProcess child;
    platform::ProcessOptions options;
    options.workingFolder = command.workingFolder;
    std::error_code ec = child.Start(command.argv, options);
    int exitCode = -1;
    bool exitedNormally = false;
    if (!ec) ec = child.Wait(exitCode, exitedNormally);
    if (wasOwned) mutex->TryAcquire();
    if (ec) {
        journal.MarkResult(false);
        return false;
    }
    const bool registered = exitedNormally && exitCode == kRegistrationSucceeded;
    journal.MarkResult(registered);
    if (registered) {
        c.surface.ShowWaitCursor(true);
        NotifyAssociationsChanged(journal);
        c.surface.ShowWaitCursor(false);
    }
    return registered;
}

// The uninstall key and the program's registration run share one line.
void RunRegistryStep(StepContext& c) {
    const std::string text = Text(text::WritingRegistryData);
    c.surface.SetStatus(text);
    c.surface.AppendLog(text, false);
    bool registrationOk = false;
    try {
        registrationOk = WriteUninstallRegistration(c.settings.journal, c.plan.uninstall);
    } catch (...) {
        registrationOk = false;
    }
    // The registration run happens whatever the key's outcome; the line
    // tells both.
    bool registered = false;
    try {
        registered = RunRegistration(c);
    } catch (...) {
        registered = false;
    }
    c.surface.AppendLog(ResultWord(registrationOk && registered), false);
}

void RunInstallLogStep(StepContext& c) {
    const std::string text = Text(text::WritingInstallationData);
    c.surface.SetStatus(text);
    c.surface.AppendLog(text, false);
    const std::string logPath = InstallLogPath(c.plan.uninstallerPath);
    const bool written =
        !logPath.empty() &&
        c.settings.journal.WriteLog(logPath, c.settings.installFolder, c.settings.startMenuFolder);
    c.surface.AppendLog(ResultWord(written), false);
}

// Each later step of a plan and the unit that runs it; a new step is one
// function and one row here (and its place in PlanFiles).
struct StepUnit {
    LaterStep step;
    void (*run)(StepContext&);
};

constexpr StepUnit kStepUnits[] = {
    {LaterStep::ReadOnly, RunReadOnlyStep},     {LaterStep::Shortcuts, RunShortcutsStep},
    {LaterStep::DirectX, RunDirectXStep},       {LaterStep::Registration, RunRegistryStep},
    {LaterStep::InstallLog, RunInstallLogStep},
};

// Runs the plan's later steps in order. An exception inside a step counts
// as its failure and ends its log line, and the sequence goes on.
void RunLaterSteps(StepContext& c) {
    for (LaterStep step : c.plan.laterSteps) {
        for (const StepUnit& unit : kStepUnits) {
            if (unit.step != step) continue;
            try {
                unit.run(c);
            } catch (...) {
                c.surface.AppendLog(ResultWord(false), false);
            }
        }
    }
}

// Rolls back after a failed extraction. What could not be put back is
// named in the log with the place of its backup.
void RollBackAfterFailure(InstallSurface& surface, InstallSettings& settings) {
    std::vector<UnrestoredItem> unrestored;
    try {
        unrestored = settings.journal.RollBack();
    } catch (...) {
    }
    // One line each: where the item belongs, where its backup lies, and the
    // result word; the texts themselves are paths.
    for (const UnrestoredItem& item : unrestored) {
        surface.AppendLog(item.path + " <- " + item.backupPath + "  " + ResultWord(false), false);
    }
}

}  // namespace

TemporaryFiles::TemporaryFiles(std::string folder) : folder_(std::move(folder)) {}

TemporaryFiles::~TemporaryFiles() {
    auto& fs = platform::Files();
    for (const std::string& file : files_) fs.RemoveFile(file);
    if (!folder_.empty()) fs.RemoveDirectory(folder_);
}

bool PrepareTempFolder(InstallSettings& settings, std::string& errorText) {
    char text[64];
    const std::string temp = platform::TempFolder();
    if (temp.empty() || temp[0] != '/') {
        std::snprintf(text, sizeof text, "%08x (%s)", Win32ErrorFromErrno(ENOENT), "GetTempPath");
        errorText = text;
        return false;
    }
    auto& fs = platform::Files();
    boost::uuids::random_generator generate;
    std::error_code ec = platform::MakeMachineTempFolderIfMissing(fs);
    // A name that is taken already is never reused: another one is drawn.
    for (int attempt = 0; attempt < 8 && !ec; ++attempt) {
        const std::string folder =
            platform::JoinPath(temp, "meridan_{" + boost::uuids::to_string(generate()) + "}");
        // Named in the journal before it exists: whatever is put in it goes
        // with it after a kill too.
        if (!settings.journal.RecordWorkFolder(folder)) {
            ec = std::make_error_code(std::errc::io_error);
            break;
        }
        ec = fs.CreateDirectory(folder);
        if (ec == std::errc::file_exists) {
            ec.clear();
            continue;
        }
        if (!ec) ec = fs.SetMode(folder, 0700);
        if (ec) {
            fs.RemoveDirectory(folder);
            break;
        }
        settings.tempFolder = folder;
        return true;
    }
    std::snprintf(text, sizeof text, "%08x (%s)", Win32ErrorFromErrno(ec ? ec.value() : EEXIST),
                  "CreateDirectory");
    errorText = text;
    return false;
}

RegistrationCommand MakeRegistrationCommand(const std::string& programPath,
                                            uint64_t previousVersion) {
    RegistrationCommand command;
    command.argv = {programPath, "/Register", "/Background"};
    if (previousVersion != 0) {
        char text[40];
        std::snprintf(text, sizeof text, "/update=%016llx",
                      static_cast<unsigned long long>(previousVersion));
        command.argv.emplace_back(text);
    }
    command.workingFolder = platform::ParentPath(programPath);
    return command;
}

std::string InstallLogPath(const std::string& uninstallerPath) {
    const std::string folder = platform::ParentPath(uninstallerPath);
    if (folder.empty()) return {};
    return platform::JoinPath(folder, InstallLogFile::kFileName);
}

bool InstallFiles(InstallSurface& surface, InstallSettings& settings, PayloadSource& source,
                  InstallPlan& plan, TemporaryFiles& work, platform::FileSystem& files) {
    const std::string sampleFolderName =
        FormatMessageText(Text(text::ExamplesName), {ProductDisplayName(true)});
    source.Rewind();
    PlanApplier applier(surface, settings, source, plan, work, files);
    try {
        return Extract(
            source, settings.installFolder, sampleFolderName, settings.tempFolder,
            [&applier](const notification& n) { return applier(n); },
            [&applier](const std::vector<PayloadEntry>& entries) { applier.OnTable(entries); });
    } catch (...) {
        // Only the callback's own answers reach here; the extraction has
        // stopped all the same.
        surface.AppendLog(ResultWord(false), false);
        surface.SetStatus(
            FormatMessageText(Text(text::InstallationFailed),
                              {FailureCodeText(make_error_code(CompressError::UnexpectedError))}));
        return false;
    }
}

namespace {
bool RunJournaled(InstallSurface& surface, InstallSettings& settings, PayloadSource& source,
                  platform::FileSystem& files);
}  // namespace

bool RunInstallation(InstallSurface& surface, InstallSettings& settings, PayloadSource& source,
                     const JournalPlace& place) {
    platform::FileSystem& files = platform::Files();
    // 1-4.
    surface.programPath.clear();
    surface.uninstallerPath.clear();
    surface.AppendLog("", true);
    surface.ShowWaitCursor(true);
    surface.SetStatus(Text(text::Preparing));
    // Nothing is changed before the journal file is there to tell what.
    if (const std::error_code ec = settings.journal.KeepOnDisk(
            files, place.folder.empty() ? DefaultJournalFolder() : place.folder, place.hook)) {
        char text[64];
        std::snprintf(text, sizeof text, "%08x (%s)", Win32ErrorFromErrno(ec.value()), "Journal");
        surface.SetStatus(FormatMessageText(Text(text::InstallationFailed), {text}));
        surface.AppendLog(Text(text::Preparing), false);
        surface.AppendLog(ResultWord(false), false);
        // Whatever was made for the journal goes again.
        settings.journal.EndOnDisk();
        surface.ShowWaitCursor(false);
        return false;
    }
    const bool result = RunJournaled(surface, settings, source, files);
    // The log is written (or everything undone) and the work folder gone.
    settings.journal.EndOnDisk();
    surface.ShowWaitCursor(false);
    return result;
}

namespace {

// The installation once its journal is on disk.
bool RunJournaled(InstallSurface& surface, InstallSettings& settings, PayloadSource& source,
                  platform::FileSystem& files) {
    bool result = false;
    try {
        // 5.
        std::string errorText;
        if (!PrepareTempFolder(settings, errorText)) {
            surface.SetStatus(FormatMessageText(Text(text::InstallationFailed), {errorText}));
            surface.AppendLog(errorText + kLineEnd, false);
            return false;
        }
        // 6-8: the work folder goes with `work` (19).
        InstallPlan plan = PlanInstallation(settings);
        TemporaryFiles work(settings.tempFolder);
        surface.ShowProgress();
        // 9, 10.
        if (!InstallFiles(surface, settings, source, plan, work, files)) {
            // 11.
            RollBackAfterFailure(surface, settings);
        } else {
            StepContext context{surface, settings, plan, files};
            RunLaterSteps(context);
            // 18.
            surface.SetStatus(FormatMessageText(Text(text::ClickToContinue), {Text(text::Next)}));
            result = true;
        }
    } catch (...) {
        // Nothing leaves the sequence: a failure outside every step (memory,
        // say) fails the installation, which is rolled back.
        if (!result) {
            RollBackAfterFailure(surface, settings);
            surface.SetStatus(FormatMessageText(
                Text(text::InstallationFailed),
                {FailureCodeText(make_error_code(CompressError::UnexpectedError))}));
        }
    }
    return result;
}

}  // namespace

}  // namespace mw
