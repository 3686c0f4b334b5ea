// Rows of get_man_page and get_command_help; both wait on child processes, so they run on the
// blocking pool.
#pragma once

#include "help/command_help.hpp"
#include "ipc/command_table.hpp"

namespace pendra::help {

ipc::CommandRow get_man_page_row(HelpOptions options = {});
ipc::CommandRow get_command_help_row(HelpOptions options = {});

} // namespace pendra::help
