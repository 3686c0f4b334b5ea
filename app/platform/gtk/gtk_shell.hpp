// The webview shell on GTK 3 and WebKitGTK 4.1: windows by label, the "pendra" scheme that
// serves the embedded interface and the channel streams, the command bridge, events, and the
// automation mode WebKitWebDriver drives.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace pendra::platform::gtk {

struct GtkShellOptions {
    // Where the web context keeps localStorage and caches; shared by every window.
    std::filesystem::path data_dir;
    // Driven by WebKitWebDriver: automation allowed, no configured window of our own.
    bool automation = false;
};

// Made on the main thread; GTK must be usable (a display) or build() fails.
std::unique_ptr<Shell> make_gtk_shell(GtkShellOptions options);

} // namespace pendra::platform::gtk
