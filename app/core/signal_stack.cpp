#include "core/signal_stack.hpp"

#include <sys/mman.h>

#include <csignal>

namespace pendra::threads {
namespace {

// One thread's own alternate stack; switched off before its memory goes away. Mapped by
// itself, so its pages take memory only once a handler runs on them: a stack taken from the
// allocator came zeroed (all of it written, in every thread, for a crash that seldom comes), or
// in pages the allocator had written before.
struct ThreadSignalStack {
    void *memory = nullptr;
    ~ThreadSignalStack() {
        if (memory == nullptr)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(memory, kSignalStackBytes);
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
    void *memory = ::mmap(nullptr, kSignalStackBytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED)
        return false;
    stack_t wanted{};
    wanted.ss_sp = memory;
    wanted.ss_size = kSignalStackBytes;
    if (::sigaltstack(&wanted, nullptr) != 0) {
        ::munmap(memory, kSignalStackBytes);
        return false;
    }
    stack.memory = memory;
    return true;
}

std::thread start_thread(std::function<void()> body) {
    return std::thread([body = std::move(body)] {
        install_signal_stack_for_current_thread();
        body();
    });
}

} // namespace pendra::threads
