/*
 * Builds every command's parser on Boost.Program_options and drives the two-level dispatch of
 * command and verb. RunVerbs picks a verb with PickVerb and builds a CommandLine from its
 * description. It lets the verb add its options and operands, then Parse handles --help, --version
 * and usage errors before the verb runs. Each path here ends in an exit status: 0 after help or
 * version, kUsageError (2) after a usage problem, or whatever the verb returns.
 */
#include "options.hpp"

#include <cstdio>
#include <sstream>

namespace mwtool {
namespace {

// Help is read on terminals of any width; the options' column stays fixed.
constexpr unsigned kLineLength = 79;

// Writes the whole text, zero characters included, and flushes at once.
void Print(std::FILE* to, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}

}  // namespace

// The options' description column starts at half the line length, 39 of 79 characters. --help is
// added here, so every command has it.
CommandLine::CommandLine(std::string program_, std::string synopsis_, std::string description_)
    : program(std::move(program_)),
      synopsis(std::move(synopsis_)),
      description(std::move(description_)),
      options("Options", kLineLength, kLineLength / 2) {
    options.add_options()("help", "print this help and exit");
}

// Any count other than 1 makes a list-valued option, so both -1 and counts above 1 collect
// strings. positional then binds the next count words to the name, or every word left for -1.
void CommandLine::Operand(const char* name, int count) {
    if (count == -1)
        operands.add_options()(name, po::value<std::vector<std::string>>());
    else if (count == 1)
        operands.add_options()(name, po::value<std::string>());
    else
        operands.add_options()(name, po::value<std::vector<std::string>>());
    positional.add(name, count);
}

// Sections appear only when they are non-empty: the usage line, the description, the options and
// the epilog.
std::string CommandLine::Help() const {
    std::ostringstream out;
    out << "Usage: " << program << (synopsis.empty() ? "" : " ") << synopsis << "\n";
    if (!description.empty()) out << "\n" << description;
    out << "\n" << options;
    if (!epilog.empty()) out << "\n" << epilog;
    return out.str();
}

std::string ToolVersion() {
    return MW_TOOL_VERSION;
}

std::optional<int> Parse(CommandLine& line, const std::vector<std::string>& args,
                         po::variables_map& values) {
    // --version is the tool's unless the command gives the name a meaning of
    // its own (res build --version FILE).
    const bool ownVersion = line.options.find_nothrow("version", false) == nullptr;
    if (ownVersion) line.options.add_options()("version", "print the version and exit");
    // Operands are parsed as options that stay hidden: `all` holds both sets, but Help prints only
    // line.options.
    po::options_description all;
    all.add(line.options).add(line.operands);
    try {
        // Options may stand before, between and after the operands; "--"
        // ends them, so an operand may start with a dash.
        po::store(
            po::command_line_parser(args)
                .options(all)
                .positional(line.positional)
                .style(po::command_line_style::unix_style ^ po::command_line_style::allow_guessing)
                .run(),
            values);
        // --help and --version are handled before notify, so leaving out a required option does
        // not stop them.
        if (values.count("help")) {
            Print(stdout, line.Help());
            return 0;
        }
        if (ownVersion && values.count("version")) {
            Print(stdout, line.program + " " + ToolVersion() + "\n");
            return 0;
        }
        // notify raises the error for a required option that was left out, such as payload
        // extract's --install-folder; it is caught below as a usage error.
        po::notify(values);
    } catch (const po::too_many_positional_options_error&) {
        // This error derives from po::error, so it must be caught first to get its own message.
        return UsageError(line, "too many operands");
    } catch (const po::error& e) {
        return UsageError(line, e.what());
    }
    return std::nullopt;
}

int UsageError(const CommandLine& line, const std::string& why) {
    Print(stderr, line.program + ": " + why + "\nUsage: " + line.program + " " + line.synopsis +
                      "\nTry '" + line.program + " --help' for more information.\n");
    return kUsageError;
}

std::optional<std::size_t> PickVerb(const std::string& program, const std::string& description,
                                    const std::vector<Verb>& verbs,
                                    const std::vector<std::string>& args, int& exit) {
    std::string names;
    // Joins the verb names with '|' for the usage line, as in "create|list|test".
    for (const Verb& v : verbs) names += std::string(names.empty() ? "" : "|") + v.name;
    if (!args.empty()) {
        // A verb matches only as the first word, and only exactly.
        for (std::size_t i = 0; i < verbs.size(); ++i)
            if (args[0] == verbs[i].name) return i;
    }
    if (!args.empty() && args[0] == "--help") {
        std::ostringstream out;
        out << "Usage: " << program << " " << names << " ...\n\n" << description << "\nCommands:\n";
        for (const Verb& v : verbs) {
            std::string name = std::string("  ") + v.name;
            // Pads the name to at least 12 columns and always adds two spaces, so a long name
            // still stands apart from its summary.
            name.resize(std::max<std::size_t>(name.size() + 2, 12), ' ');
            out << name << v.summary << "\n";
        }
        out << "\nEach command takes --help.\n";
        Print(stdout, out.str());
        exit = 0;
        return std::nullopt;
    }
    if (!args.empty() && args[0] == "--version") {
        Print(stdout, program + " " + ToolVersion() + "\n");
        exit = 0;
        return std::nullopt;
    }
    // Neither a verb nor help nor version: a missing or unknown first word is a usage error.
    Print(stderr, program + ": " +
                      (args.empty() ? std::string("no command given")
                                    : "unknown command '" + args[0] + "'") +
                      "\nUsage: " + program + " " + names + " ...\nTry '" + program +
                      " --help' for more information.\n");
    exit = kUsageError;
    return std::nullopt;
}

int RunVerbs(const std::string& program, const std::string& description,
             const std::vector<VerbCommand>& verbs, const std::vector<std::string>& args) {
    std::vector<Verb> names;
    for (const VerbCommand& v : verbs) names.push_back({v.name, v.summary});
    int exit = 0;
    const std::optional<std::size_t> picked = PickVerb(program, description, names, args, exit);
    if (!picked) return exit;
    const VerbCommand& verb = verbs[*picked];
    // The verb's program name is "command verb", and every help and usage line of the verb starts
    // with it.
    CommandLine line(program + " " + verb.name, verb.synopsis, verb.description);
    if (verb.addOptions) verb.addOptions(line.options);
    // A rest operand takes every word left; any other operand takes one.
    for (const Operand& o : verb.operands) line.Operand(o.name, o.rest ? -1 : 1);
    po::variables_map values;
    // The verb's own word is dropped before parsing.
    if (std::optional<int> done = Parse(line, {args.begin() + 1, args.end()}, values)) return *done;
    // Operands are declared without required(), so this check is what makes the usage error name
    // the missing operand.
    for (const Operand& o : verb.operands) {
        if (o.required && !values.count(o.name))
            return UsageError(line, std::string("no ") + o.name + " given");
    }
    return verb.run(values, line);
}

// Only for one-word operands: a rest operand holds a list of strings.
std::string OperandValue(const po::variables_map& values, const char* name) {
    return values.count(name) ? values[name].as<std::string>() : std::string();
}

}  // namespace mwtool
