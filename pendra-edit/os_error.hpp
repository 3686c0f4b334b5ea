// The editor libraries word operating-system errors with the one text the whole native side
// uses ("No such file or directory (os error 2)").
#pragma once

#include "pendra-os/os_error.hpp"

namespace pendra::edit {

using pendra::os_error_text;

} // namespace pendra::edit
