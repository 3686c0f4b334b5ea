// Secure keyboard entry follows two things: the user's setting and whether pendra is the
// active application. It is on exactly while both hold.
#pragma once

#include <mutex>

#include "platform/platform.hpp"

namespace pendra::commands {

struct SecureInputFlags {
    bool enabled = false;            // the user's setting
    bool active = false;             // switched on by us and not yet off
    bool app_active = false;         // pendra is the active application
    bool observer_installed = false; // the activation observer is registered
};

class SecureInputState {
  public:
    explicit SecureInputState(platform::SecureInput& backend) : backend_(backend) {}

    // The setting changed (main thread).
    void apply_setting(bool enabled);
    // The application became active or inactive (main thread).
    void apply_activation(bool app_active);
    // Exit: switch off if we switched it on.
    void turn_off_for_exit();
    void mark_observer_installed();
    SecureInputFlags flags() const;
    platform::SecureInput& backend() { return backend_; }

  private:
    void reconcile(); // with lock_ held

    mutable std::mutex lock_;
    SecureInputFlags flags_;
    platform::SecureInput& backend_;
};

// The process-wide state, made on first use over the platform's backend.
SecureInputState& secure_input_state();

} // namespace pendra::commands
