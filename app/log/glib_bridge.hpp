// Routes GLib's structured log records (GLib, GIO, GTK and WebKit all log through it) into the
// logging facade, so their warnings and errors reach the library logger as "dep.<domain>".
// Records below warn keep going to GLib's default writer (standard error, G_MESSAGES_DEBUG).
// Only this target links GLib; it knows nothing of GTK.
#pragma once

#include <optional>
#include <string_view>

#include "core/log.hpp"

namespace pendra::app_log {

// GLib's level flags as the facade's levels: error and critical are errors, warning is warn,
// message and info are info, debug is debug. None for a value without a level bit.
std::optional<log::Level> glib_level(unsigned glib_level_flags);

// Installs the writer. GLib allows one writer per process, so only the first call installs;
// later calls return false. Call it after the library logger is in place (install_library_logger
// returned true): until then warnings would reach no logger.
bool install_glib_log_writer();

} // namespace pendra::app_log
