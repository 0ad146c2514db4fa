// mwtool res: compiles the resource sources into a bundle, attaches bundles
// to executables, and lists, extracts, adds, replaces or removes single
// resources of a built file without relinking it.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "command.hpp"
#include "engine/compress_error.hpp"
#include "engine/payload_extractor.hpp"
#include "engine/payload_source.hpp"
#include "options.hpp"
#include "platform/rc/resource_compiler.hpp"
#include "platform/resource_writer.hpp"
#include "platform/resources.hpp"

namespace mwtool {
namespace {

namespace mp = mw::platform;
namespace po = boost::program_options;

// Thrown for bad command words. Guarded turns it into a usage error, while every other exception
// is printed as a plain failure.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// These are the names accepted for TYPE and printed by list, each mapped to its mp::rt value.
// Types not listed here are read and printed as numbers.
constexpr std::pair<const char*, uint32_t> TypeNames[] = {
    {"bitmap", mp::rt::Bitmap},        {"icon", mp::rt::Icon},
    {"dialog", mp::rt::Dialog},        {"string", mp::rt::String},
    {"group-icon", mp::rt::GroupIcon}, {"version", mp::rt::Version},
    {"manifest", mp::rt::Manifest},    {"payload", mp::rt::Payload},
};

std::string TypeName(uint32_t type) {
    for (auto [name, value] : TypeNames) {
        if (value == type) return name;
    }
    return std::to_string(type);
}

// Accepts decimal, or hexadecimal after 0x or 0X, and the whole text must parse and fit max.
// "0x1F" gives 31, while "", "0x", "-1", "12ab" and values past max throw UsageError naming what.
uint32_t Number(const std::string& text, const char* what, uint32_t max = UINT32_MAX) {
    std::string_view s = text;
    int base = 10;
    if (s.starts_with("0x") || s.starts_with("0X")) {
        s.remove_prefix(2);
        base = 16;
    }
    uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    if (s.empty() || ec != std::errc{} || ptr != s.data() + s.size() || value > max) {
        throw UsageError(std::string("bad ") + what + " '" + text + "'");
    }
    return value;
}

// A known name wins over a number: "icon" gives mp::rt::Icon, and "5" parses as 5.
uint32_t Type(const std::string& text) {
    for (auto [name, value] : TypeNames) {
        if (text == name) return value;
    }
    return Number(text, "resource type");
}

// Languages are 16-bit, so the range check caps at 0xFFFF before the narrowing cast.
uint16_t Language(const std::string& text) {
    return uint16_t(Number(text, "language", 0xFFFF));
}

// Reads the whole file as bytes, so an empty file gives no bytes. A read error after opening is
// still caught through bad().
std::vector<std::byte> ReadData(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error(path + ": cannot be read");
    auto p = reinterpret_cast<const std::byte*>(data.data());
    return {p, p + data.size()};
}

void Check(std::error_code ec, const std::string& path) {
    if (ec) throw std::runtime_error(path + ": " + ec.message());
}

mp::ResourceMap Load(const std::string& path) {
    mp::ResourceMap map;
    Check(mp::ReadResources(path, map), path);
    return map;
}

int List(const Args& a) {
    // List takes one word: either FILE or the sentinel --own that the list verb passes.
    if (a.size() != 1) throw UsageError("give FILE or --own");
    std::error_code ec;
    std::unique_ptr<mp::ResourceBundle> opened;
    const mp::ResourceBundle* bundle = nullptr;
    if (a[0] == "--own") {
        // The tool's own bundle, read the way the installer reads its own.
        bundle = &mp::OwnResources();
    } else {
        opened = mp::OpenResources(a[0], ec);
        // A file without a bundle lists nothing and succeeds.
        if (ec == mp::ResourceError::NoBundle) return 0;
        Check(ec, a[0]);
        bundle = opened.get();
    }
    for (const auto& key : bundle->List()) {
        // Prints one line per resource, such as "string 7 0x0409 120": the type's name or number,
        // the name in decimal, the language as four hex digits and the size in bytes.
        std::printf("%s %u 0x%04x %zu\n", TypeName(key.type).c_str(), key.name, key.language,
                    bundle->Find(key.type, key.name, key.language).size());
    }
    return 0;
}

int Get(const Args& rest, const std::string& out) {
    if (rest.size() != 3 && rest.size() != 4) throw UsageError("FILE TYPE NAME [LANG] expected");
    uint32_t type = Type(rest[1]);
    uint32_t name = Number(rest[2], "resource name");
    std::optional<uint16_t> language;
    if (rest.size() == 4) language = Language(rest[3]);
    std::error_code ec;
    auto bundle = mp::OpenResources(rest[0], ec);
    Check(ec, rest[0]);
    auto data = bundle->Find(type, name, language);
    // An empty result counts as missing. The message adds the language only when one was given.
    if (data.empty()) {
        std::fprintf(stderr, "mwtool res: %s has no resource %s %s%s%s\n", rest[0].c_str(),
                     rest[1].c_str(), rest[2].c_str(), language ? " language " : "",
                     language ? rest[3].c_str() : "");
        return 1;
    }
    // An empty OUT, as given when -o is absent, means standard output. The stream is flushed
    // before its state is checked, so a late write error is seen.
    if (out.empty()) {
        std::cout.write(reinterpret_cast<const char*>(data.data()), data.size());
        std::cout.flush();
        if (!std::cout) throw std::runtime_error("cannot write to standard output");
    } else {
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data.data()), data.size());
        // Closing before the check makes errors from the final flush show in the stream state.
        file.close();
        if (!file) throw std::runtime_error(out + ": cannot be written");
    }
    return 0;
}

