/*
 * Implements the program's self-registration: parsing its switches, building a MIME package and a
 * hidden desktop entry that tie library files to the program, and recording this under the maker's
 * key in the machine registry. Register writes the key values, then makes missing folders and
 * records them in a multi-string value before writing either file, so a partial failure still
 * leaves a record. Unregister reads those values back, removes the files and recorded folders, and
 * drops its values and the key only after the files went. The uninstaller both runs the program
 * with /Unregister and calls Unregister directly.
 */
#include "product/registration.hpp"

#include <cctype>
#include <cstdio>
#include <memory>

#include "app/identity.hpp"
#include "platform/file_system.hpp"
#include "platform/os_error.hpp"
#include "platform/path.hpp"
#include "platform/registry.hpp"
#include "platform/utf16.hpp"

namespace mw::product {
namespace {

using platform::Files;
using platform::FileType;
using platform::RegType;
using platform::RegValue;

// Bytes go through unsigned char so that those above 0x7F never reach std::tolower as negative
// values.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Exactly 16 digits in either case, with no prefix, so the value fills 64 bits without
// overflowing; "000700100000002A" gives 0x000700100000002A.
std::optional<uint64_t> ParseHex16(std::string_view text) {
    if (text.size() != 16) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    return value;
}

// REG_MULTI_SZ: each text with its zero, then one more zero.
RegValue MultiString(const std::vector<std::string>& texts) {
    RegValue value;
    value.type = RegType::MultiSz;
    for (const std::string& text : texts) {
        const RegValue one = RegValue::String(text);
        value.data.insert(value.data.end(), one.data.begin(), one.data.end());
    }
    // These two bytes are the UTF-16 zero unit that ends the list; an empty list is just these two
    // bytes.
    value.data.push_back(0);
    value.data.push_back(0);
    return value;
}

// The data is read as little-endian UTF-16 units split at zero units. Empty texts are skipped, a
// trailing odd byte is ignored, and text after the last zero unit is dropped.
std::vector<std::string> MultiStringTexts(const RegValue& value) {
    std::vector<std::string> texts;
    if (value.type != RegType::MultiSz) return texts;
    std::u16string current;
    for (std::size_t i = 0; i + 1 < value.data.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8));
        if (unit != 0) {
            current += unit;
        } else if (!current.empty()) {
            texts.push_back(platform::Utf16ToUtf8(current));
            current.clear();
        }
    }
    return texts;
}

// Creates the missing folders above and at `folder`, adding each one made
// to `created` (outermost first).
std::error_code MakeFolders(const std::string& folder, std::vector<std::string>& created) {
    std::error_code ec;
    const platform::FileInfo info = Files().Status(folder, ec);
    if (ec) return ec;
    if (info.type == FileType::Directory) return {};
    if (info.type != FileType::None) return platform::OsError(std::errc::not_a_directory);
    if (folder.empty() || folder == "/")
        return platform::OsError(std::errc::no_such_file_or_directory);
    // The parent is made first: with /a present, asking for /a/b/c makes and appends /a/b, then
    // /a/b/c. Folders made before a failure stay listed, so Register can record them.
    if (auto parent = MakeFolders(platform::ParentPath(folder), created)) return parent;
    if (auto made = Files().CreateDirectory(folder)) return made;
    created.push_back(folder);
    return {};
}

std::error_code WriteTextFile(const std::string& path, const std::string& text) {
    std::error_code ec;
    const platform::FileInfo info = Files().Status(path, ec);
    if (ec) return ec;
    // Only a file of ours is replaced; a link or folder planted there is not.
    if (info.type != FileType::None && info.type != FileType::Regular)
        return platform::OsError(std::errc::file_exists);
    std::unique_ptr<platform::OutputFile> out = Files().OpenForWrite(path, ec);
    if (!out) return ec ? ec : platform::OsError(std::errc::io_error);
    if (auto written = out->Write(text.data(), text.size())) return written;
    return out->Close();
}

// A missing file counts as removed, so Unregister can run again after a partial run.
std::error_code RemoveOwnFile(const std::string& path) {
    std::error_code ec;
    const platform::FileInfo info = Files().Status(path, ec);
    if (ec) return ec;
    if (info.type == FileType::None) return {};
    if (info.type != FileType::Regular) return platform::OsError(std::errc::file_exists);
    return Files().RemoveFile(path);
}

}  // namespace

// No arguments gives Kind::Window. Each of /Background and /update= is accepted once; a repeat, an
// unknown switch or bad hex makes the command Invalid, and nothing later sets it back.
ProgramCommand ParseProgramCommand(const std::vector<std::string>& args) {
    ProgramCommand command;
    using Kind = ProgramCommand::Kind;
    if (args.empty()) return command;
    if (EqualsNoCase(args[0], "/Unregister")) {
        command.kind = args.size() == 1 ? Kind::Unregister : Kind::Invalid;
        return command;
    }
    if (!EqualsNoCase(args[0], "/Register")) {
        command.kind = Kind::Invalid;
        return command;
    }
    command.kind = Kind::Register;
    bool background = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        constexpr std::string_view kUpdate = "/update=";
        if (EqualsNoCase(arg, "/Background") && !background) {
            background = true;
        } else if (StartsWithNoCase(arg, kUpdate) && !command.previousVersion) {
            command.previousVersion = ParseHex16(std::string_view(arg).substr(kUpdate.size()));
            if (!command.previousVersion) command.kind = Kind::Invalid;
        } else {
            command.kind = Kind::Invalid;
        }
    }
    // An Invalid command carries no version, even when a valid /update= came before the argument
    // that made it Invalid.
    if (command.kind == Kind::Invalid) command.previousVersion.reset();
    return command;
}

