#include "engine/uninstall_registration.hpp"

#include "app/identity.hpp"
#include "journal/journal.hpp"

namespace mw {

std::vector<NamedValue> UninstallValues(const UninstallInputs& in) {
    using platform::RegValue;
    return {
        {"DisplayName", RegValue::String(ProductDisplayName(false))},
        {"UninstallString", RegValue::String(in.uninstallerPath)},
        {"DisplayIcon", RegValue::String(in.programPath + ",0")},
        {"DisplayVersion", RegValue::String("7.13.3.1")},
        {"Publisher", RegValue::String(std::string(makerName))},
        {"URLInfoAbout", RegValue::String(kMakerWebAddress)},
        {"HelpLink", RegValue::String(kMakerWebAddress)},
        {"URLUpdateInfo", RegValue::String(kMakerWebAddress)},
        {"HelpTelephone", RegValue::String(kMakerTelephone)},
        {"NoModify", RegValue::Dword(1)},
        {"NoRepair", RegValue::Dword(1)},
        {"MwLanguage", RegValue::Dword(in.productLanguage)},
    };
}

bool WriteUninstallRegistration(InstallJournal& journal, const UninstallInputs& inputs) {
    platform::Registry& registry = platform::MachineRegistry();
    std::error_code ec;
    // The uninstall key itself must be there (it is the system's); the
    // product's key below it is created when missing.
    if (!registry.KeyExists(uninstallRootKey, ec) || ec) {
        if (ec) return false;
        // The first missing level is made with all below it: a rollback
        // after a kill deletes it again.
        std::string first;
        for (std::size_t at = 0; first.empty();) {
            at = uninstallRootKey.find('\\', at + 1);
            const std::string level(uninstallRootKey.substr(0, at));
            if (!registry.KeyExists(level, ec) || ec) first = level;
            if (ec || at == std::string_view::npos) break;
        }
        if (ec || first.empty() || !journal.RecordSideKey(first)) return false;
        if (registry.CreateKey(uninstallRootKey)) return false;
    }
    const bool existed = registry.KeyExists(uninstallKey, ec);
    if (ec) return false;
    // Recorded before the key is made: a rollback, even after a kill, then
    // knows to delete it. A key that could not be saved is still written.
    if (!journal.RecordUninstallKey(existed) && !existed) {
        journal.MarkResult(false);
        return false;
    }
    // DisplayName and UninstallString are what lists the product at all.
    const bool ok =
        WriteUninstallKey(registry, std::string(uninstallKey), existed, UninstallValues(inputs), 2);
    journal.MarkResult(ok);
    return ok;
}

}  // namespace mw
