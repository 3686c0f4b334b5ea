// Rows of corvane_agents and corvane_status. Each waits on a socket, so it runs on the blocking
// pool; neither ever answers with an error.
#pragma once

#include "core/paths.hpp"
#include "ipc/command_table.hpp"

namespace pendra::corvane {

ipc::CommandRow corvane_agents_row(paths::Environment env = paths::Environment::process());
ipc::CommandRow corvane_status_row(paths::Environment env = paths::Environment::process());

} // namespace pendra::corvane
