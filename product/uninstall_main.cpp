// The product's uninstaller. It reads the install log beside itself, makes
// sure it may act (root's rights, offered through pkexec in a window
// session; a whole log no other user could have written; no other installer
// or uninstaller; the product not running), asks for confirmation, lets the
// program undo its registration and removes what the log lists. When items
// are left, the log is written again with them, so that the next run
// finishes the work. Started without MW_ROOT, it works on the machine root
// it was installed under.
//
// The options and exit status are those of kHelp below.
#include <sys/stat.h>

#include <boost/program_options.hpp>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/identity.hpp"
#include "app/languages.hpp"
#include "app/preconditions.hpp"
#include "app/text_format.hpp"
#include "journal/install_log.hpp"
#include "platform/elevation.hpp"
#include "platform/locale.hpp"
#include "platform/locks.hpp"
#include "platform/message_box.hpp"
#include "platform/path.hpp"
#include "platform/program_path.hpp"
#include "platform/secure_startup.hpp"
#include "platform/ui/fltk_ui.hpp"
#include "product/product_texts.hpp"
#include "product/uninstall.hpp"

namespace {

using mw::product::Text;
namespace mb = mw::platform::mb;

constexpr int kComplete = 0;
constexpr int kIncomplete = 1;
constexpr int kUsage = 2;
constexpr int kRefused = 3;

constexpr const char* kHelp =
    "Usage: Uninstall [--quiet] [--json] [--remove-data]\n"
    "\n"
    "Removes the product as its install log (Uninstall.ulog, beside this\n"
    "program) lists it: the files, the shortcuts, the uninstall key and the\n"
    "program's registration. Data files stay unless --remove-data. What a later\n"
    "installation made its own stays. When an item cannot go, the log, the\n"
    "uninstall key and this program stay, and the next run finishes the work.\n"
    "Needs root; started by another user in a window session it offers pkexec.\n"
    "\n"
    "Options:\n"
    "  --help         print this help and exit\n"
    "  --version      print the version and exit\n"
    "  --quiet        ask nothing and show no window: the confirmation is\n"
    "                 answered yes, the results are printed\n"
    "  --json         with --quiet: one JSON document on standard output saying\n"
    "                 what was removed, kept and left\n"
    "  --remove-data  remove the product's data files as well\n"
    "\n"
    "Exit status:\n"
    "  0  everything was removed\n"
    "  1  some items could not be removed (they are left for the next run)\n"
    "  2  usage error\n"
    "  3  refused or cancelled: nothing was changed\n";

struct Options {
    bool quiet = false;
    bool json = false;
    bool removeData = false;
};

using Json = nlohmann::ordered_json;

// With --json: the one document, printed when the run ends.
void PrintDocument(int code, const std::string& outcome, const std::string& message,
                   Json details = Json::object()) {
    Json doc = {{"outcome", outcome}, {"exit_status", code}, {"message", message}};
    for (auto& [key, value] : details.items()) doc[key] = value;
    std::printf("%s\n", doc.dump(2).c_str());
    std::fflush(stdout);
}

// Parses the command line; the exit status when the run ends here.
std::optional<int> ParseOptions(const std::vector<std::string>& args, Options& options) {
    namespace po = boost::program_options;
    po::options_description all;
    all.add_options()("help", "")("version", "")("quiet", "")("json", "")("remove-data", "");
    po::variables_map vm;
    try {
        po::store(
            po::command_line_parser(args)
                .options(all)
                // No operands: a word that is not an option is a usage error.
                .positional(po::positional_options_description())
                .style(po::command_line_style::unix_style ^ po::command_line_style::allow_guessing)
                .run(),
            vm);
    } catch (const po::error& e) {
        std::fprintf(stderr,
                     "Uninstall: %s\nUsage: Uninstall [--quiet] [--json] [--remove-data]\n"
                     "Try 'Uninstall --help' for more information.\n",
                     e.what());
        return kUsage;
    }
    if (vm.count("help")) {
        std::fputs(kHelp, stdout);
        return kComplete;
    }
    if (vm.count("version")) {
        const uint64_t v = mw::productRelease;
        std::printf("Uninstall %u.%u.%u.%u\n", unsigned(v >> 48), unsigned((v >> 32) & 0xFFFF),
                    unsigned((v >> 16) & 0xFFFF), unsigned(v & 0xFFFF));
        return kComplete;
    }
    options.quiet = vm.count("quiet") > 0;
    options.json = vm.count("json") > 0;
    options.removeData = vm.count("remove-data") > 0;
    if (options.json && !options.quiet) {
        std::fprintf(stderr,
                     "Uninstall: --json needs --quiet\nUsage: Uninstall [--quiet] [--json] "
                     "[--remove-data]\nTry 'Uninstall --help' for more information.\n");
        return kUsage;
    }
    return std::nullopt;
}

class Session {
public:
    Session(const Options& options, int32_t language) : options_(options), language_(language) {}

