#include "log/glib_bridge.hpp"

#include <atomic>
#include <cstring>
#include <glib.h>

namespace pendra::app_log {
namespace {

std::string_view field_text(const GLogField& field) {
    if (field.value == nullptr) return {};
    const char* text = static_cast<const char*>(field.value);
    return field.length < 0 ? std::string_view(text)
                            : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize count,
                              gpointer user_data) {
    auto level = glib_level(static_cast<unsigned>(flags));
    if (!level || *level > log::Level::warn || !log::enabled(*level)) {
        return g_log_writer_default(flags, fields, count, user_data);
    }
    std::string_view domain, message;
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
            domain = field_text(fields[i]);
        else if (std::strcmp(fields[i].key, "MESSAGE") == 0)
            message = field_text(fields[i]);
    }
    // The application log mirrors warn and error to standard error itself. A fatal record
    // still aborts after this returns (GLib does that), and the crash hook records the abort.
    log::write(*level, domain, message);
    return G_LOG_WRITER_HANDLED;
}

} // namespace

std::optional<log::Level> glib_level(unsigned flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::error;
    if (flags & G_LOG_LEVEL_WARNING) return log::Level::warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::info;
    if (flags & G_LOG_LEVEL_DEBUG) return log::Level::debug;
    return std::nullopt;
}

bool install_glib_log_writer() {
    // A second g_log_set_writer_func is a GLib error that aborts the process.
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return false;
    g_log_set_writer_func(&write_record, nullptr, nullptr);
    return true;
}

} // namespace pendra::app_log
