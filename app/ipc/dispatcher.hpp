// The one handler of the pages' named commands. A known name is answered exactly once:
// synchronous commands run on the calling (main) thread before dispatch returns, asynchronous
// ones become detached tasks of the run time, or join their row's ordered queue when it has
// one (pages call in order, and dispatch is called in that order on the main thread). An
// unknown name is left to the shell, which answers "Command {} not found".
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

// "Command {} not found", the name quoted to an excerpt.
std::string command_not_found(std::string_view name);

// The last guard around a command's entry: a bug that still throws (a library call that
// throws, an allocation that fails) becomes that command's error answer and an error line in
// the log, instead of an exception that unwinds into the event loop or a worker and ends the
// process. The invocation is answered at most once, as always.
void run_guarded(Invocation& invocation, const std::function<void(Invocation&)>& entry) noexcept;

} // namespace pendra::ipc
