// The alternate signal stack of a thread. A stack overflow raises SIGSEGV on a stack that has no
// room left; only a handler that runs on a stack of its own can still record the crash. Every
// thread pendra starts calls install_signal_stack_for_current_thread first (start_thread does
// it for you); the stack is released when the thread ends.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

namespace pendra::threads {

// The crash handler needs a few KiB; the rest is room for the unwinder and the symbol lookup of
// the back-trace.
inline constexpr std::size_t kSignalStackBytes = 256 * 1024;

// Gives the calling thread its own alternate signal stack unless it has one already. Returns
// false when the system refuses one.
bool install_signal_stack_for_current_thread();

// Whether the calling thread has an alternate signal stack in place.
bool has_signal_stack();

// A std::thread whose first act is to install its alternate signal stack.
std::thread start_thread(std::function<void()> body);

} // namespace pendra::threads
