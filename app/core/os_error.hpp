// The text of an operating-system error lives in pendra-os, which the editor libraries share;
// this name stays for the application's modules.
#pragma once

#include "pendra-os/os_error.hpp"
