// mwtool install: the unattended installation that fleet tools (configuration
// management, image builders) run. It makes the installer's start-up
// decisions without a window (single-installer lock, language, rights, the
// running product without Retry, earlier installation and defaults), then
// runs the install sequence on the payload and identity inside INSTALLER.
//
// Standard output: the summary, then the log line by line, or with --json
// one JSON document at the end instead. Standard error: refusals, the
// progress bar on a terminal, and the final line, which states the result.
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/catalog_ids.hpp"
#include "app/detection.hpp"
#include "app/errors.hpp"
#include "app/identity.hpp"
#include "app/install_settings.hpp"
#include "app/languages.hpp"
#include "app/preconditions.hpp"
#include "app/text_format.hpp"
#include "app/user_path_text.hpp"
#include "app/version_info.hpp"
#include "command.hpp"
#include "console_surface.hpp"
#include "engine/install_plan.hpp"
#include "engine/install_sequence.hpp"
#include "engine/payload_source.hpp"
#include "install_report.hpp"
#include "journal/journal.hpp"
#include "options.hpp"
#include "platform/file_system.hpp"
#include "platform/message_box.hpp"
#include "platform/resources.hpp"
#include "platform/trusted_path.hpp"

namespace {

using json = nlohmann::ordered_json;

// Exit statuses of this command; 2, the usage error, comes from mwtool::kUsageError.
constexpr int kInstalled = 0;
constexpr int kFailed = 1;
constexpr int kRefused = 3;
constexpr int kLaterStepFailed = 4;

constexpr const char* kDescription =
    "Installs the product that INSTALLER carries, without a window, making the\n"
    "decisions the installer makes at its start: one installer at a time, the\n"
    "language, root's rights, the product not running, an earlier installation\n"
    "(reinstalled or updated in its folders; a newer one refuses) and the\n"
    "default folders. Needs root.\n"
    "\n"
    "Standard output gets the summary and the installation's log line by line,\n"
    "or with --json one JSON document at the end instead. Standard error gets\n"
    "refusals, a progress bar when it is a terminal (never with --json), and the\n"
    "final line, which states the result.\n";

constexpr const char* kEpilog =
    "Exit status:\n"
    "  0  installed\n"
    "  1  failed; everything was rolled back\n"
    "  2  usage error (also --install-folder over an earlier installation, which\n"
    "     keeps its folder)\n"
    "  3  refused: not root, another installer running, the product running, or\n"
    "     a newer version installed\n"
    "  4  installed, but a later step failed (shortcuts, DirectX, the uninstall\n"
    "     key, the registration run or the install log)\n";

// Message boxes become lines on standard error; a question is answered as
// its cancel button would be, so nothing waits for a user.
class ConsoleMessageBoxes final : public mw::platform::MessageBoxService {
public:
    int Show(mw::platform::Window*, const std::string& text, const std::string&,
             uint32_t type) override {
        std::fprintf(stderr, "%s\n", text.c_str());
        // The low four bits of the type select the button set: an Ok box returns Ok, a yes/no
        // question returns No, and every other set returns Cancel.
        switch (type & 0xF) {
            case mw::platform::mb::Ok:
                return mw::platform::idc::Ok;
            case mw::platform::mb::YesNo:
                return mw::platform::idc::No;
            default:
                return mw::platform::idc::Cancel;
        }
    }
};

struct Options {
    std::string installer;
    std::optional<std::string> installFolder;
    std::optional<std::string> startMenuFolder;
    bool noStartMenu = false;
    bool noDesktop = false;
    std::optional<mw::LanguageIndex> language;
    bool json = false;
    std::optional<std::string> logFile;
};

// A folder from the command line: refused when it holds control characters;
// a relative one counts from the current folder.
std::optional<std::string> FolderArgument(const std::string& text) {
    // An empty text is refused as well as one with unacceptable characters.
    if (text.empty() || !mw::IsAcceptableUserPathText(text)) return std::nullopt;
    std::string path = std::filesystem::absolute(text).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

mwtool::CommandLine MakeCommandLine() {
    mwtool::CommandLine line("mwtool install", "INSTALLER [OPTIONS]", kDescription);
    line.options.add_options()                                                      //
        ("install-folder", mwtool::po::value<std::string>()->value_name("DIR"),     //
         "install into DIR (a new installation only)")                              //
        ("start-menu-folder", mwtool::po::value<std::string>()->value_name("DIR"),  //
         "the menu folder of the shortcuts")                                        //
        ("no-start-menu", "no shortcuts in the menu")                               //
        ("no-desktop", "no shortcut on the desktop")                                //
        ("language", mwtool::po::value<std::string>()->value_name("INDEX"),         //
         "the product's language: 0 French, 1 English, 2 German, 3 Spanish, "       //
         "4 Portuguese, 5 Dutch, 7 Turkish, 14 Greek, 18 Japanese")                 //
        ("json", "print one JSON document on standard output instead of the log")   //
        ("log", mwtool::po::value<std::string>()->value_name("FILE"),               //
         "also write the log to FILE (UTF-8), with what was run and the result");
    line.Operand("installer", 1);
    line.epilog = kEpilog;
    return line;
}

// Usage errors found in the values themselves.
std::optional<std::string> ReadOptions(const mwtool::po::variables_map& vm, Options& o) {
    if (!vm.count("installer")) return "no installer given";
    o.installer = vm["installer"].as<std::string>();
    for (const char* name : {"install-folder", "start-menu-folder"}) {
        if (!vm.count(name)) continue;
        std::optional<std::string> folder = FolderArgument(vm[name].as<std::string>());
        if (!folder) return std::string("--") + name + ": not a usable folder text";
        (std::string(name) == "install-folder" ? o.installFolder : o.startMenuFolder) = folder;
    }
    o.noStartMenu = vm.count("no-start-menu") > 0;
    o.noDesktop = vm.count("no-desktop") > 0;
    o.json = vm.count("json") > 0;
    if (vm.count("log")) o.logFile = vm["log"].as<std::string>();
    if (vm.count("language")) {
        const std::string& v = vm["language"].as<std::string>();
        int index = -1;
        // The round-trip check refuses any text that is not the plain decimal form: "07" parses as
        // 7 but prints as "7", and "1x" parses as 1 with text left over, so both are refused.
        if (std::from_chars(v.data(), v.data() + v.size(), index).ec != std::errc() ||
            std::to_string(index) != v || !mw::IsProductLanguage(index)) {
            return "--language takes the index of a product language (0, 1, 2, 3, 4, 5, 7, "
                   "14 or 18)";
        }
        o.language = index;
    }
    return std::nullopt;
}

std::optional<std::string> ProgramVersion(const std::string& program) {
    // Returns null for an empty path or for a file without fixed version information.
    if (program.empty()) return std::nullopt;
    const mw::VersionInfo info = mw::VersionInfo::OfFile(program);
    if (!info.Fixed()) return std::nullopt;
    return mwtool::VersionText(info.Version());
}

const char* StateName(mw::PreviousInstallState state) {
    switch (state) {
        case mw::PreviousInstallState::None:
            return "none";
        case mw::PreviousInstallState::SameVersion:
            return "same_version";
        case mw::PreviousInstallState::OlderVersion:
            return "older_version";
        case mw::PreviousInstallState::NewerVersion:
            return "newer_version";
    }
    // Reached only for a value outside the listed enumerators.
    return "none";
}

json Nullable(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

std::string NowUtc() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char text[32];
    // UTC, to the second, with a trailing Z.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// One run: the document it builds, the page log file, and how it ends.
class Run {
public:
    Run(const Options& o, const std::string& commandText) : o_(o) {
        // ordered_json keeps insertion order, so outcome, exit_status and message come first in
        // the printed document even though End fills them last.
        doc_ = {{"outcome", nullptr},
                {"exit_status", nullptr},
                {"message", nullptr},
                {"command", "install"},
                {"installer", o.installer}};
        if (o.logFile) {
            // If fopen fails, log_ stays null and LogOpen reports false.
            log_ = std::fopen(o.logFile->c_str(), "w");
            if (log_)
                std::fprintf(log_, "%s (started %s)\n", commandText.c_str(), NowUtc().c_str());
        }
    }
    ~Run() {
        if (log_) std::fclose(log_);
    }
    // True when no log file was asked for.
    bool LogOpen() const { return !o_.logFile || log_; }
    std::FILE* log() const { return log_; }
    json& doc() { return doc_; }

    // Ends the run: the final line on standard error (and in the log), the
    // document on standard output.
    int End(int code, const std::string& outcome, const std::string& message, bool tell = true) {
        doc_["outcome"] = outcome;
        doc_["exit_status"] = code;
        doc_["message"] = message;
        // The usage lambda passes false and leaves the message to mwtool::UsageError.
        if (tell) std::fprintf(stderr, "%s\n", message.c_str());
        if (log_) {
            std::fprintf(log_, "Result: %s (%s, exit status %d)\n", message.c_str(),
                         outcome.c_str(), code);
            std::fflush(log_);
        }
        // Every End prints the document with --json, so refusals and usage errors found after the
        // options were read still produce one JSON document.
        if (o_.json) std::printf("%s\n", doc_.dump(2).c_str());
        std::fflush(stdout);
        return code;
    }

private:
    // A reference: the Options must outlive the Run, which holds in Install because o is declared
    // before run.
    const Options& o_;
    json doc_;
    std::FILE* log_ = nullptr;
};

int Install(const mwtool::Args& args) {
    mwtool::CommandLine line = MakeCommandLine();
    mwtool::po::variables_map vm;
    // A value from Parse ends the command at once with that exit status.
    if (std::optional<int> done = mwtool::Parse(line, args, vm)) return *done;
    Options o;
    if (std::optional<std::string> why = ReadOptions(vm, o)) return mwtool::UsageError(line, *why);

    std::string commandText = "mwtool install";
    // The full command line becomes the first line of the log file.
    for (const std::string& a : args) commandText += " " + a;
    Run run(o, commandText);
    // Returns before End, so no JSON document is printed on this path.
    if (!run.LogOpen()) return mwtool::UsageError(line, "--log: cannot write " + *o.logFile);
    // Records the usage outcome in the document and the log, then reports the usage error with
    // exit status 2.
    auto usage = [&](const std::string& why) {
        run.End(mwtool::kUsageError, "usage", why, /*tell=*/false);
        return mwtool::UsageError(line, why);
    };

    std::error_code ec;
    std::unique_ptr<mw::platform::ResourceBundle> bundle =
        mw::platform::OpenResources(o.installer, ec);
    if (!bundle) return usage(o.installer + ": not an installer (" + ec.message() + ")");
    mw::PayloadSource source;
    source.Open(bundle.get());
    // An installer without payload counts as a usage error and not as a failure.
    if (source.size() == 0) return usage(o.installer + ": the installer carries no payload");

    // This program's boxes are lines on the console.
    ConsoleMessageBoxes boxes;
    mw::platform::SetInteractiveMessageBoxes(&boxes);
    // Declared after boxes and bundle, so it is destroyed first on every return. The global
    // message box service and string bundle are reset before the objects they point to go away.
    struct Restore {
        ~Restore() {
            mw::platform::SetInteractiveMessageBoxes(nullptr);
            mw::SetStringBundle(nullptr);
        }
    } restore;
    mw::SetStringBundle(bundle.get());

    // The identity of the installer decides the names of the lock and of
    // the product's instance counter.
    const std::string applicationId =
        mw::DetermineApplicationId(mw::VersionInfo::OfFile(o.installer), o.installer);
    mw::InstallSettings settings;
    // The mutex is stored in settings, so it stays held until settings is destroyed when Install
    // returns.
    settings.instanceMutex = std::make_unique<mw::platform::NamedMutex>(
        mw::InstanceMutexName(applicationId), /*initialOwner=*/false, /*global=*/true);
    auto refuse = [&](const std::string& text) { return run.End(kRefused, "refused", text); };
    // A second installer holding the lock is refused with exit status 3.
    if (!settings.instanceMutex->TryAcquire()) return refuse(mw::ErrorCodeText(mw::kErrorBusy));

    // Catalog strings loaded from here on follow the language chosen here; --language is applied
    // only at the end of the decisions, after every refusal.
    mw::ChooseLanguageAtStart();
    if (!mw::IsAdministrator())
        return refuse(mw::LoadCatalogString(mw::text::NeedAdministratorRights));
    // An installation that was killed before it ended is undone first.
    const std::string journalFolder = mw::DefaultJournalFolder();
    // The recovery runs before the running-product check, and only a non-empty description is
    // printed; the run goes on either way.
    if (const std::string line = mw::DescribeRecovery(
            mw::RecoverInterruptedInstallation(mw::platform::Files(), journalFolder),
            journalFolder);
        !line.empty())
        std::fprintf(stderr, "mwtool install: %s\n", line.c_str());
    mw::platform::InstanceCounter counter(mw::InstanceCounterName(applicationId));
    if (mw::ProductIsRunning(counter)) {
        return refuse(mw::FormatMessageText(mw::LoadCatalogString(mw::text::CloseProductFirst),
                                            {mw::ProductDisplayName(true)}));
    }
    // The earlier log is looked for where the installer itself would look:
    // beside its own program file, as the running program sees it (links
    // resolved), not beside this tool.
    std::error_code pathError;
    // canonical resolves links; if it fails, the absolute normalized path is used instead.
    std::filesystem::path installerPath = std::filesystem::canonical(o.installer, pathError);
    if (pathError) installerPath = std::filesystem::absolute(o.installer).lexically_normal();
    mw::DetectPreviousInstallation(settings, mw::GetLocaleState().codePage, installerPath.string());
    run.doc()["product"] = mw::ProductDisplayName(false);
    // Records the state and program version of the installation found before this run.
    run.doc()["before"] = {{"state", StateName(settings.previousState)},
                           {"version", Nullable(ProgramVersion(mw::InstalledProgramPath()))}};
    std::string previousText;
    // GetPreviousState also fills previousText, which the newer-version refusal quotes.
    switch (settings.GetPreviousState(&previousText)) {
        case mw::PreviousInstallState::NewerVersion:
            return refuse(mw::FormatMessageText(mw::LoadCatalogString(mw::text::NewerInstalled),
                                                {previousText}));
        case mw::PreviousInstallState::None:
            break;
        // SameVersion and OlderVersion: the update keeps the earlier folders, so an explicit
        // install folder is a usage error.
        default:
            // The folder page is locked for an earlier installation.
            if (o.installFolder) {
                return usage("--install-folder: the product is installed in " +
                             settings.installFolder + ", which an update keeps");
            }
    }
    // The explicit folder is placed in settings before the defaults are applied.
    if (o.installFolder) settings.installFolder = *o.installFolder;
    mw::ApplyDefaultFolders(settings);
    // A folder another user could change would let that user swap what the
    // shortcuts and the uninstall entry start as root (the wizard's folder
    // page refuses it with the same text).
    if (const std::string theirs = mw::platform::FolderOthersCouldChange(settings.installFolder);
        !theirs.empty()) {
        const std::string text = mw::FormatMessageText(
            mw::LoadCatalogString(mw::text::OthersCouldChangeFolder), {theirs});
        // An explicitly given folder makes this a usage error (exit status 2); a default or
        // earlier folder makes it a refusal (exit status 3).
        return o.installFolder ? usage("--install-folder: " + text) : refuse(text);
    }
    if (o.startMenuFolder) settings.startMenuFolder = *o.startMenuFolder;
    if (o.noStartMenu) settings.startMenuShortcut = false;
    if (o.noDesktop) settings.desktopShortcut = false;
    // Any folder or shortcut option marks the installation as advanced.
    settings.advancedInstall = o.installFolder || o.startMenuFolder || o.noStartMenu || o.noDesktop;
    if (o.language) mw::OnLanguageChosen(*o.language);

    const mwtool::PageTexts texts = mwtool::CatalogPageTexts();
    // The bar is for a person watching a terminal, never for a program
    // reading the document.
    std::FILE* bar = !o.json && ::isatty(STDERR_FILENO) ? stderr : nullptr;
    // With --json, standard output gets no log lines, so the document stays the only thing on it.
    mwtool::ConsoleSurface surface(o.json ? nullptr : stdout, run.log(), bar, texts);
    const mw::InstallPlan plan = mw::PlanInstallation(settings);
    mw::WriteSummary(surface, plan);
    settings.installed = mw::RunInstallation(surface, settings, source);
    // Finish runs before the report is read and before End, so the last partial line is written
    // and the bar is erased before the final line reaches standard error.
    surface.Finish();

    // The report is read back from the recorded calls, not from the written output.
    const mwtool::InstallReport report = mwtool::ReadInstallReport(surface.calls(), texts);
    json& doc = run.doc();
    doc["installed_version"] =
        settings.installed ? Nullable(ProgramVersion(surface.programPath)) : json(nullptr);
    doc["folders"] = {{"install", settings.installFolder},
                      {"start_menu", settings.startMenuFolder},
                      {"start_menu_shortcut", settings.startMenuShortcut},
                      {"desktop_shortcut", settings.desktopShortcut},
                      {"program", surface.programPath},
                      {"uninstaller", surface.uninstallerPath}};
    doc["files_written"] = report.filesWritten;
    json steps = json::array();
    for (const mwtool::StepResult& s : report.steps) {
        json step = {{"step", s.step}, {"text", s.text}, {"result", s.ok ? "ok" : "failed"}};
        // The uninstall key and the registration run share one line; the
        // journal tells them apart.
        if (s.step == "registration") {
            // Each journal entry of either kind overwrites its key, so the last matching entry
            // decides the value.
            for (const mw::JournalEntry& e : settings.journal.CurrentEntries()) {
                if (e.kind == mw::JournalEntryKind::UninstallKey)
                    step["uninstall_key"] = e.succeeded;
                if (e.kind == mw::JournalEntryKind::ApplicationRegistration)
                    step["registration_run"] = e.succeeded;
            }
        }
        steps.push_back(step);
    }
    doc["steps"] = steps;
    doc["unrestored"] = report.unrestored;
    // Stays null unless the installation itself failed.
    doc["failure"] = nullptr;

    if (!settings.installed) {
        json failure = {{"entry", Nullable(report.failingEntry)}, {"message", surface.status()}};
        // The code details are added only when the status text can be read as a failure code.
        if (const auto code = mwtool::ReadFailureCode(surface.status(), texts)) {
            failure["code"] = code->code;
            failure["category"] = code->category;
            failure["value"] = code->value ? json(*code->value) : json(nullptr);
            failure["meaning"] = code->meaning;
            if (!code->operation.empty()) failure["operation"] = code->operation;
        }
        doc["failure"] = failure;
        // The final message is the page's status text.
        return run.End(kFailed, "failed", surface.status());
    }
    if (report.LaterStepFailed()) {
        std::string message = texts.complete;
        // The message is the completion text followed by each failed later step, separated by
        // spaces.
        for (const std::string& step : report.FailedLaterSteps(texts)) message += " " + step;
        return run.End(kLaterStepFailed, "installed_with_failures", message);
    }
    return run.End(kInstalled, "installed", texts.complete);
}

// Constructing this object at namespace scope registers the install subcommand through Command's
// constructor.
const mwtool::Command command{"install", "install the product from an installer, unattended",
                              Install};

}  // namespace
