// Secure keyboard entry on X11: there is no system-wide switch that keeps other programs from
// reading keystrokes, so this backend only records what it was asked to switch and answers
// from that record. The state machine above it stays the same on every platform.
#pragma once

#include <atomic>

#include "platform/platform.hpp"

namespace pendra::platform {

class SecureInputRecorder : public SecureInput {
  public:
    void enable() override {
        enabled_.store(true);
        switches_.fetch_add(1);
    }
    void disable() override {
        enabled_.store(false);
        switches_.fetch_add(1);
    }
    bool is_enabled() const override { return enabled_.load(); }
    int switches() const { return switches_.load(); }

  private:
    std::atomic<bool> enabled_{false};
    std::atomic<int> switches_{0};
};

} // namespace pendra::platform
