#include "pendra-os/os_error.hpp"

#include <cstring>

namespace pendra {

std::string os_error_text(int error_number) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not live in the buffer; it is
    // thread-safe where strerror is not.
    const char *text = ::strerror_r(error_number, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

} // namespace pendra
