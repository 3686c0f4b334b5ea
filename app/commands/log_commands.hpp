// Rows of the application-log and heartbeat commands, all synchronous. The command table adds
// them; each returns its row.
#pragma once

#include "ipc/command_table.hpp"

namespace pendra::commands {

// application_log_write {level, source, message} -> null; the log's error text otherwise.
ipc::CommandRow application_log_write_row();
// application_log_path {} -> the log file's path as text, or null without one.
ipc::CommandRow application_log_path_row();
// application_log_tail {} -> the last 256 KiB of the log as text ("" before the first line).
ipc::CommandRow application_log_tail_row();
// application_heartbeat {breadcrumbs?, hidden?} from the calling window -> null.
ipc::CommandRow application_heartbeat_row();

} // namespace pendra::commands