    std::string TextOf(Text id, std::initializer_list<std::string_view> args = {}) const {
        return mw::FormatMessageText(mw::product::ProductTextIn(language_, id), args);
    }
    std::string Caption() const {
        return TextOf(Text::UninstallTitle, {mw::ProductDisplayName(false)});
    }

    // A message that ends the run.
    void Tell(const std::string& text, uint32_t icon) const {
        if (options_.json) PrintDocument(kRefused, "refused", text);
        if (options_.quiet)
            std::fprintf(stderr, "%s\n", text.c_str());
        else
            mw::platform::MessageBoxes().Show(nullptr, text, Caption(), icon);
    }

    // True once the product no longer runs; false when the user cancels
    // (or, quiet, at once).
    bool WaitForProduct(mw::platform::InstanceCounter& counter) const {
        while (mw::ProductIsRunning(counter)) {
            const std::string text = TextOf(Text::Running, {mw::ProductDisplayName(false)});
            if (options_.quiet) {
                if (options_.json) PrintDocument(kRefused, "refused", text);
                std::fprintf(stderr, "%s\n", text.c_str());
                return false;
            }
            if (mw::platform::MessageBoxes().Show(nullptr, text, Caption(),
                                                  mb::IconExclamation | mb::RetryCancel) !=
                mw::platform::idc::Retry)
                return false;
        }
        return true;
    }

    bool Confirm() const {
        std::string text = TextOf(Text::Confirm, {mw::ProductDisplayName(false)});
        if (options_.removeData) text += "\n\n" + TextOf(Text::ConfirmData);
        if (options_.quiet) {
            if (!options_.json) std::printf("%s yes\n", text.c_str());
            return true;
        }
        return mw::platform::MessageBoxes().Show(nullptr, text, Caption(),
                                                 mb::IconQuestion | mb::YesNo) ==
               mw::platform::idc::Yes;
    }