// A payload resource is what the installer unpacks: checked as `payload
// test` checks it (the whole stream, the table, every size and CRC-32), so
// that a release is not re-packed with a file that fails only at install.
void CheckPayloadData(const std::vector<std::byte>& data, const std::string& file) {
    mw::PayloadSource source;
    source.OpenMemory(data.data(), data.size());
    std::error_code failure;
    const bool ok = mw::CheckPayload(source, [&](const mw::notification& n) {
        // At the notification of index 0, the source's Verify runs. When it passes, the comma
        // expression rewinds the source and yields false, so failure is set only when Verify
        // fails.
        if (n.index() == 0 && (!source.Verify() || (source.Rewind(), false)))
            failure = make_error_code(mw::CompressError::VerificationFailed);
        // A Failed notification carries its own code, and any recorded failure makes the sink
        // answer Abort.
        if (const auto* f = std::get_if<mw::notification::Failed>(&n.value)) failure = f->code;
        return failure ? mw::notification::result::Abort : mw::notification::result::Continue;
    });
    if (ok && !failure) return;
    // A false result with no recorded code still fails, reported as UnexpectedError.
    if (!failure) failure = make_error_code(mw::CompressError::UnexpectedError);
    throw std::runtime_error(file + ": not a valid payload (error " + mw::FailureCodeText(failure) +
                             ", " + failure.message() + "); --force sets it all the same");
}

int Set(const Args& a, bool force) {
    if (a.size() != 4 && a.size() != 5) throw UsageError("FILE TYPE NAME [LANG] DATAFILE expected");
    uint32_t type = Type(a[1]);
    uint32_t name = Number(a[2], "resource name");
    std::optional<uint16_t> language;
    if (a.size() == 5) language = Language(a[3]);
    // DATAFILE is always the last word, with or without LANG. It is read, and checked when it is
    // the payload, before the target file is loaded.
    auto data = ReadData(a.back());
    // Only the payload under its fixed name is checked, and --force skips the check.
    if (type == mp::rt::Payload && name == mw::kPayloadResourceName && !force)
        CheckPayloadData(data, a.back());
    auto map = Load(a[0]);
    if (!language) {
        // Without a language, the one language the resource already has is kept.
        int found = 0;
        // The language falls back to 0 when the resource is new. With exactly one existing
        // language, such as 0x0409, that one is reused, so the entry is replaced in place.
        language = 0;
        for (const auto& [key, bytes] : map) {
            if (key.type == type && key.name == name) {
                language = key.language;
                ++found;
            }
        }
        if (found > 1) throw UsageError("the resource exists in several languages: give LANG");
    }
    // Inserts or replaces the entry, then writes the whole map back to the file.
    map[{type, name, *language}] = std::move(data);
    Check(mp::WriteResources(a[0], map), a[0]);
    return 0;
}

int Remove(const Args& a) {
    if (a.size() != 3 && a.size() != 4) throw UsageError("FILE TYPE NAME [LANG] expected");
    uint32_t type = Type(a[1]);
    uint32_t name = Number(a[2], "resource name");
    std::optional<uint16_t> language;
    if (a.size() == 4) language = Language(a[3]);
    auto map = Load(a[0]);
    // Without LANG, every language of TYPE/NAME is erased; with it, only that one.
    std::size_t removed = std::erase_if(map, [&](const auto& item) {
        return item.first.type == type && item.first.name == name &&
               (!language || item.first.language == *language);
    });
    // When nothing matched, the file is left unwritten and the exit status is 1.
    if (removed == 0) {
        std::fprintf(stderr, "mwtool res: %s has no such resource\n", a[0].c_str());
        return 1;
    }
    Check(mp::WriteResources(a[0], map), a[0]);
    return 0;
}

