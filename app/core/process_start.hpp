// The fork/exec starter lives in pendra-os, which the editor libraries share; this name stays
// for the application's modules.
#pragma once

#include "pendra-os/process_start.hpp"
