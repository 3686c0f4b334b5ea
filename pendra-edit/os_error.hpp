// The text of an operating-system error number, in the form the application's other
// messages use ("No such file or directory (os error 2)").
#pragma once

#include <cstring>
#include <string>

namespace pendra::edit {

inline std::string os_error_text(int error_number) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not live in the buffer.
    const char *text = ::strerror_r(error_number, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

} // namespace pendra::edit
