// The command lines of mwtool and of the product's uninstaller: one parser
// (Boost.Program_options), so that every command and subcommand takes
// --help (to standard output, exit 0) and --version, accepts both
// `--opt=value` and `--opt value`, and ends every usage error with exit
// status 2 and a line naming the command.
#pragma once

#include <boost/program_options.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mwtool {

namespace po = boost::program_options;

inline constexpr int kUsageError = 2;

// One command's interface, as its help shows it.
struct CommandLine {
    CommandLine(std::string program, std::string synopsis, std::string description);

    std::string program;      // "mwtool install", "Uninstall"
    std::string synopsis;     // "INSTALLER [OPTIONS]"
    std::string description;  // paragraphs, each ended by a line break
    std::string epilog;       // after the options: exit status, examples
    po::options_description options;
    // Operands: each named as an option here and placed in `positional`.
    po::options_description operands;
    po::positional_options_description positional;

    // Adds an operand that takes `count` words (-1: all that are left).
    void Operand(const char* name, int count);
    std::string Help() const;
};

// The version every program of the project prints for --version.
std::string ToolVersion();

// Parses `args`. Returns the exit status when the run ends here: 0 after
// --help or --version (printed to standard output), kUsageError after a
// usage error (reported on standard error). nullopt: `values` holds the
// options and the command goes on.
std::optional<int> Parse(CommandLine& line, const std::vector<std::string>& args,
                         po::variables_map& values);

// Reports a usage error found after parsing and returns kUsageError.
int UsageError(const CommandLine& line, const std::string& why);

// Commands with verbs ("reg query", "payload list"): the verb is the first
// word; --help and --version without a verb list the verbs. Returns the
// verb's index in `verbs`, or the exit status through `exit`.
struct Verb {
    const char* name;
    const char* summary;
};
std::optional<std::size_t> PickVerb(const std::string& program, const std::string& description,
                                    const std::vector<Verb>& verbs,
                                    const std::vector<std::string>& args, int& exit);

// One verb of a command with verbs: its help, its operands (each one word;
// the required ones must be there, or the usage error says "no NAME given"),
// its own options, and what it does with the values.
struct Operand {
    const char* name;  // as the usage error names it: "key", "file"
    bool required = true;
    bool rest = false;  // takes every word left (a list of strings)
};
struct VerbCommand {
    const char* name;
    const char* summary;
    const char* synopsis;
    const char* description;
    std::vector<Operand> operands;
    std::function<void(po::options_description&)> addOptions;  // may be empty
    std::function<int(const po::variables_map&, const CommandLine&)> run;
};

// Picks the verb, parses its command line and runs it; the exit status.
int RunVerbs(const std::string& program, const std::string& description,
             const std::vector<VerbCommand>& verbs, const std::vector<std::string>& args);

// The operand's value, empty when it was not given.
std::string OperandValue(const po::variables_map& values, const char* name);

}  // namespace mwtool
