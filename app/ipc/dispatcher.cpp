#include "ipc/dispatcher.hpp"

#include <exception>
#include <memory>

#include "core/excerpt.hpp"
#include "core/log.hpp"

namespace pendra::ipc {
namespace {

void fail_unexpectedly(Invocation& invocation, const std::string& name, std::string_view cause) noexcept {
    try {
        std::string message = name + ": unexpected failure: " + excerpt(cause);
        log::error("ipc.dispatch", message);
        invocation.reject(std::move(message));
    } catch (...) {
        // Out of memory while reporting: the invocation's own destructor still answers it.
    }
}

} // namespace

Dispatcher::Dispatcher(const CommandTable& table, const StateRegistry& states, Spawn spawn)
    : table_(table), states_(states), spawn_(std::move(spawn)) {}

bool Dispatcher::dispatch(Invocation& invocation) const {
    const CommandRow* row = table_.find(invocation.name());
    if (row == nullptr) return false;
    invocation.set_states(&states_);
    if (row->kind == Kind::sync) {
        run_guarded(invocation, row->run);
        return true;
    }
    // The task owns the invocation; nobody waits for it.
    auto owned = std::make_shared<Invocation>(std::move(invocation));
    auto task = [row, owned] { run_guarded(*owned, row->run); };
    if (row->queue)
        row->queue->post(std::move(task));
    else
        spawn_(std::move(task));
    return true;
}

std::string command_not_found(std::string_view name) {
    return "Command " + excerpt(name) + " not found";
}

void run_guarded(Invocation& invocation, const std::function<void(Invocation&)>& entry) noexcept {
    // The name is copied first: the entry may move the invocation away (an answer that waits
    // for later work), and then only the log line remains to be written.
    std::string name;
    try {
        name = excerpt(invocation.name());
        entry(invocation);
        return;
    } catch (const std::exception& error) {
        fail_unexpectedly(invocation, name, error.what());
    } catch (...) {
        fail_unexpectedly(invocation, name, "an exception that is not a std::exception");
    }
}

} // namespace pendra::ipc
