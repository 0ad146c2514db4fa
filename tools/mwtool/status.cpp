// mwtool status: what is installed, read the way the installer reads it, and
// given an installer, what that installer would do. It changes nothing and
// needs no root (the registry store and the install log are readable by
// every user), which is what lets an unattended install run only when there
// is something to do.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/catalog_ids.hpp"
#include "app/detection.hpp"
#include "app/identity.hpp"
#include "app/install_settings.hpp"
#include "app/languages.hpp"
#include "app/text_format.hpp"
#include "app/version_info.hpp"
#include "command.hpp"
#include "install_report.hpp"
#include "journal/install_log.hpp"
#include "journal/journal.hpp"
#include "options.hpp"
#include "payload_file.hpp"
#include "platform/locale.hpp"
#include "platform/path.hpp"
#include "platform/registry.hpp"

namespace {

using json = nlohmann::ordered_json;

// The usage description; its four actions are the four outcomes of the switch on the previous
// install state further down.
constexpr const char* kDescription =
    "Reports whether the product is installed, its version and folders, the\n"
    "values of its uninstall key and whether its install log is present and\n"
    "whole. Given INSTALLER, also what that installer would do: install (nothing\n"
    "installed), reinstall (the same version), update (an older version) or\n"
    "refuse (a newer version), with the version of the program it carries.\n"
    "Changes nothing and needs no root.\n";

// Exit codes as shown in the usage text; Status itself returns 1 when flushing standard output
// fails, and 2 comes through UsageError or Parse.
constexpr const char* kEpilog =
    "Exit status:\n"
    "  0  reported (whether or not the product is installed)\n"
    "  1  the state could not be read\n"
    "  2  usage error (also an INSTALLER that is not one)\n";

// A registry value as JSON: text, number, or its bytes in hexadecimal.
json ValueJson(const mw::platform::RegValue& v) {
    // Order matters: a value with text is shown as text, else a DWORD as a number, else an 8-byte
    // QWORD as a number, and anything else as hex bytes.
    if (auto text = v.Text()) return *text;
    if (auto dword = v.DwordValue()) return *dword;
    if (v.type == mw::platform::RegType::Qword && v.data.size() == 8) {
        uint64_t q = 0;
        // The QWORD bytes are read as little-endian: going from data[7] down to data[0] makes
        // data[0] the lowest byte, so {1,0,0,0,0,0,0,0} gives 1.
        for (int i = 7; i >= 0; --i) q = (q << 8) | v.data[static_cast<std::size_t>(i)];
        return q;
    }
    // Each byte becomes two lowercase digits, high nibble first: {0x01,0xAB} gives "01ab".
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : v.data) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

std::string PlainValue(const json& v) {
    // Strings print without their JSON quotes; numbers and booleans print as their JSON text, such
    // as 42 or true.
    return v.is_string() ? v.get<std::string>() : v.dump();
}

// An empty path, meaning nothing is installed, or a file whose version resource has no fixed part
// gives no version, which shows as null.
std::optional<std::string> VersionOf(const std::string& program) {
    if (program.empty()) return std::nullopt;
    const mw::VersionInfo info = mw::VersionInfo::OfFile(program);
    if (!info.Fixed()) return std::nullopt;
    return mwtool::VersionText(info.Version());
}

json Nullable(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

// Flattens the document into "a.b: value" lines: a non-empty object recurses with its key added to
// the prefix, so {"folders":{"install":null}} prints "folders.install: -".
void PrintPlain(const json& doc, const std::string& prefix = "") {
    for (const auto& [key, value] : doc.items()) {
        // The registry "values" object is never recursed into: each of its entries prints one
        // level deep as key.name, and an empty object of any name prints no line at all.
        if (value.is_object() && !value.empty() && key != "values") {
            PrintPlain(value, prefix + key + ".");
        } else if (value.is_object()) {
            for (const auto& [name, v] : value.items())
                std::printf("%s%s.%s: %s\n", prefix.c_str(), key.c_str(), name.c_str(),
                            PlainValue(v).c_str());
        } else {
            std::printf("%s%s: %s\n", prefix.c_str(), key.c_str(),
                        value.is_null() ? "-" : PlainValue(value).c_str());
        }
    }
}

int Status(const mwtool::Args& args) {
    mwtool::CommandLine line("mwtool status", "[INSTALLER] [--json]", kDescription);
    line.options.add_options()("json", "print one JSON document instead of lines");
    line.Operand("installer", 1);
    line.epilog = kEpilog;
    mwtool::po::variables_map vm;
    // Parse gives a value when the command must stop at once, such as after help or a usage error,
    // and that value is the exit code.
    if (std::optional<int> done = mwtool::Parse(line, args, vm)) return *done;
    const bool asJson = vm.count("json") > 0;
    const std::optional<std::string> installer =
        vm.count("installer") ? std::optional(vm["installer"].as<std::string>()) : std::nullopt;

    // The installer's strings answer in the language the installer would
    // choose; without one, only names and values are shown.
    std::unique_ptr<mwtool::PayloadFile> payload;
    // The version of the program inside the installer's payload; it stays empty when the payload
    // cannot be read, and "carries" is then null.
    std::optional<uint64_t> carried;
    std::string installerPath;
    if (installer) {
        payload = std::make_unique<mwtool::PayloadFile>();
        try {
            mwtool::OpenPayloadFile(*installer, *payload);
        } catch (const std::exception& e) {
            // An installer that cannot be opened is a usage error, exit 2 by the epilog.
            return mwtool::UsageError(line, e.what());
        }
        if (!payload->installer)
            return mwtool::UsageError(line, *installer + ": not an installer (a payload file)");
        try {
            carried = mwtool::CarriedProgramVersion(payload->source);
        } catch (const std::exception&) {
            // A damaged payload carries nothing an installation could use;
            // the installer's own check reports it when it runs.
        }
        // canonical needs the file to exist and resolves links; if it fails, the absolute,
        // lexically normalised form is used, so detection and the log search get an absolute path
        // either way.
        std::error_code ec;
        std::filesystem::path canonical = std::filesystem::canonical(*installer, ec);
        installerPath = ec ? std::filesystem::absolute(*installer).lexically_normal().string()
                           : canonical.string();
        // The installer's bundle is set first so that the language chosen at start, and every
        // string loaded later, come from that installer.
        mw::SetStringBundle(payload->bundle.get());
        mw::ChooseLanguageAtStart();
    }
    // Declared after payload, so on every return from here on it runs before payload is destroyed
    // and clears the global bundle while the bundle it points to still exists.
    struct Restore {
        ~Restore() { mw::SetStringBundle(nullptr); }
    } restore;

    mw::InstallSettings settings;
    const unsigned codePage = mw::platform::SystemAnsiCodePage();
    // With the installer's path, detection reads the state as that installer would; without it,
    // the default detection is used.
    if (installer)
        mw::DetectPreviousInstallation(settings, codePage, installerPath);
    else
        mw::DetectPreviousInstallation(settings, codePage);
    const std::string& program = mw::InstalledProgramPath();

    json doc;
    // "installed" follows only from whether detection found a program path.
    doc["installed"] = !program.empty();
    doc["product"] = mw::ProductDisplayName(false);
    doc["program"] = program.empty() ? json(nullptr) : json(program);
    doc["version"] = Nullable(VersionOf(program));
    doc["folders"] = {
        {"install", settings.installFolder.empty() ? json(nullptr) : json(settings.installFolder)},
        {"start_menu",
         settings.startMenuFolder.empty() ? json(nullptr) : json(settings.startMenuFolder)}};

    // The uninstall key, every value of it.
    const std::string key = settings.journal.ProductUninstallKey();
    auto& registry = mw::platform::MachineRegistry();
    std::error_code ec;
    // A missing key leaves "present" false and "values" empty; the error from KeyExists is not
    // reported.
    const bool keyPresent = registry.KeyExists(key, ec);
    json values = json::object();
    std::optional<std::string> uninstallString;
    if (keyPresent) {
        for (const std::string& name : registry.ValueNames(key, ec)) {
            std::error_code valueError;
            // A value that cannot be read is left out rather than failing the whole report.
            if (auto v = registry.GetValue(key, name, valueError)) {
                values[name] = ValueJson(*v);
                // Kept for the log fallback below; a value without text leaves it empty.
                if (name == "UninstallString") uninstallString = v->Text();
            }
        }
    }
    doc["uninstall_key"] = {{"key", "HKLM\\" + key}, {"present", keyPresent}, {"values", values}};

    // The install log the installer would read, else the one the key's
    // uninstaller would.
    std::string logPath = installer ? mw::FindInstallLog(installerPath) : mw::FindInstallLog();
    // Fallback: the log file name joined to the parent path of UninstallString, so an uninstaller
    // at /opt/p/uninstall points to kFileName in /opt/p.
    if (logPath.empty() && uninstallString && !uninstallString->empty())
        logPath = mw::platform::JoinPath(mw::platform::ParentPath(*uninstallString),
                                         mw::InstallLogFile::kFileName);
    json log = {{"path", logPath.empty() ? json(nullptr) : json(logPath)},
                {"present", false},
                {"whole", false},
                {"entries", 0}};
    if (!logPath.empty()) {
        std::error_code existsError;
        if (std::filesystem::exists(logPath, existsError)) {
            log["present"] = true;
            const mw::InstallLogContents contents = mw::InstallLogFile::Read(logPath, codePage);
            // "whole" needs both log format version 1 and Whole(); a log of another version is
            // reported present but not whole.
            log["whole"] = contents.version == 1 && contents.Whole();
            log["entries"] = contents.entries.size();
            // "product" is added only when the log exists, so install_log.product appears only
            // then.
            log["product"] = contents.product;
        }
    }
    doc["install_log"] = log;

    if (installer) {
        std::string previousText;
        std::string action, message;
        // GetPreviousState compares the detected installation with this installer and fills
        // previousText, which only the refusal message uses.
        switch (settings.GetPreviousState(&previousText)) {
            case mw::PreviousInstallState::None:
                action = "install";
                break;
            case mw::PreviousInstallState::SameVersion:
                action = "reinstall";
                break;
            case mw::PreviousInstallState::OlderVersion:
                action = "update";
                break;
            case mw::PreviousInstallState::NewerVersion:
                action = "refuse";
                // Only a refusal has a message: the catalog text, in the installer's language,
                // with previousText filled in; the other actions leave it empty.
                message = mw::FormatMessageText(mw::LoadCatalogString(mw::text::NewerInstalled),
                                                {previousText});
                break;
        }
        // "carries" is null when the payload's program version could not be read; "message" is an
        // empty string, not null, for every action but refuse.
        doc["installer"] = {{"path", *installer},
                            {"action", action},
                            {"release", mwtool::VersionText(mw::productRelease)},
                            {"carries", carried ? json(mwtool::VersionText(*carried)) : json()},
                            {"message", message}};
    }

    if (asJson)
        std::printf("%s\n", doc.dump(2).c_str());
    else
        PrintPlain(doc);
    // A failed flush, such as a closed pipe, turns an otherwise complete report into exit 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

const mwtool::Command command{"status", "what is installed, and what an installer would do",
                              Status};

}  // namespace