std::string MimePackageText() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
           "  <mime-type type=\"" +
           std::string(kMimeType) +
           "\">\n"
           "    <comment>Arbolux plant library</comment>\n"
           "    <comment xml:lang=\"fr\">Bibliothèque de plantes Arbolux</comment>\n"
           "    <glob pattern=\"*.ax-lib\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

std::string DesktopExecLine(std::string_view program) {
    // Inside double quotes, `"`, `` ` ``, `$` and `\` take a backslash; a
    // literal '%' is written "%%". The whole key value is then escaped once
    // more as a desktop entry string (each backslash doubled).
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += "\" %f";
    // Example: /opt/a$b/50% becomes "/opt/a\$b/50%%" %f and then "/opt/a\\$b/50%%" %f.
    // UnescapeValue and ExecProgram in the uninstaller undo both passes to get the path back.
    std::string value;
    for (char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

// DesktopEntryStarts in the uninstaller compares the Exec and TryExec values with the program path
// to tell that this entry is the product's.
std::string AssociationText(const std::string& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Arbolux 7.13c\n"
           "Comment=Opens Arbolux plant libraries\n"
           "Exec=" +
           DesktopExecLine(program) + "\nTryExec=" + program +
           "\n"
           "MimeType=" +
           std::string(kMimeType) +
           ";\n"
           "NoDisplay=true\n";
}

std::string DottedVersion(uint64_t version) {
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>(version >> 48),
                  static_cast<unsigned>((version >> 32) & 0xFFFF),
                  static_cast<unsigned>((version >> 16) & 0xFFFF),
                  static_cast<unsigned>(version & 0xFFFF));
    return text;
}

// The steps stop at the first error. Without previousVersion, an update note left by an earlier
// registration is deleted; a value that is already absent is not an error.
std::error_code Register(const std::string& program, std::optional<uint64_t> previousVersion) {
    platform::Registry& registry = platform::MachineRegistry();
    if (auto ec = registry.CreateKey(makerKey)) return ec;
    if (auto ec = registry.SetValue(makerKey, installPathValue, RegValue::String(program)))
        return ec;
    if (previousVersion) {
        if (auto ec = registry.SetValue(makerKey, kUpdatedFromValue,
                                        RegValue::String(DottedVersion(*previousVersion))))
            return ec;
    } else if (auto ec = registry.DeleteValue(makerKey, kUpdatedFromValue);
               ec && ec != std::errc::no_such_file_or_directory) {
        return ec;
    }

    // Folders made now join those an earlier registration made.
    std::error_code ec;
    std::vector<std::string> folders;
    if (auto known = registry.GetValue(makerKey, kRegisteredFoldersValue, ec))
        folders = MultiStringTexts(*known);
    std::vector<std::string> created;
    std::error_code failure = MakeFolders(platform::ParentPath(MimePackagePath()), created);
    // The association's folder is tried only when the MIME folder succeeded, but whatever either
    // call made is saved before the failure is returned.
    if (!failure) failure = MakeFolders(platform::ParentPath(AssociationPath()), created);
    if (!created.empty()) {
        folders.insert(folders.end(), created.begin(), created.end());
        if (auto saved = registry.SetValue(makerKey, kRegisteredFoldersValue, MultiString(folders)))
            return saved;
    }
    if (failure) return failure;
    if (auto written = WriteTextFile(MimePackagePath(), MimePackageText())) return written;
    return WriteTextFile(AssociationPath(), AssociationText(program));
}

// When a different program path is stored, another installation owns the registration and success
// is returned with nothing changed. A missing value, or one that is not text, lets removal go
// ahead.
std::error_code Unregister(const std::string& program) {
    platform::Registry& registry = platform::MachineRegistry();
    std::error_code ec;
    const auto owner = registry.GetValue(makerKey, installPathValue, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return ec;
    if (owner) {
        const auto text = owner->Text();
        if (text && *text != program) return {};
    }

    std::error_code failure = RemoveOwnFile(MimePackagePath());
    if (auto removed = RemoveOwnFile(AssociationPath()); removed && !failure) failure = removed;

    std::vector<std::string> folders;
    if (auto known = registry.GetValue(makerKey, kRegisteredFoldersValue, ec))
        folders = MultiStringTexts(*known);
    // Innermost first; a folder that holds something else stays.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        std::error_code status;
        if (Files().Status(*it, status).type == FileType::Directory)
            (void)Files().RemoveDirectory(*it);
    }
    // When a file stayed, the values and the key stay too, so the registration is still recorded
    // and a later call can try again.
    if (failure) return failure;

    for (std::string_view name : {installPathValue, kUpdatedFromValue, kRegisteredFoldersValue}) {
        auto deleted = registry.DeleteValue(makerKey, name);
        if (deleted && deleted != std::errc::no_such_file_or_directory) return deleted;
    }
    // The maker's key goes when nothing else of the maker is left in it.
    std::error_code listing;
    const bool keyThere = registry.KeyExists(makerKey, listing);
    if (listing) return listing;
    // A listing error ends the chain and is returned.
    if (keyThere && registry.ValueNames(makerKey, listing).empty() && !listing &&
        registry.SubKeys(makerKey, listing).empty() && !listing) {
        if (auto deleted = registry.DeleteTree(makerKey)) return deleted;
    }
    return listing;
}

}  // namespace mw::product