// Adds the resources of --raw, four words each: TYPE NAME LANG DATAFILE.
void AddRaw(const Args& raw, mp::ResourceCompiler& compiler) {
    // The --raw words come as one flat list, so they must form whole groups of four. "icon 5 0
    // a.ico" adds a.ico as icon 5, language 0.
    if (raw.size() % 4 != 0) throw UsageError("--raw takes TYPE NAME LANG DATAFILE");
    for (std::size_t i = 0; i < raw.size(); i += 4) {
        mp::ResourceKey key{Type(raw[i]), Number(raw[i + 1], "resource name"),
                            Language(raw[i + 2])};
        if (!compiler.AddFile(key, raw[i + 3])) throw std::runtime_error(compiler.error());
    }
}

int Attach(const std::string& file, const std::string& bundle, const Args& raw) {
    mp::ResourceCompiler compiler;
    // Starts from BUNDLE's resources, adds the --raw ones to them, and writes the result as FILE's
    // resources.
    compiler.resources() = Load(bundle);
    AddRaw(raw, compiler);
    Check(mp::WriteResources(file, compiler.resources()), file);
    return 0;
}

struct BuildSources {
    std::optional<std::string> version, manifest, strings, dialogs, icons, bitmaps;
    Args raw;
};

int Build(const Args& positional, const BuildSources& sources) {
    // One word is OUTFILE alone; two words are RESDIR, then OUTFILE.
    if (positional.empty() || positional.size() > 2) throw UsageError("[RESDIR] OUTFILE expected");
    mp::ResourceCompiler c;
    auto must = [&c](bool ok) {
        if (!ok) throw std::runtime_error(c.error());
    };
    namespace fs = std::filesystem;
    if (positional.size() == 2) {
        // The installer's set: every source folder that exists.
        const std::string& dir = positional[0];
        if (!fs::is_directory(dir)) throw std::runtime_error(dir + ": not a folder");
        // With RESDIR, the version and manifest sources are always added at fixed paths, and the
        // four folders only when present. must turns any compiler failure into an exception
        // carrying the compiler's error text.
        must(c.AddVersion(dir + "/version/installer.ver"));
        must(c.AddManifest(dir + "/manifest/installer.manifest"));
        if (fs::is_directory(dir + "/strings")) must(c.AddStringTables(dir + "/strings"));
        if (fs::is_directory(dir + "/dialogs")) must(c.AddDialogs(dir + "/dialogs"));
        if (fs::is_directory(dir + "/icons")) must(c.AddIcons(dir + "/icons"));
        if (fs::is_directory(dir + "/bitmaps")) must(c.AddBitmaps(dir + "/bitmaps"));
    }
    // The explicit options are added after the RESDIR set, and the --raw resources last.
    if (sources.version) must(c.AddVersion(*sources.version));
    if (sources.manifest) must(c.AddManifest(*sources.manifest));
    auto folder = [](const std::string& v) {
        // Each folder option is checked to be a folder before its sources are added.
        if (!fs::is_directory(v)) throw std::runtime_error(v + ": not a folder");
        return v;
    };
    if (sources.strings) must(c.AddStringTables(folder(*sources.strings)));
    if (sources.dialogs) must(c.AddDialogs(folder(*sources.dialogs)));
    if (sources.icons) must(c.AddIcons(folder(*sources.icons)));
    if (sources.bitmaps) must(c.AddBitmaps(folder(*sources.bitmaps)));
    AddRaw(sources.raw, c);
    const std::string& out = positional.back();
    // A stale output would otherwise be edited, not replaced.
    std::error_code ec;
    // Removal errors are ignored, so an output that does not exist yet is fine.
    std::filesystem::remove(out, ec);
    Check(mp::WriteResources(out, c.resources()), out);
    return 0;
}

Args Words(const po::variables_map& vm, const char* name) {
    // An absent option gives an empty list.
    return vm.count(name) ? vm[name].as<Args>() : Args{};
}

std::optional<std::string> Maybe(const po::variables_map& vm, const char* name) {
    // Returns nullopt when the option was not given.
    if (!vm.count(name)) return std::nullopt;
    return vm[name].as<std::string>();
}

// A verb whose usage errors and failures are thrown.
std::function<int(const po::variables_map&, const CommandLine&)> Guarded(
    std::function<int(const po::variables_map&)> run) {
    // The UsageError handler must come first. It derives from std::runtime_error, so otherwise it
    // would be caught as a plain failure, printed as program: message with exit status 1.
    return [run](const po::variables_map& vm, const CommandLine& line) {
        try {
            return run(vm);
        } catch (const UsageError& e) {
            return mwtool::UsageError(line, e.what());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", line.program.c_str(), e.what());
            return 1;
        }
    };
}

