// A secret service for tests: items in a map, and the failures the real one can answer with.
// Like the real store, a locked keyring or a missing service fails every operation, reads
// included, rather than answering "no such item".
#pragma once

#include <map>
#include <string>

#include "secrets/secret_store.hpp"

namespace pendra::secrets::testing {

// The texts the real service answers with (checked by secrets_keyring_test and
// secrets_no_service_test).
inline constexpr const char* kLockedKeyringError = "secret service default keyring: it is locked";
inline constexpr const char* kLockedItemError = "secret service read: the keyring is locked";
inline constexpr const char* kNoSecretServiceError =
    "secret service search: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name "
    "org.freedesktop.secrets was not provided by any .service files";

class FakeSecretStore final : public SecretStore {
  public:
    enum class State { open, locked, absent, failing };
    State state = State::open;
    std::map<std::string, std::string, std::less<>> items;
    int reads = 0;
    int writes = 0;
    int removes = 0;

    Result<std::optional<std::string>> read(std::string_view account) override {
        ++reads;
        auto found = items.find(account);
        // A locked keyring still shows that the item is there, and says it is locked.
        if (state == State::locked && found != items.end()) return make_error(kLockedItemError);
        if (auto refused = refusal(); !refused) return std::move(refused).take_error();
        if (found == items.end()) return std::optional<std::string>{};
        return std::optional<std::string>(found->second);
    }
    Result<void> write(std::string_view account, std::string_view text) override {
        if (auto refused = refusal(); !refused) return refused;
        ++writes;
        items[std::string(account)] = std::string(text);
        return ok();
    }
    Result<void> remove(std::string_view account) override {
        if (auto refused = refusal(); !refused) return refused;
        ++removes;
        if (auto found = items.find(account); found != items.end()) items.erase(found);
        return ok();
    }

  private:
    Result<void> refusal() const {
        switch (state) {
        case State::open: return ok();
        case State::locked: return make_error(kLockedKeyringError);
        case State::absent: return make_error(kNoSecretServiceError);
        case State::failing: return make_error("secret service search: Input/output error");
        }
        return ok();
    }
};

} // namespace pendra::secrets::testing
