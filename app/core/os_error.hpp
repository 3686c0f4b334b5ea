// The text of an operating-system error number, for the cause part of error messages:
// "<description> (os error <n>)".
#pragma once

#include <string>
#include <system_error>

namespace pendra {

inline std::string os_error_text(int error_number) {
    return std::system_category().message(error_number) + " (os error " +
           std::to_string(error_number) + ")";
}

} // namespace pendra
