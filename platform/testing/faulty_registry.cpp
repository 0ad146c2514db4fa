/*
 * Forwards every Registry call to the wrapped store, but first has Tick count it and decide
 * whether this call fails instead. On a failure the method returns the configured error without
 * touching the inner store. Methods that report through an out parameter set `ec` and return an
 * empty result (false, nullopt or an empty list).
 */
#include "platform/testing/faulty_registry.hpp"

namespace mw::platform {

// Every call counts, even when no failure is set. Example with failAt_ = 3: calls 1 and 2 pass.
// Call 3 fails. Calls 4 onward pass again unless persistent_ is set, in which case they all fail
// too. With failAt_ = 0 nothing fails.
std::error_code FaultyRegistry::Tick(const char* operation) {
    ++count_;
    if (failAt_ == 0 || count_ < failAt_ || (!persistent_ && count_ != failAt_)) return {};
    ++failures_;
    lastFailed_ = operation;
    // The number is read in the system category, so errno values such as the default EIO compare
    // as expected.
    return std::error_code(error_, std::system_category());
}

bool FaultyRegistry::KeyExists(std::string_view key, std::error_code& ec) {
    // The assignment also clears any error the caller left in `ec` before the inner store sees it.
    if ((ec = Tick("KeyExists"))) return false;
    return inner_.KeyExists(key, ec);
}

std::error_code FaultyRegistry::CreateKey(std::string_view key) {
    if (auto ec = Tick("CreateKey")) return ec;
    return inner_.CreateKey(key);
}

std::optional<RegValue> FaultyRegistry::GetValue(std::string_view key, std::string_view name,
                                                 std::error_code& ec) {
    if ((ec = Tick("GetValue"))) return std::nullopt;
    return inner_.GetValue(key, name, ec);
}

std::error_code FaultyRegistry::SetValue(std::string_view key, std::string_view name,
                                         const RegValue& value) {
    if (auto ec = Tick("SetValue")) return ec;
    return inner_.SetValue(key, name, value);
}

std::error_code FaultyRegistry::DeleteValue(std::string_view key, std::string_view name) {
    if (auto ec = Tick("DeleteValue")) return ec;
    return inner_.DeleteValue(key, name);
}

std::error_code FaultyRegistry::DeleteTree(std::string_view key) {
    if (auto ec = Tick("DeleteTree")) return ec;
    return inner_.DeleteTree(key);
}

std::vector<std::string> FaultyRegistry::SubKeys(std::string_view key, std::error_code& ec) {
    if ((ec = Tick("SubKeys"))) return {};
    return inner_.SubKeys(key, ec);
}

std::vector<std::string> FaultyRegistry::ValueNames(std::string_view key, std::error_code& ec) {
    if ((ec = Tick("ValueNames"))) return {};
    return inner_.ValueNames(key, ec);
}

std::error_code FaultyRegistry::SaveKey(std::string_view key, const std::string& file) {
    if (auto ec = Tick("SaveKey")) return ec;
    return inner_.SaveKey(key, file);
}

std::error_code FaultyRegistry::RestoreKey(std::string_view key, const std::string& file) {
    if (auto ec = Tick("RestoreKey")) return ec;
    return inner_.RestoreKey(key, file);
}

std::error_code FaultyRegistry::UpdateValue(std::string_view key, std::string_view name,
                                            const ValueUpdate& update) {
    if (auto ec = Tick("UpdateValue")) return ec;
    return inner_.UpdateValue(key, name, update);
}

}  // namespace mw::platform
