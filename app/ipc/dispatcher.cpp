#include "ipc/dispatcher.hpp"

#include <memory>

namespace pendra::ipc {

Dispatcher::Dispatcher(const CommandTable& table, const StateRegistry& states, Spawn spawn)
    : table_(table), states_(states), spawn_(std::move(spawn)) {}

bool Dispatcher::dispatch(Invocation& invocation) const {
    const CommandRow* row = table_.find(invocation.name());
    if (row == nullptr) return false;
    invocation.set_states(&states_);
    if (row->kind == Kind::sync) {
        row->run(invocation);
        return true;
    }
    // The task owns the invocation; nobody waits for it.
    auto owned = std::make_shared<Invocation>(std::move(invocation));
    spawn_([row, owned] { row->run(*owned); });
    return true;
}

std::string command_not_found(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

} // namespace pendra::ipc
