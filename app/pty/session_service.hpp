// The terminal session service: the operations behind the six terminal commands, over the
// session map of AppState. Time, the environment and the blocking pool come in through a
// ServiceContext, so tests run real shells in a temporary home with a clock they control.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ipc/channel.hpp"
#include "ipc/page_resources.hpp"
#include "pty/session.hpp"
#include "pty/shell_launch.hpp"
#include "pty/terminal_reader.hpp"
#include "state/state.hpp"

namespace pendra::pty {

// After close_pty has typed the end-of-file character, an idle shell ends within
// milliseconds; a terminal still open after this is held by a program that ignores it (a
// full-screen editor, a pager) and is hung up.
inline constexpr std::chrono::milliseconds kHangupGrace{1000};

struct ServiceContext {
    std::function<HostEnvironment()> host = HostEnvironment::current;
    Clock now_ms = wall_clock_ms;
    // Runs blocking work: the readers (one thread each for the terminal's life) and the
    // write queues. Empty: the run time's blocking pool.
    Spawner spawn_blocking;
    std::chrono::milliseconds hangup_grace = kHangupGrace;
    std::chrono::milliseconds coalesce_wait = kCoalesceWait;

    void run_blocking(std::function<void()> task) const;
    // A copy of the spawner that outlives the context.
    Spawner blocking_spawner() const;
    // The context of the running application.
    static std::shared_ptr<const ServiceContext> process();
};

struct CreateRequest {
    TerminalSize size;
    std::optional<std::string> cwd;
    std::optional<double> duration_threshold;
    // The page that asked: the session is closed when it unloads (0: held by no page).
    ipc::PageId page = 0;
};

// A random version-4 UUID: 36 characters, lowercase hexadecimal in groups of 8-4-4-4-12.
std::string make_session_id();

// Opens a terminal running the user's login shell and starts its reader; answers the new
// session's id.
Result<std::string> create_pty(state::AppState &app, const CreateRequest &request,
                               std::shared_ptr<ipc::ChannelSender> channel,
                               const ServiceContext &context);

// Queues input for a session; `done` gets the outcome once it is written ("Session not
// found: <id>" at once for an unknown id). Input that holds 0x03 opens the interrupt window
// at once, before anything queued ahead of it is written.
void write_pty(state::AppState &app, const std::string &session_id, std::vector<std::uint8_t> data,
               WriteQueue::Done done, const ServiceContext &context);

Result<void> resize_pty(state::AppState &app, const std::string &session_id,
                        const TerminalSize &size);

// Removes the session, ends its stream, deletes its integration folder and releases the
// terminal: the shell gets the end-of-file character, and a terminal still open after the
// grace period is hung up. An unknown id is nothing to do.
Result<void> close_pty(state::AppState &app, const std::string &session_id);

// The application exits: every session is closed as by close_pty (its integration folder is
// removed at once). Answers how many there were.
std::size_t close_all_sessions(state::AppState &app);

Result<void> update_session_cwd(state::AppState &app, const std::string &session_id,
                                std::string cwd);
Result<std::optional<std::string>> get_session_cwd(state::AppState &app,
                                                   const std::string &session_id);

} // namespace pendra::pty
