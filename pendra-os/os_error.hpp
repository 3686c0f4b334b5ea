// The one text of an operating-system error number for the whole native side, for the cause
// part of error messages: the system's description and the number, "No such file or directory
// (os error 2)".
#pragma once

#include <string>

namespace pendra {

std::string os_error_text(int error_number);

} // namespace pendra
