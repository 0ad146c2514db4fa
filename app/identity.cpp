/*
 * Supplies the product's fixed names and file places and derives the application identity. The
 * identity comes from the running program's version resource, falling back to its file name, and
 * is computed once per process. Other code uses it to name shared objects.
 */
#include "app/identity.hpp"

#include "app/version_info.hpp"
#include "platform/associations.hpp"
#include "platform/program_path.hpp"

namespace mw {

std::string MimePackagePath() {
    return platform::AssociationsFolder() + "/mime/packages/meridan-arbolux7.xml";
}

std::string AssociationPath() {
    return platform::AssociationsFolder() + "/applications/meridan-arbolux7.desktop";
}

// Only productCode has a name. Any other code gives an empty string, so a key name built from it
// has no product part.
std::string ProductKeyName(uint32_t code) {
    switch (code) {
        case productCode:
            return "Arbolux 7";
    }
    return {};
}

std::string ProductDisplayName(bool withoutVersion) {
    return withoutVersion ? "Arbolux" : "Arbolux 7.13c";
}

std::string ProgramNameWithoutExtension(std::string_view path) {
    std::size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Names of four characters or fewer are kept whole, so a bare ".exe" stays as it is.
    if (name.size() > 4) {
        std::string_view ext = name.substr(name.size() - 4);
        bool isExe = ext[0] == '.';
        // OR-ing with 0x20 lowers ASCII letters, so "Setup.EXE" and "Setup.Exe" both give "Setup".
        // The dot itself is compared exactly.
        for (std::size_t i = 1; i < 4; ++i) isExe = isExe && (ext[i] | 0x20) == ".exe"[i];
        if (isExe) name.remove_suffix(4);
    }
    return std::string(name);
}

std::string DetermineApplicationId(const VersionInfo& version, std::string_view programPath) {
    std::string id = version.String("ApplicationId");
    if (id.empty()) id = version.String("ProductName");
    if (id.empty()) id = ProgramNameWithoutExtension(programPath);
    return id;
}

// The function-local static is built once, under the language's thread-safe initialisation. Later
// changes to the version resource or the program path are not seen.
const std::string& ApplicationId() {
    static const std::string id =
        DetermineApplicationId(VersionInfo::OfRunningProgram(), platform::ProgramPath());
    return id;
}

}  // namespace mw
