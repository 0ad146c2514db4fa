// mwtool log read FILE: shows what the installer takes from an install log,
// one tab-separated record a line. A log without byte order mark is read in
// the ANSI code page of the user's language unless --code-page names one. The
// exit code is 0 also for a log that stops early at a line that breaks the
// rules: the output shows how far it was taken. A log that cannot be read, or
// was cut short inside a line, is an error (exit 1, nothing on standard
// output): the installer takes no entries from it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "command.hpp"
#include "journal/journal.hpp"
#include "options.hpp"
#include "platform/locale.hpp"

namespace mwtool {
namespace {

namespace po = boost::program_options;

// Texts are written whole, also one that holds a zero character.
void Line(const std::string& head, const std::string& text) {
    std::fwrite(head.data(), 1, head.size(), stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

int Read(const po::variables_map& vm, const CommandLine& line) {
    // The user's language decides, as it does for the installer.
    unsigned codePage = mw::platform::SystemAnsiCodePage();
    if (vm.count("code-page")) {
        const std::string& text = vm["code-page"].as<std::string>();
        char* end = nullptr;
        const unsigned long value = std::strtoul(text.c_str(), &end, 10);
        if (text.empty() || !end || *end || value == 0 || value > 65535)
            return UsageError(line, "--code-page takes a code page number (1 to 65535)");
        codePage = static_cast<unsigned>(value);
    }
    const std::string file = OperandValue(vm, "file");

    // The product's names only matter for writing.
    mw::InstallJournal journal("", "");
    if (const std::error_code ec = journal.ReadLog(file, codePage)) {
        std::fprintf(stderr, "mwtool log read: %s: %s\n", file.c_str(), ec.message().c_str());
        return 1;
    }
    Line("product\t", journal.previousProduct);
    Line("install_path\t", journal.installPath);
    Line("shortcut_path\t", journal.shortcutPath);
    for (const mw::JournalEntry& e : journal.PreviousEntries()) {
        Line("entry\t" + std::to_string(static_cast<int>(e.kind)) + "\t" +
                 std::to_string(e.fileKind) + "\t" + (e.succeeded ? "1" : "0") + "\t",
             e.path);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int LogCommand(const Args& args) {
    const std::vector<VerbCommand> verbs = {
        {"read",
         "show what the installer takes from an install log",
         "[--code-page N] FILE",
         "One tab-separated record a line: product, install_path, shortcut_path, then\n"
         "each entry (kind, payload kind, succeeded, path). A log that stops early at a\n"
         "line that breaks the rules still gives exit status 0: the output shows how\n"
         "far it was taken. A log that cannot be read or was cut short inside a line\n"
         "is an error (exit status 1, nothing on standard output).\n",
         {{"file"}},
         [](po::options_description& o) {
             o.add_options()("code-page", po::value<std::string>()->value_name("N"),
                             "the code page of a log without byte order mark (default: the "
                             "ANSI code page of the user's language)");
         },
         Read},
    };
    return RunVerbs("mwtool log",
                    "Reads install logs (Uninstall.ulog) as the installer reads them.\n", verbs,
                    args);
}

const Command kLog("log", "read install logs as the installer reads them", LogCommand);

}  // namespace
}  // namespace mwtool
