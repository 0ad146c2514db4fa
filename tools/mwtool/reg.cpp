// mwtool reg: reads and changes the machine registry store ($MW_ROOT) from
// the command line, and dumps a subtree in a stable, readable form for tests
// and snapshots.
//
// Dump format: "[KEY]" then one line per value, `"name"=<data>` (the default
// value as @), then the subkeys, depth first, each sorted by folded name.
// <data> is sz:"text" / expand_sz:"text" (escapes \\ \" \n \r \t \xNN) for
// string values that read as text, dword:0x%08x / qword:0x%016x for values of
// exactly that size, and <type>:hex:<bytes> for everything else, the type by
// name or as type(N).
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "command.hpp"
#include "options.hpp"
#include "platform/os_error.hpp"
#include "platform/registry.hpp"

namespace {

using mw::platform::MachineRegistry;
using mw::platform::Registry;
using mw::platform::RegType;
using mw::platform::RegValue;

// These lower-case names are used both for the text forms and for the hex fallback in Render. A
// type outside the listed ones yields nullptr, which Render turns into type(N).
const char* TypeName(RegType t) {
    switch (t) {
        case RegType::None:
            return "none";
        case RegType::Sz:
            return "sz";
        case RegType::ExpandSz:
            return "expand_sz";
        case RegType::Binary:
            return "binary";
        case RegType::Dword:
            return "dword";
        case RegType::DwordBigEndian:
            return "dword_be";
        case RegType::Link:
            return "link";
        case RegType::MultiSz:
            return "multi_sz";
        case RegType::Qword:
            return "qword";
    }
    return nullptr;
}

// Escapes backslash, quote, newline, carriage return and tab by name, and other control bytes and
// 0x7F as \xNN. Bytes from 0x80 up pass unchanged, so a, TAB, b and byte 01 become "a\tb\x01".
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string Render(const RegValue& v) {
    char buf[40];
    // Text is tried first, then DwordValue, then an 8-byte qword. Any value none of these accept
    // ends in the hex form.
    if (auto text = v.Text()) return std::string(TypeName(v.type)) + ":" + Quote(*text);
    if (auto d = v.DwordValue()) {
        std::snprintf(buf, sizeof buf, "dword:0x%08" PRIx32, *d);
        return buf;
    }
    if (v.type == RegType::Qword && v.data.size() == 8) {
        uint64_t q = 0;
        // The 8 data bytes are little-endian: 01 00 00 00 00 00 00 00 prints
        // qword:0x0000000000000001.
        for (int i = 7; i >= 0; --i) q = (q << 8) | v.data[i];
        std::snprintf(buf, sizeof buf, "qword:0x%016" PRIx64, q);
        return buf;
    }
    std::string out;
    // In the fallback, type 42 with bytes de ad 01 prints type(42):hex:dead01, while a listed type
    // such as binary keeps its name.
    if (const char* name = TypeName(v.type)) {
        out = name;
    } else {
        std::snprintf(buf, sizeof buf, "type(%" PRIu32 ")", static_cast<uint32_t>(v.type));
        out = buf;
    }
    out += ":hex:";
    for (uint8_t b : v.data) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

std::string ValueLine(const std::string& name, const RegValue& v) {
    // An empty name is the key's default value and prints as @. Any other name is quoted with
    // Quote's escapes.
    return (name.empty() ? std::string("@") : Quote(name)) + "=" + Render(v);
}

// Always returns 1, so the bool helpers pair it with false through the comma operator.
int Fail(const std::string& what, std::error_code ec) {
    std::fprintf(stderr, "mwtool reg: %s: %s\n", what.c_str(), ec.message().c_str());
    return 1;
}

// Prints the key's values; false with a message on error.
bool PrintValues(Registry& reg, const std::string& key) {
    std::error_code ec;
    auto names = reg.ValueNames(key, ec);
    if (ec) return Fail(key, ec), false;
    for (const auto& name : names) {
        auto v = reg.GetValue(key, name, ec);
        if (ec) return Fail(key, ec), false;
        // A name for which GetValue returns neither a value nor an error is skipped.
        if (v) std::printf("%s\n", ValueLine(name, *v).c_str());
    }
    return true;
}

// Prints the key's block, then each subkey's block after a blank line, recursing depth first. The
// first failure stops the dump and leaves what was already printed. Subkey paths are joined with a
// backslash, and the root's children take no leading one.
bool Export(Registry& reg, const std::string& key) {
    std::printf("[%s]\n", key.c_str());
    if (!PrintValues(reg, key)) return false;
    std::error_code ec;
    auto subs = reg.SubKeys(key, ec);
    if (ec) return Fail(key, ec), false;
    for (const auto& sub : subs) {
        std::printf("\n");
        if (!Export(reg, key.empty() ? sub : key + "\\" + sub)) return false;
    }
    return true;
}

bool ParseHex(const std::string& text, std::vector<uint8_t>& out) {
    std::string digits;
    for (char c : text) {
        // Commas, spaces and colons only separate digits, so "de:ad,01" gives de ad 01. Bytes are
        // appended to out, which is not cleared first.
        if (c == ',' || c == ' ' || c == ':') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        digits += c;
    }
    // An odd digit count, as in "abc", is refused rather than padded.
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return true;
}

bool ParseNumber(const std::string& text, uint64_t max, uint64_t& out) {
    // A sign and leading space are refused here because strtoull would accept them and would
    // negate a leading minus.
    if (text.empty() || text[0] == '-' || text[0] == '+' ||
        std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 reads 0x as hexadecimal and a leading 0 as octal, so "0x10" and "020" both give 16.
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // errno catches overflow of unsigned long long, *end catches trailing text such as "12k", and
    // max caps a dword at 0xFFFFFFFF, so 4294967296 fails.
    if (errno || *end || v > max) return false;
    out = v;
    return true;
}

bool ParseValue(const std::string& type, const std::string& data, RegValue& out) {
    uint64_t n;
    // When a dword or qword number does not parse, the chain falls through to the final else and
    // the value is refused.
    if (type == "sz")
        out = RegValue::String(data, RegType::Sz);
    else if (type == "expand_sz")
        out = RegValue::String(data, RegType::ExpandSz);
    else if (type == "dword" && ParseNumber(data, UINT32_MAX, n))
        out = RegValue::Dword(static_cast<uint32_t>(n));
    else if (type == "qword" && ParseNumber(data, UINT64_MAX, n))
        out = RegValue::Qword(n);
    else if (type == "binary") {
        std::vector<uint8_t> bytes;
        if (!ParseHex(data, bytes)) return false;
        out = RegValue::Binary(std::move(bytes));
    } else
        return false;
    return true;
}

// A key as the installer's documents name it: "HKLM\Software\...",
// "HKEY_LOCAL_MACHINE\Software\..." or the bare "Software\..."; the store
// is HKEY_LOCAL_MACHINE alone. nullopt for another hive.
std::optional<std::string> StoreKey(const std::string& text) {
    // Hive names compare without regard to case and must be followed by the end or a backslash.
    // "hklm" gives the root "", and "HKLM\Software" gives "Software".
    for (const char* hive : {"HKEY_LOCAL_MACHINE", "HKLM"}) {
        const std::string h = hive;
        if (text.size() >= h.size() && strncasecmp(text.c_str(), hive, h.size()) == 0) {
            if (text.size() == h.size()) return std::string();
            if (text[h.size()] == '\\') return text.substr(h.size() + 1);
        }
    }
    // Other hives are refused by prefix. HKCU, HKCR, HKU and HKCC are refused only as a whole
    // first component, but any HKEY_ name is refused. So "HKEY_CURRENT_USER" and
    // "HKEY_LOCAL_MACHINEX" give nullopt, while "HKLMX" falls through as a bare key.
    for (const char* other : {"HKEY_", "HKCU", "HKCR", "HKU", "HKCC"}) {
        const std::string o = other;
        if (strncasecmp(text.c_str(), other, o.size()) == 0 &&
            (text.size() == o.size() || text[o.size()] == '\\' || o == "HKEY_"))
            return std::nullopt;
    }
    return text;
}

// The key as messages show it.
std::string Shown(const std::string& key) {
    return key.empty() ? "HKEY_LOCAL_MACHINE" : "HKEY_LOCAL_MACHINE\\" + key;
}

int Missing(const std::string& verb, const std::string& what) {
    std::fprintf(stderr, "mwtool reg %s: %s\n", verb.c_str(), what.c_str());
    return 1;
}

// A missing key is reported as "no such key", with the key shown under HKEY_LOCAL_MACHINE. Any
// other error carries its own message.
int Failed(const std::string& verb, const std::string& key, std::error_code ec) {
    if (ec == std::errc::no_such_file_or_directory)
        return Missing(verb, "no such key: " + Shown(key));
    std::fprintf(stderr, "mwtool reg %s: %s: %s\n", verb.c_str(), Shown(key).c_str(),
                 ec.message().c_str());
    return 1;
}

constexpr const char* kDescription =
    "Reads and changes the machine registry store ($MW_ROOT/var/lib/mw/registry.db),\n"
    "the installer's HKEY_LOCAL_MACHINE. A KEY is written as HKLM\\Software\\...,\n"
    "HKEY_LOCAL_MACHINE\\Software\\... or Software\\...; HKLM alone (or \"\") is the\n"
    "root. Names compare without regard to case.\n";

constexpr const char* kKeyHelp =
    "KEY is HKLM\\Software\\..., HKEY_LOCAL_MACHINE\\Software\\... or Software\\...\n";

// Runs a verb with its key in the store's form, or refuses another hive.
using KeyVerb = std::function<int(Registry&, const std::string& key,
                                  const mwtool::po::variables_map&, const mwtool::CommandLine&)>;
// Resolves the key operand before the verb runs, so every verb sees the store's form. Another hive
// ends as a usage error before MachineRegistry is reached.
std::function<int(const mwtool::po::variables_map&, const mwtool::CommandLine&)> WithKey(
    KeyVerb verb) {
    return [verb](const mwtool::po::variables_map& vm, const mwtool::CommandLine& line) {
        const std::string text = mwtool::OperandValue(vm, "key");
        const std::optional<std::string> key = StoreKey(text);
        if (!key)
            return mwtool::UsageError(line, text + ": only HKEY_LOCAL_MACHINE (HKLM) is kept here");
        return verb(MachineRegistry(), *key, vm, line);
    };
}

int Query(Registry& reg, const std::string& key, const mwtool::po::variables_map& vm,
          const mwtool::CommandLine&) {
    std::error_code ec;
    if (vm.count("value")) {
        const std::string name = mwtool::OperandValue(vm, "value");
        auto v = reg.GetValue(key, name, ec);
        if (ec) return Failed("query", key, ec);
        // No value and no error: KeyExists tells a missing key from a missing value, so the
        // message names the right one.
        if (!v) {
            if (!reg.KeyExists(key, ec))
                return ec ? Failed("query", key, ec)
                          : Missing("query", "no such key: " + Shown(key));
            return Missing("query", "no value " + Quote(name) + " in " + Shown(key));
        }
        std::printf("%s\n", Render(*v).c_str());
        return 0;
    }
    // Without VALUE the key must exist. Its values are then printed and its direct subkeys listed
    // as [path] lines, without descending into them.
    if (!reg.KeyExists(key, ec))
        return ec ? Failed("query", key, ec) : Missing("query", "no such key: " + Shown(key));
    if (!PrintValues(reg, key)) return 1;
    auto subs = reg.SubKeys(key, ec);
    if (ec) return Failed("query", key, ec);
    for (const auto& sub : subs)
        std::printf("[%s]\n", (key.empty() ? sub : key + "\\" + sub).c_str());
    return 0;
}

int Set(Registry& reg, const std::string& key, const mwtool::po::variables_map& vm,
        const mwtool::CommandLine& line) {
    const std::string type = mwtool::OperandValue(vm, "type"),
                      data = mwtool::OperandValue(vm, "data");
    RegValue v;
    if (!ParseValue(type, data, v))
        return mwtool::UsageError(line, "not " + type + " data: " + data +
                                            " (types: sz, expand_sz, dword, qword, binary)");
    std::error_code ec;
    // CreateKey comes first, so that setting a value in a missing key makes the key, as the verb's
    // summary says.
    if ((ec = reg.CreateKey(key))) return Failed("set", key, ec);
    if ((ec = reg.SetValue(key, mwtool::OperandValue(vm, "value"), v)))
        return Failed("set", key, ec);
    return 0;
}

int Delete(Registry& reg, const std::string& key, const mwtool::po::variables_map& vm,
           const mwtool::CommandLine&) {
    std::error_code ec;
    if (vm.count("value")) {
        const std::string name = mwtool::OperandValue(vm, "value");
        ec = reg.DeleteValue(key, name);
        // On a missing value, KeyExists checks the key, so a value missing from an existing key
        // gets its own message.
        if (ec == std::errc::no_such_file_or_directory && reg.KeyExists(key, ec))
            return Missing("delete", "no value " + Quote(name) + " in " + Shown(key));
        return ec ? Failed("delete", key, ec) : 0;
    }
    // Without VALUE, the key and everything below it are deleted.
    ec = reg.DeleteTree(key);
    return ec ? Failed("delete", key, ec) : 0;
}

int ExportVerb(Registry& reg, const std::string& key, const mwtool::po::variables_map&,
               const mwtool::CommandLine&) {
    std::error_code ec;
    // The key is checked before Export prints its first line, so a missing key gets only a
    // message.
    if (!reg.KeyExists(key, ec))
        return ec ? Failed("export", key, ec) : Missing("export", "no such key: " + Shown(key));
    return Export(reg, key) ? 0 : 1;
}

int Save(Registry& reg, const std::string& key, const mwtool::po::variables_map& vm,
         const mwtool::CommandLine&) {
    const std::error_code ec = reg.SaveKey(key, mwtool::OperandValue(vm, "file"));
    return ec ? Failed("save", key, ec) : 0;
}

int Restore(Registry& reg, const std::string& key, const mwtool::po::variables_map& vm,
            const mwtool::CommandLine&) {
    const std::error_code ec = reg.RestoreKey(key, mwtool::OperandValue(vm, "file"));
    return ec ? Failed("restore", key, ec) : 0;
}

int Reg(const mwtool::Args& args) {
    using mwtool::Operand;
    // Each verb gives its name, summary, usage, help, operands, an options hook (none here) and
    // the runner wrapped by WithKey. {"value", false} is the optional VALUE of KEY [VALUE].
    const std::vector<mwtool::VerbCommand> verbs = {
        {"query",
         "show a key's values and subkeys, or one value",
         "KEY [VALUE]",
         kKeyHelp,
         {{"key"}, {"value", false}},
         nullptr,
         WithKey(Query)},
        {"set",
         "set a value (the key is made when missing)",
         "KEY VALUE TYPE DATA",
         "TYPE is sz, expand_sz, dword, qword (DATA a number, 0x for hexadecimal) or\n"
         "binary (DATA in hexadecimal). An empty VALUE is the key's default value.\n",
         {{"key"}, {"value"}, {"type"}, {"data"}},
         nullptr,
         WithKey(Set)},
        {"delete",
         "delete a key with everything below it, or one value",
         "KEY [VALUE]",
         kKeyHelp,
         {{"key"}, {"value", false}},
         nullptr,
         WithKey(Delete)},
        {"export",
         "dump a key and everything below it",
         "KEY",
         "One \"[KEY]\" line, then a line per value (\"name\"=type:data, the default\n"
         "value as @), then the subkeys, depth first, sorted by name.\n",
         {{"key"}},
         nullptr,
         WithKey(ExportVerb)},
        {"save",
         "save a key to a new file",
         "KEY FILE",
         kKeyHelp,
         {{"key"}, {"file"}},
         nullptr,
         WithKey(Save)},
        {"restore",
         "replace a key's content with a saved file's",
         "KEY FILE",
         kKeyHelp,
         {{"key"}, {"file"}},
         nullptr,
         WithKey(Restore)},
    };
    return mwtool::RunVerbs("mwtool reg", kDescription, verbs, args);
}

// Names the reg command, its summary and its entry point, Reg.
const mwtool::Command kReg{"reg", "read and change the machine registry store", Reg};

}  // namespace
