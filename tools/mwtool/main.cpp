// mwtool: the project's maintenance tool. Each subcommand lives in its own
// file and registers itself with a static Command object.
#include <cstdio>
#include <map>
#include <string>

#include "command.hpp"
#include "options.hpp"
#include "platform/secure_startup.hpp"

namespace mwtool {
namespace {
// What a registered command keeps: the one-line summary for the command list, and the handler that
// is run with the remaining arguments.
struct Entry {
    std::string summary;
    Handler handler;
};
// A function-local static, so Command objects built during static initialisation in other files
// find the map already made, whatever order those files are initialised in.
std::map<std::string, Entry>& Table() {
    static std::map<std::string, Entry> table;
    return table;
}

constexpr const char* kDescription =
    "Maintenance tool of the Arbolux 7.13c installer: installs the product\n"
    "unattended, reports what is installed, and inspects and re-packs installers,\n"
    "payloads, install logs and the machine registry store.\n";

constexpr const char* kEpilog =
    "Environment:\n"
    "  MW_ROOT   machine root that prefixes every machine-wide location (default /)\n"
    "\n"
    "Exit status (every command):\n"
    "  0  success\n"
    "  1  the command failed\n"
    "  2  usage error\n"
    "  3  refused (install: not root, another installer running, the product\n"
    "     running, a newer version installed)\n"
    "  4  install: installed, but a later step failed\n";

int TopLevel(const std::vector<std::string>& args) {
    auto& table = Table();
    std::vector<Verb> verbs;
    // The map is ordered by name, so the command list in the help is alphabetical.
    for (const auto& [name, entry] : table) verbs.push_back({name.c_str(), entry.summary.c_str()});
    int exit = 0;
    const std::optional<std::size_t> picked = PickVerb("mwtool", kDescription, verbs, args, exit);
    if (!picked) {
        // exit is 0 only after --help or --version, so args[0] exists here; the epilog follows the
        // command list only for --help.
        if (exit == 0 && args[0] == "--help") std::printf("\n%s", kEpilog);
        return exit;
    }
    const std::string name = verbs[*picked].name;
    const Args rest(args.begin() + 1, args.end());
    try {
        // An exception escaping a handler becomes exit status 1, with the command named on
        // standard error.
        return table[name].handler(rest);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mwtool %s: %s\n", name.c_str(), e.what());
        return 1;
    }
}

}  // namespace

// A later registration under the same name replaces the earlier entry.
Command::Command(const char* name, const char* summary, Handler handler) {
    Table()[name] = Entry{summary, std::move(handler)};
}

}  // namespace mwtool

int main(int argc, char** argv) {
    // A non-empty text from SecureStartup stops the tool before any argument is looked at.
    if (std::string refused = mw::platform::SecureStartup(); !refused.empty()) {
        std::fprintf(stderr, "mwtool: %s\n", refused.c_str());
        return 1;
    }
    return mwtool::TopLevel(std::vector<std::string>(argv + 1, argv + argc));
}
