// Help texts for the command under the pointer: the formatted manual page (`man`) or what the
// program prints for --help or -h. A name is only ever a program found through PATH: it may not
// hold "/" or start with "-", `man` gets "--" before it, and every child reads an empty
// standard input, runs in its own process group under a time limit and is stopped once it has
// printed more than is ever shown.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace pendra::help {

inline constexpr std::size_t kMaxNameBytes = 128;
inline constexpr std::size_t kManPageBytes = 6000;
inline constexpr std::size_t kHelpBytes = 4000;
inline constexpr std::string_view kTruncationMark = "\n\n[truncated]";

struct HelpOptions {
    std::chrono::milliseconds man_time_limit{std::chrono::seconds(10)};
    std::chrono::milliseconds help_time_limit{std::chrono::seconds(3)};
    std::vector<std::string> environment{}; // extra "NAME=value" for the children (tests: PATH)
};

// "Invalid command name" unless the name is 1 to 128 bytes of letters, digits, "-", "." and "_"
// (Unicode letters and digits included), neither holding "/" nor starting with "-".
Result<void> check_command_name(std::string_view name);

Result<std::string> man_page(std::string_view command, const HelpOptions &options = {});
Result<std::string> command_help(std::string_view command, const HelpOptions &options = {});

// Overstrike (letter, backspace, letter) removed; invalid UTF-8 already replaced.
std::string remove_overstrike(std::string_view text);
// At most max bytes ending on a character boundary, then the truncation mark.
std::string cut_to(std::string text, std::size_t max);

} // namespace pendra::help
