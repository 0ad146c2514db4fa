// A Registry that passes every call on to another one and can make a chosen
// call fail, so that tests can fail each store operation of a procedure in
// turn, once or for good, and check what it leaves behind. Every call counts
// as one operation (an UpdateValue is one, whatever its update does).
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/registry.hpp"

namespace mw::platform {

class FaultyRegistry : public Registry {
public:
    explicit FaultyRegistry(Registry& inner) : inner_(inner) {}

    // Operation number `n` (1 = the first after construction or ResetCount)
    // fails with `error` without reaching the inner store; with
    // `persistent`, every operation from `n` on fails. 0 fails nothing.
    void FailAt(uint64_t n, int error = EIO, bool persistent = false) {
        failAt_ = n;
        error_ = error;
        persistent_ = persistent;
    }
    void ResetCount() {
        count_ = 0;
        failures_ = 0;
    }
    uint64_t Count() const { return count_; }
    uint64_t Failures() const { return failures_; }
    // Name of the last operation made to fail ("SetValue", ...).
    const std::string& LastFailed() const { return lastFailed_; }

    bool KeyExists(std::string_view key, std::error_code& ec) override;
    std::error_code CreateKey(std::string_view key) override;
    std::optional<RegValue> GetValue(std::string_view key, std::string_view name,
                                     std::error_code& ec) override;
    std::error_code SetValue(std::string_view key, std::string_view name,
                             const RegValue& value) override;
    std::error_code DeleteValue(std::string_view key, std::string_view name) override;
    std::error_code DeleteTree(std::string_view key) override;
    std::vector<std::string> SubKeys(std::string_view key, std::error_code& ec) override;
    std::vector<std::string> ValueNames(std::string_view key, std::error_code& ec) override;
    std::error_code SaveKey(std::string_view key, const std::string& file) override;
    std::error_code RestoreKey(std::string_view key, const std::string& file) override;
    std::error_code UpdateValue(std::string_view key, std::string_view name,
                                const ValueUpdate& update) override;

private:
    std::error_code Tick(const char* operation);

    Registry& inner_;
    uint64_t count_ = 0;
    uint64_t failures_ = 0;
    uint64_t failAt_ = 0;
    int error_ = EIO;
    bool persistent_ = false;
    std::string lastFailed_;
};

}  // namespace mw::platform
