#include "core/signal_stack.hpp"

#include <csignal>
#include <memory>

namespace pendra::threads {
namespace {

// One thread's own alternate stack; switched off before its memory goes away.
struct ThreadSignalStack {
    std::unique_ptr<char[]> memory;
    ~ThreadSignalStack() {
        if (!memory) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
    }
};

} // namespace

bool has_signal_stack() {
    stack_t current{};
    return ::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
}

bool install_signal_stack_for_current_thread() {
    if (has_signal_stack()) return true;
    thread_local ThreadSignalStack stack;
    stack.memory = std::make_unique<char[]>(kSignalStackBytes);
    stack_t wanted{};
    wanted.ss_sp = stack.memory.get();
    wanted.ss_size = kSignalStackBytes;
    if (::sigaltstack(&wanted, nullptr) == 0) return true;
    stack.memory.reset();
    return false;
}

std::thread start_thread(std::function<void()> body) {
    return std::thread([body = std::move(body)] {
        install_signal_stack_for_current_thread();
        body();
    });
}

} // namespace pendra::threads
