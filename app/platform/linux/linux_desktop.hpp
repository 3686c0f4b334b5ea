// The desktop of a Linux session: notifications through libnotify on the session bus, the
// notification settings of GNOME's control centre, code editors found by the user's login
// shell, and xdg-open for everything else.
#pragma once

#include <chrono>

#include "platform/platform.hpp"

namespace pendra::platform {

// The editors tried, in this order, before the system opener.
inline constexpr const char *kCodeEditors[] = {"cursor", "code", "zed", "subl"};

class LinuxDesktop : public Desktop {
  public:
    // A program that has not ended this long after its start counts as open: a settings window,
    // an editor or a browser may well stay in front of the user until they close it, and
    // waiting for that would hold the command as long.
    static constexpr std::chrono::milliseconds kSettleTime{5000};

    explicit LinuxDesktop(std::chrono::milliseconds settle_time = kSettleTime)
        : settle_time_(settle_time) {}

    // The body is escaped when the notification service reads markup in bodies, so "<b>" or
    // "&amp;" in it reach the user as typed. "notify: {}" when no service shows it.
    Result<void> notify(const std::string &title, const std::string &body) override;
    // `gnome-control-center notifications`; "Failed to open notification settings" where it
    // is not installed or fails.
    Result<void> open_notification_settings() override;
    // The first of kCodeEditors that `command -v` finds in a login shell and that takes the
    // path (given as one quoted word), else xdg-open with the path. "<editor>: {}" when a found
    // editor cannot be started, "xdg-open: {}", "No editor found (tried cursor, code, zed,
    // subl, xdg-open)".
    Result<std::string> open_in_editor(const std::string &path) override;
    // xdg-open with the address as its one argument; its failing exit status is reported.
    Result<void> open_url(const std::string &url) override;

  private:
    std::chrono::milliseconds settle_time_;
};

} // namespace pendra::platform
