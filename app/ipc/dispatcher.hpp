// The one handler of the pages' named commands. A known name is answered exactly once:
// synchronous commands run on the calling (main) thread before dispatch returns, asynchronous
// ones become detached tasks of the run time. An unknown name is left to the shell, which
// answers "Command {} not found".
#pragma once

#include <functional>

#include "ipc/command_table.hpp"
#include "ipc/state_registry.hpp"

namespace pendra::ipc {

class Dispatcher {
  public:
    using Spawn = std::function<void(std::function<void()>)>;

    Dispatcher(const CommandTable& table, const StateRegistry& states, Spawn spawn);

    // Returns false, leaving the invocation unanswered, when the name is not in the table.
    bool dispatch(Invocation& invocation) const;

  private:
    const CommandTable& table_;
    const StateRegistry& states_;
    Spawn spawn_;
};

std::string command_not_found(std::string_view name);

} // namespace pendra::ipc
