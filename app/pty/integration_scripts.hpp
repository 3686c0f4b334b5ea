// The shell-integration scripts written into a session's integration folder. They run the
// user's own start-up files first, then report through escape sequences what the terminal
// engine needs to know:
//
//   ESC ] 133 ; A BEL      a prompt begins              (OSC 133 prompt marks)
//   ESC ] 133 ; B BEL      the command line ends (zsh, bash) / the prompt text ends (fish)
//   ESC ] 133 ; C BEL      the command's output begins
//   ESC ] 133 ; D ; N BEL  the previous command ended with status N
//   ESC ] 2 ; T BEL        the title T (control characters removed)
//   ESC ] 7 ; file://H/P BEL  the working folder, percent-encoded (OSC 7)
//
// and print a faint "• <duration>" line after every command that ran at least
// PENDRA_DURATION_THRESHOLD seconds (2 when unset; 0 or less turns it off).
#pragma once

#include <string>
#include <string_view>

namespace pendra::pty::scripts {

// .zshenv: exports PENDRA_ORIG_ZDOTDIR (the user's own zsh folder) and runs the user's
// .zshenv from there.
std::string zshenv(std::string_view user_zdotdir);
std::string_view zprofile();
std::string_view zlogin();
std::string_view zlogout();
std::string_view zshrc();
std::string_view bashrc();
std::string_view init_fish();

// A text inside single quotes for POSIX shells and zsh: every ' becomes '"'"'.
std::string single_quoted(std::string_view text);
// A text inside single quotes for fish, where \ and ' are escaped with a backslash.
std::string fish_quoted(std::string_view text);

} // namespace pendra::pty::scripts
