// A secret service for tests: items in a map, and the failures the real one can answer with.
// Like the real store, a locked keyring or a missing service fails every operation, reads
// included, rather than answering "no such item".
#pragma once

#include <map>
#include <string>

#include "secrets/secret_store.hpp"

namespace pendra::secrets::testing {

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
        if (auto refused = refusal(); !refused) return std::move(refused).take_error();
        auto found = items.find(account);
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
        case State::locked: return make_error("secret service default keyring: it is locked");
        case State::absent:
            return make_error("secret service unavailable: The name org.freedesktop.secrets was not provided");
        case State::failing: return make_error("secret service search: Input/output error");
        }
        return ok();
    }
};

} // namespace pendra::secrets::testing
