// The rows of the terminal commands. The command table adds each row once.
//
//   create_pty          rows, cols, pixelWidth, pixelHeight (uint16), cwd (text?),
//                       commandDurationThreshold (float64?), channel   -> session id
//   write_pty           sessionId, data (bytes)                        -> null
//   resize_pty          sessionId, rows, cols, pixelWidth, pixelHeight -> null
//   close_pty           sessionId                                      -> null
//   update_session_cwd  sessionId, cwd (text)                          -> null
//   get_session_cwd     sessionId                                      -> text or null
//
// All take AppState from the shell. write_pty is a synchronous row: its body only queues the
// bytes on the session's write queue, on the dispatching thread, so writes reach the terminal
// in the order the page sent them; the answer follows once the bytes are written.
#pragma once

#include <memory>

#include "ipc/command_table.hpp"
#include "pty/session_service.hpp"

namespace pendra::commands {

ipc::CommandRow create_pty_row();
ipc::CommandRow write_pty_row();
ipc::CommandRow resize_pty_row();
ipc::CommandRow close_pty_row();
ipc::CommandRow update_session_cwd_row();
ipc::CommandRow get_session_cwd_row();

// The same rows over a given service context (tests).
ipc::CommandRow create_pty_row(std::shared_ptr<const pty::ServiceContext> context);
ipc::CommandRow write_pty_row(std::shared_ptr<const pty::ServiceContext> context);

} // namespace pendra::commands
