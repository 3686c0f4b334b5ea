// A facility that exists only while WebKitWebDriver drives the application (--automation):
// it gives end-to-end tests and benchmarks a native source of known data for a channel.
// Normal runs never register it.
#pragma once

#include <memory>

#include "platform/platform.hpp"

namespace pendra::commands {

inline constexpr std::string_view kAutomationFacility = "automation";

// plugin:automation|stream {channel, bytes, chunk}: sends `bytes` bytes in messages of at most
// `chunk` bytes, byte i being (i * 31 + 7) mod 251, then {done, bytes, seconds, peakRssKb}.
std::shared_ptr<platform::Facility> make_automation_facility();

} // namespace pendra::commands
