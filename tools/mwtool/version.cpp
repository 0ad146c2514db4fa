// mwtool version: what a version resource says, read the way the installer
// reads its own and the installed program's.
#include <cinttypes>
#include <cstdio>

#include "app/identity.hpp"
#include "app/version_info.hpp"
#include "command.hpp"
#include "options.hpp"

namespace mwtool {
namespace {

namespace po = boost::program_options;

// Prints the fixed version, flags, translation keys and eight named strings, then the product text
// in both forms; with --own it reads this tool's own resource and also prints the application id.
int Version(const Args& args) {
    CommandLine line("mwtool version", "FILE | --own",
                     "Shows what FILE's version resource (16/1) says, read the way the installer\n"
                     "reads its own and the installed program's.\n");
    line.options.add_options()("own", "this tool's own version resource");
    line.Operand("file", 1);
    po::variables_map vm;
    if (std::optional<int> done = Parse(line, args, vm)) return *done;
    const bool own = vm.count("own") > 0;
    // Exactly one source must be given: both FILE and --own, or neither, is a usage error.
    if (own == (vm.count("file") > 0)) return UsageError(line, "give FILE or --own");
    const std::string file = own ? std::string() : vm["file"].as<std::string>();
    mw::VersionInfo info =
        own ? mw::VersionInfo::OfRunningProgram() : mw::VersionInfo::OfFile(file);
    // An empty version block counts as no resource: the message goes to stderr and the exit code
    // is 1.
    if (info.Block().empty()) {
        std::fprintf(stderr, "mwtool version: %s has no version resource\n",
                     own ? "this program" : file.c_str());
        // The identity still has its last fall-back.
        if (own) std::printf("application-id: %s\n", mw::ApplicationId().c_str());
        return 1;
    }
    // The 64-bit version as 16 hex digits, such as 0x0001000200030004.
    std::printf("version: 0x%016" PRIx64 "\n", info.Version());
    std::printf("flags: 0x%08" PRIx32 "\n", info.Flags());
    for (const auto& key : info.TranslationKeys()) std::printf("translation: %s\n", key.c_str());
    for (const char* name : {"ProductName", "ProductVersion", "FileVersion", "FileDescription",
                             "CompanyName", "InternalName", "OriginalFilename", "ApplicationId"}) {
        std::printf("%s: %s\n", name, info.String(name).c_str());
    }
    // The same product text read both ways, false and true, the second under the French label.
    std::printf("product-text: %s\n", info.ProductText(false).c_str());
    std::printf("product-text-french: %s\n", info.ProductText(true).c_str());
    if (own) std::printf("application-id: %s\n", mw::ApplicationId().c_str());
    return 0;
}

const Command registration("version", "show what a version resource says", Version);

}  // namespace
}  // namespace mwtool
