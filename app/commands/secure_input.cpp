/*
 * Keeps secure keyboard entry on only while the user's setting is enabled and the application is
 * active. Each public call takes lock_ and changes one flag. A change to the setting or to
 * activation then runs reconcile, which calls the backend only when the wanted state differs from
 * active, so enable or disable is never sent twice in a row.
 */
#include "commands/secure_input.hpp"

#include "platform/secure_input_recorder.hpp"

namespace pendra::commands {

void SecureInputState::reconcile() {
    if (flags_.enabled) {
        if (flags_.app_active && !flags_.active) {
            backend_.enable();
            flags_.active = true;
        } else if (!flags_.app_active && flags_.active) {
            backend_.disable();
            flags_.active = false;
        }
    } else if (flags_.active) {
        backend_.disable();
        flags_.active = false;
    }
}

void SecureInputState::apply_setting(bool enabled) {
    std::lock_guard guard(lock_);
    flags_.enabled = enabled;
    reconcile();
}

void SecureInputState::apply_activation(bool app_active) {
    std::lock_guard guard(lock_);
    flags_.app_active = app_active;
    reconcile();
}

// Leaves enabled as it is, so a later apply_activation(true) would switch entry back on.
void SecureInputState::turn_off_for_exit() {
    std::lock_guard guard(lock_);
    if (flags_.active) {
        backend_.disable();
        flags_.active = false;
    }
}

void SecureInputState::mark_observer_installed() {
    std::lock_guard guard(lock_);
    flags_.observer_installed = true;
}

SecureInputFlags SecureInputState::flags() const {
    std::lock_guard guard(lock_);
    return flags_;
}

SecureInputState& secure_input_state() {
    static platform::SecureInputRecorder backend;
    static SecureInputState state(backend);
    return state;
}

} // namespace pendra::commands