    void Report(const mw::product::UninstallPlan& plan,
                const mw::product::UninstallReport& report) const {
        const std::string product = mw::ProductDisplayName(false);
        if (options_.json) {
            const std::string text =
                TextOf(report.complete() ? Text::Done : Text::Incomplete, {product});
            Json failed = Json::array();
            for (const auto& [item, why] : report.failed)
                failed.push_back({{"path", item}, {"reason", why}});
            PrintDocument(report.complete() ? kComplete : kIncomplete,
                          report.complete() ? "removed" : "incomplete", text,
                          {{"removed", report.removed},
                           {"kept", plan.kept},
                           {"left",
                            {{"another_installation", report.others},
                             {"not_empty", report.notEmpty},
                             {"failed", failed},
                             {"kept_for_next_run", report.keptForNextRun}}},
                           {"unregistered", report.unregistered}});
            if (!report.complete()) std::fprintf(stderr, "%s\n", text.c_str());
            return;
        }
        if (options_.quiet) {
            for (const std::string& item : report.removed)
                std::printf("removed\t%s\n", item.c_str());
            for (const std::string& item : plan.kept) std::printf("kept\t%s\n", item.c_str());
            for (const std::string& item : report.others)
                std::printf("another installation's\t%s\n", item.c_str());
            for (const std::string& item : report.notEmpty)
                std::printf("not empty\t%s\n", item.c_str());
            for (const auto& [item, why] : report.failed)
                std::fprintf(stderr, "not removed\t%s\t%s\n", item.c_str(), why.c_str());
            for (const std::string& item : report.keptForNextRun)
                std::fprintf(stderr, "kept for the next run\t%s\n", item.c_str());
            std::printf(
                "%s\n",
                TextOf(report.complete() ? Text::Done : Text::Incomplete, {product}).c_str());
            return;
        }
        std::string text = TextOf(report.complete() ? Text::Done : Text::Incomplete, {product});
        for (const auto& [item, why] : report.failed) text += "\n" + item + " (" + why + ")";
        for (const std::string& item : report.keptForNextRun) text += "\n" + item;
        if (!plan.kept.empty() || !report.others.empty() || !report.notEmpty.empty()) {
            text += "\n\n" + TextOf(Text::KeptData);
            for (const auto* list : {&plan.kept, &report.others, &report.notEmpty})
                for (const std::string& item : *list) text += "\n" + item;
        }
        mw::platform::MessageBoxes().Show(
            nullptr, text, Caption(),
            report.complete() ? mb::IconInformation : mb::IconExclamation);
    }

private:
    Options options_;
    int32_t language_;
};

int Run(const Options& options) {
    const std::string id = mw::ApplicationId();
    mw::platform::InstanceCounter counter(mw::InstanceCounterName(id));
    const int32_t language = mw::product::ProductLanguage();
    Session session(options, language);

    mw::platform::NamedMutex lock(mw::InstanceMutexName(id), /*initialOwner=*/false,
                                  /*global=*/true);
    if (!lock.TryAcquire()) {
        session.Tell(session.TextOf(Text::Busy), mb::IconError);
        return kRefused;
    }

    const std::string self = mw::platform::ProgramPath();
    if (self.empty()) return kRefused;
    const std::string logPath =
        mw::platform::JoinPath(mw::platform::ParentPath(self), mw::InstallLogFile::kFileName);
    mw::InstallLogContents log;
    std::string recovered;
    const std::error_code unusable = mw::product::PrepareUninstall(
        logPath, mw::platform::AnsiCodePage(mw::LanguageToLangId(language)), log, recovered);
    if (!recovered.empty()) std::fprintf(stderr, "Uninstall: %s\n", recovered.c_str());
    if (unusable) {
        session.Tell(session.TextOf(Text::LogUnusable, {logPath}), mb::IconError);
        return kRefused;
    }

    if (!session.WaitForProduct(counter)) return kRefused;
    if (!session.Confirm()) return kRefused;
    // The product may have been started while the question was open.
    if (!session.WaitForProduct(counter)) return kRefused;

    const mw::product::UninstallPlan plan =
        mw::product::PlanUninstall(log.entries, logPath, self, options.removeData);
    const mw::product::UninstallReport report = mw::product::Uninstall(plan, log);
    session.Report(plan, report);
    return report.complete() ? kComplete : kIncomplete;
}

}  // namespace

int main(int argc, char** argv) {
    // Finding the machine root opens the stores above the program: whatever
    // that makes must not follow the caller's umask either.
    ::umask(022);
    // Started from its menu entry, it has no MW_ROOT: it works on the machine
    // root it was installed under, never on another one.
    if (const char* root = std::getenv("MW_ROOT"); !root || !*root) {
        const std::string self = mw::platform::ProgramPath();
        const std::string installed = self.empty() ? "/" : mw::product::InstalledMachineRoot(self);
        if (installed != "/") ::setenv("MW_ROOT", installed.c_str(), 1);
    }
    mw::platform::InstallFltkUserInterface();
    // Runs as root: nothing it creates may be writable by others, and the
    // machine root must be one no other user could have prepared.
    if (std::string refused = mw::platform::SecureStartup(); !refused.empty()) {
        std::fprintf(stderr, "%s\n", refused.c_str());
        return kRefused;
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    if (std::optional<int> done = ParseOptions(args, options)) return *done;
    if (auto code = mw::platform::OfferElevation(args)) return *code;
    // Without root's rights nothing may be touched: the removal would stop
    // half-way, at the first item of root's.
    if (!mw::platform::IsAdministrator()) {
        const Session session(options, mw::product::ProductLanguage());
        session.Tell(session.TextOf(Text::NeedsRights), mb::IconExclamation);
        return kRefused;
    }
    return Run(options);
}