void RawOption(po::options_description& o) {
    // multitoken and composing let several --raw occurrences of four words each merge into one
    // list, which AddRaw regroups.
    o.add_options()("raw", po::value<Args>()->multitoken()->composing()->value_name("T N L F"),
                    "also add the file F as resource type T, name N, language L");
}

constexpr const char* kDescription =
    "Compiles the resource sources into a bundle, attaches bundles to programs,\n"
    "and lists, extracts, adds, replaces or removes single resources of a built\n"
    "file without relinking it. TYPE is a number or bitmap, icon, dialog, string,\n"
    "group-icon, version, manifest or payload; numbers may be written 0x...\n";

int Res(const Args& args) {
    const std::vector<VerbCommand> verbs = {
        {"list",
         "list a file's resources",
         "FILE | --own",
         "One line a resource: type, name, language and size.\n",
         {{"file", false}},
         [](po::options_description& o) { o.add_options()("own", "this tool's own resources"); },
         Guarded([](const po::variables_map& vm) {
             // Equal counts mean both or neither were given, and exactly one is required.
             if (vm.count("own") == vm.count("file")) throw UsageError("give FILE or --own");
             // --own reaches List as its sentinel word.
             return List({vm.count("own") ? std::string("--own") : vm["file"].as<std::string>()});
         })},
        {"get",
         "write one resource's bytes",
         "FILE TYPE NAME [LANG] [-o OUT]",
         "To standard output, or to OUT.\n",
         {{"words", true, true}},
         [](po::options_description& o) {
             o.add_options()("output,o", po::value<std::string>()->value_name("OUT"),
                             "write to OUT instead of standard output");
         },
         Guarded([](const po::variables_map& vm) {
             return Get(Words(vm, "words"), Maybe(vm, "output").value_or(""));
         })},
        {"set",
         "add or replace one resource",
         "FILE TYPE NAME [LANG] DATAFILE [--force]",
         "Without LANG the language the resource has is kept. A payload (260/134)\n"
         "must pass `mwtool payload test` unless --force.\n",
         {{"words", true, true}},
         [](po::options_description& o) {
             o.add_options()("force", "set a payload that fails the check all the same");
         },
         Guarded([](const po::variables_map& vm) {
             return Set(Words(vm, "words"), vm.count("force") > 0);
         })},
        {"remove",
         "remove one resource (every language without LANG)",
         "FILE TYPE NAME [LANG]",
         "",
         {{"words", true, true}},
         nullptr,
         Guarded([](const po::variables_map& vm) { return Remove(Words(vm, "words")); })},
        {"attach",
         "attach a bundle to a program",
         "FILE BUNDLE [--raw T N L F]...",
         "Replaces FILE's resources with BUNDLE's and the --raw ones.\n",
         {{"file"}, {"bundle"}},
         RawOption,
         Guarded([](const po::variables_map& vm) {
             return Attach(vm["file"].as<std::string>(), vm["bundle"].as<std::string>(),
                           Words(vm, "raw"));
         })},
        {"build",
         "compile resource sources into a bundle",
         "[RESDIR] OUTFILE [OPTIONS]",
         "With RESDIR, the installer's set from its folders (version, manifest,\n"
         "strings, dialogs, icons, bitmaps); the options add sources of their own.\n",
         {{"words", true, true}},
         [](po::options_description& o) {
             o.add_options()("version", po::value<std::string>()->value_name("F"),
                             "a version source")(
                 "manifest", po::value<std::string>()->value_name("F"), "a manifest")(
                 "strings", po::value<std::string>()->value_name("DIR"), "string tables")(
                 "dialogs", po::value<std::string>()->value_name("DIR"), "dialog templates")(
                 "icons", po::value<std::string>()->value_name("DIR"), "icons")(
                 "bitmaps", po::value<std::string>()->value_name("DIR"), "bitmaps");
             RawOption(o);
         },
         Guarded([](const po::variables_map& vm) {
             // The braces follow BuildSources' field order: version, manifest, strings, dialogs,
             // icons, bitmaps, raw.
             BuildSources s{Maybe(vm, "version"), Maybe(vm, "manifest"), Maybe(vm, "strings"),
                            Maybe(vm, "dialogs"), Maybe(vm, "icons"),    Maybe(vm, "bitmaps"),
                            Words(vm, "raw")};
             return Build(Words(vm, "words"), s);
         })},
    };
    return RunVerbs("mwtool res", kDescription, verbs, args);
}

// Names the res command, its summary and its entry point, Res.
const Command registration("res", "inspect and change the resources of installers and programs",
                           Res);

}  // namespace
}  // namespace mwtool
