// The text of an operating-system error number, for the cause part of messages.
#pragma once

#include <cstring>
#include <string>

namespace pendra::edit {

inline std::string os_error_text(int error_number) {
    char buffer[256];
    const char *text = ::strerror_r(error_number, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

} // namespace pendra::edit
