// A desktop that writes down what it is asked to do and answers as a test told it to; the
// headless shell's desktop.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace pendra::platform::headless {

class RecordingDesktop : public Desktop {
  public:
    Result<void> notify(const std::string &title, const std::string &body) override {
        return answer("notify " + title + " | " + body);
    }
    Result<void> open_notification_settings() override {
        return answer("open_notification_settings");
    }
    Result<std::string> open_in_editor(const std::string &path) override {
        if (auto answered = answer("open_in_editor " + path); !answered)
            return std::move(answered).take_error();
        return editor_;
    }
    Result<void> open_url(const std::string &url) override { return answer("open_url " + url); }

    std::vector<std::string> calls() const {
        std::lock_guard guard(lock_);
        return calls_;
    }
    // Every call fails with this text from now on (empty: every call succeeds).
    void fail_with(std::string error) {
        std::lock_guard guard(lock_);
        error_ = std::move(error);
    }
    // The program open_in_editor answers with.
    void set_editor(std::string name) {
        std::lock_guard guard(lock_);
        editor_ = std::move(name);
    }

  private:
    Result<void> answer(std::string call) {
        std::lock_guard guard(lock_);
        calls_.push_back(std::move(call));
        if (!error_.empty())
            return make_error(error_);
        return ok();
    }

    mutable std::mutex lock_;
    std::vector<std::string> calls_;
    std::string error_;
    std::string editor_ = "code";
};

} // namespace pendra::platform::headless
