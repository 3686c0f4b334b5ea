// The last guard around every callback that C code (GTK, WebKit, GLib) calls: an exception
// must never unwind through a C frame (that ends the process). It is logged with the
// callback's name and the callback answers `fallback` instead; a callback that answers a page
// (a command, a scheme request) fails that call with an error in its own catch block.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "core/log.hpp"

namespace pendra::platform {

inline void log_callback_failure(std::string_view callback, std::string_view what) noexcept {
    try {
        log::error("pendra::platform::callback",
                   std::string(callback) + " failed: " + std::string(what));
    } catch (...) {
        // Even the log line could not be made: nothing more can be done here.
    }
}

// The text of the exception being handled.
inline std::string current_exception_text() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown exception";
    }
}

template <typename Result, typename Body>
Result guarded(std::string_view callback, Result fallback, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        log_callback_failure(callback, current_exception_text());
    }
    return fallback;
}

template <typename Body>
void guarded(std::string_view callback, Body&& body) noexcept {
    try {
        body();
    } catch (...) {
        log_callback_failure(callback, current_exception_text());
    }
}

} // namespace pendra::platform
