// The rows of the git and GitHub commands for the command table. Every body runs on the
// blocking pool (its children are git, gh and ssh) and answers with the records as JSON.
#pragma once

#include <vector>

#include "ipc/command_table.hpp"

namespace pendra::git {

// Every git and GitHub row, in the order the command table lists them.
std::vector<ipc::CommandRow> git_rows();

// The row of one of those commands, by name; a name that is not one of them is a bug and throws.
ipc::CommandRow git_row(std::string_view name);

} // namespace pendra::git
