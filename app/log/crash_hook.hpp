// The crash hook. A fatal error (PENDRA_EXPECT, PENDRA_FATAL, std::terminate) or a fatal signal
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) on any thread writes, on that thread:
//   - a "crash" line with the source "native.panic" to the application log (also mirrored to
//     standard error): "panicked at <location>: <message> (<location>)";
//   - a block appended to crash.log beside the log (mode 0600):
//       <empty line>
//       --- panic at unix <seconds> (pendra <version>) ---
//       panicked at <location>:
//       <message>
//       <back-trace, one numbered frame a line, while the back-trace switch is on>
// then passes the failure on: a fatal error to the hook installed before (by default the
// standard report on standard error) before the process aborts; a signal to the handler that was
// installed before (by default the signal's own action, which ends the process).
//
// Everything on the crash path formats into buffers prepared at install time and uses only
// async-signal-safe calls: it may run in a signal handler, after the heap has failed, on the
// alternate signal stack after a stack overflow.
#pragma once

#include <array>
#include <csignal>
#include <cstddef>
#include <string_view>

#include "core/fatal.hpp"
#include "core/signal_stack.hpp"
#include "state/state.hpp"

namespace pendra::app_log {

inline constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
inline constexpr std::size_t kSignalStackBytes = threads::kSignalStackBytes;
// How long a thread that crashes while another thread is recording waits for that thread to
// end the process before it goes on alone.
inline constexpr int kWaitForOtherCrashMillis = 5000;

// Installs the hook once per process: record_panic as the fatal-error hook (keeping the hook it
// replaces, which record_panic calls after its own work), the terminate handler, the handlers of
// the fatal signals (keeping the previous actions) and an alternate signal stack for the calling
// thread. Reads the back-trace switch now. Later calls change nothing and return false.
bool install_crash_hook(const state::AppLog& log, std::string_view version);

// The fatal-error hook: records the failure, then calls the previous hook.
void record_panic(const fatal::Failure& failure);

// Gives the calling thread its own alternate signal stack (threads::install_signal_stack_for_
// current_thread), so that a stack overflow on it is still recorded.
bool install_signal_stack_for_current_thread();

// The message of the crash line: "panicked at <location>" with ":\n<message>" when the failure
// has one, then " (<location>)". Writes into out and returns the length (cut at capacity).
std::size_t crash_message(const fatal::Failure& failure, char* out, std::size_t capacity) noexcept;

// Where crash.log goes, worked out anew at each crash from the environment as it is then, with
// the same rules as paths::crash_file, without allocating. Returns the length, 0 when there is
// no location (no HOME) or it does not fit.
using GetEnv = const char* (*)(const char*);
std::size_t crash_file_path(GetEnv get, char* out, std::size_t capacity) noexcept;

} // namespace pendra::app_log
