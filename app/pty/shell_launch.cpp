/*
 * Decides which program a new terminal runs and how. It picks a shell from the password database,
 * then SHELL, then fixed fallbacks, and takes the shell's bare name. It builds the environment
 * from the application's own variables plus the terminal's. For zsh, bash and fish it writes
 * startup scripts into a private per-session folder, which the shell arguments or ZDOTDIR point
 * at. HostEnvironment carries every outside fact the choices read (variables, the password entry,
 * and the executable and locale probes), so build_shell_launch depends only on it and the request.
 * The folder is written before shell_arguments runs, because the arguments name files inside it.
 */
#include "pty/shell_launch.hpp"

#include <locale.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <vector>

#include "config/context.hpp"
#include "core/utf8.hpp"
#include "pty/integration_scripts.hpp"
#include "pty/integration_folders.hpp"
#include "pty/private_folder.hpp"

// The process environment, read only by HostEnvironment::current.
extern char **environ;

namespace pendra::pty {
namespace fs = std::filesystem;

namespace {

// The locale a terminal gets when the application has none: en_US.UTF-8 where it is
// installed, else C.UTF-8, which every current C library carries, so programs never start in
// a locale the system lacks.
constexpr std::string_view kPreferredLocale = "en_US.UTF-8";
constexpr std::string_view kFallbackLocale = "C.UTF-8";
// Thresholds above this are written as this: far beyond any command's run time, and the
// text stays a plain decimal that every shell's arithmetic reads.
constexpr double kLargestThreshold = 1e15;

// Turns a null C string from a password entry into an empty string, so the emptiness checks in
// password_entry catch missing fields.
std::string text_of(const char *value) {
    if (value == nullptr) return {};
    return value;
}

std::optional<LoginUser> password_entry() {
    // sysconf returns -1 when the system sets no limit; a 16384-byte buffer is used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    // A nonzero return is an error, such as a buffer too small. A zero return with found still
    // null means the uid has no entry. Both cases give no login user.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return std::nullopt;
    }
    LoginUser user{text_of(found->pw_name), text_of(found->pw_shell), text_of(found->pw_dir)};
    // An entry without a name or a shell yields no user at all, so choose_shell falls through to
    // SHELL instead of testing an empty path.
    if (user.name.empty() || user.shell.empty()) return std::nullopt;
    return user;
}

// A path passes only if it is present, non-empty, begins with '/', is valid UTF-8 and is accepted
// by the host's probe. A host without an is_executable probe rejects every path. Example: "zsh"
// fails the '/' test even when the probe would accept it.
bool absolute_executable(const HostEnvironment &host, const std::optional<std::string> &path) {
    return path && !path->empty() && (*path)[0] == '/' && utf8::is_valid(*path) &&
           host.is_executable && host.is_executable(*path);
}

// A variable that is set but empty, or that is not valid UTF-8, counts the same as an unset one.
std::optional<std::string> valid_variable(const HostEnvironment &host, std::string_view name) {
    auto value = host.variable(name);
    if (!value || value->empty() || !utf8::is_valid(*value)) return std::nullopt;
    return value;
}

// HOME wins whenever it is non-empty, with no UTF-8 check. Otherwise the password entry's home is
// used, then the root folder.
std::string home_folder(const HostEnvironment &host) {
    if (auto home = host.variable("HOME"); home && !home->empty()) return *home;
    if (host.login_user && !host.login_user->home.empty()) return host.login_user->home;
    return "/";
}

Result<fs::path> integration_folder(const HostEnvironment &host, std::string_view shell,
                                    const std::string &session_id) {
    // Any error from choosing the base folder is passed through unchanged.
    auto base = private_base_folder(host.variable("XDG_RUNTIME_DIR"), host.variable("TMPDIR"));
    if (!base) return base;
    // One folder per shell and session: zsh with session id-1 gives pendra-zsh-id-1 under the
    // base.
    return make_private_folder(*base, "pendra-" + std::string(shell) + "-" + session_id);
}

// One script to write: its file name inside the folder, the text placed before a write error, and
// its content.
struct ScriptFile {
    std::string_view name;
    std::string_view error_prefix;
    std::string content;
};

Result<fs::path> write_integration(const HostEnvironment &host, std::string_view shell,
                                   const std::string &session_id,
                                   const std::vector<ScriptFile> &files) {
    auto dir = integration_folder(host, shell, session_id);
    if (!dir) {
        return make_error("Failed to create " + std::string(shell) +
                          " integration dir: " + dir.error());
    }
    // Files are written in the listed order. The first failure ends the loop and leaves the
    // earlier files on disk; its error is the file's prefix followed by the write error.
    for (const auto &file : files) {
        auto written = write_private_file(*dir, file.name, file.content);
        if (!written) return make_error(std::string(file.error_prefix) + written.error());
    }
    // Names the application process, so that a later start removes the folder if this process
    // ends without removing it (a crash, a kill).
    auto marked = write_private_file(*dir, kOwnerMarkFile, owner_mark_of_this_process());
    if (!marked) {
        return make_error("Failed to create " + std::string(shell) +
                          " integration dir: " + marked.error());
    }
    return dir;
}

} // namespace

// Matches the exact name; a variable set to the empty string still returns a value.
std::optional<std::string> HostEnvironment::variable(std::string_view name) const {
    auto it = variables.find(std::string(name));
    if (it == variables.end()) return std::nullopt;
    return it->second;
}

HostEnvironment HostEnvironment::current() {
    HostEnvironment host;
    // Entries without '=' or with an empty name are skipped. The split is at the first '=', so
    // A=b=c gives A the value b=c. For a repeated name, emplace keeps the first entry.
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view pair(*entry);
        auto equals = pair.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        host.variables.emplace(std::string(pair.substr(0, equals)),
                               std::string(pair.substr(equals + 1)));
    }
    host.login_user = password_entry();
    // Executable here means stat succeeds, the target (stat follows symlinks) is a regular file,
    // and access grants execute permission.
    host.is_executable = [](const std::string &path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
               ::access(path.c_str(), X_OK) == 0;
    };
    host.has_locale = [](const std::string &name) {
        // Probes a locale by loading it and freeing it at once; a failed load counts as absent.
        locale_t loaded = ::newlocale(LC_ALL_MASK, name.c_str(), locale_t{});
        if (loaded == locale_t{}) return false;
        ::freelocale(loaded);
        return true;
    };
    return host;
}

std::string_view terminal_program_version() { return config::product_version(); }

std::string choose_shell(const HostEnvironment &host) {
    // The login shell the user chose in the password database wins over $SHELL, which an
    // outer program (an IDE, sudo, a container) may have set to its own shell.
    if (host.login_user && absolute_executable(host, host.login_user->shell)) {
        return host.login_user->shell;
    }
    if (auto shell = host.variable("SHELL"); absolute_executable(host, shell)) return *shell;
    if (absolute_executable(host, std::string("/bin/bash"))) return "/bin/bash";
    // This last resort is returned without any check.
    return "/bin/sh";
}

// Example: /usr/local/bin/fish gives fish. Both "/" and "/bin/.." give "", which matches no
// integration branch.
std::string shell_name(std::string_view shell_path) {
    auto slash = shell_path.rfind('/');
    std::string_view last =
        slash == std::string_view::npos ? shell_path : shell_path.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return {};
    return std::string(last);
}

std::string duration_threshold_text(std::optional<double> threshold) {
    if (!threshold) return "2";
    double value = *threshold;
    // Negative values and NaN become 0. Infinity is caught by the upper clamp on the next line.
    if (std::isnan(value) || value < 0) value = 0;
    if (value > kLargestThreshold) value = kLargestThreshold;
    char text[64];
    // Fixed format with no precision writes the shortest text that reads back as the same double,
    // and never uses an exponent. So 1e-7 gives 0.0000001, 2.0 gives 2, and the 1e15 cap gives 16
    // digits, well inside the 64-char buffer.
    auto done = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return std::string(text, done.ptr);
}

std::vector<std::string> shell_arguments(std::string_view name,
                                         const std::optional<fs::path> &dir) {
    if (name == "bash" && dir) {
        // bash reads an --rcfile only as a non-login shell; the file reads the login files.
        return {"--rcfile", (*dir / "bashrc").string()};
    }
    // fish keeps -l and sources the init script through a fish-quoted path, so spaces or quotes in
    // the folder path stay intact.
    if (name == "fish" && dir) {
        return {"-l",
                "--init-command=source " + scripts::fish_quoted((*dir / "init.fish").string())};
    }
    // Any other shell, and any of these three without a folder, starts only as a login shell.
    return {"-l"};
}

std::map<std::string, std::string> terminal_environment(const HostEnvironment &host,
                                                        const std::string &shell_path,
                                                        std::optional<double> threshold) {
    // Starts from a copy of every host variable. The assignments below overwrite a host value of
    // the same name, so TERM=dumb becomes xterm-256color.
    auto environment = host.variables;
    environment["TERM"] = "xterm-256color";
    environment["COLORTERM"] = "truecolor";
    // A host LANG is kept if it is set, non-empty and valid UTF-8; it need not name a UTF-8
    // locale, so LANG=C stays C.
    if (!valid_variable(host, "LANG")) {
        // A host without a has_locale probe gets the fallback locale.
        bool preferred = host.has_locale && host.has_locale(std::string(kPreferredLocale));
        environment["LANG"] = std::string(preferred ? kPreferredLocale : kFallbackLocale);
    }
    environment["TERM_PROGRAM"] = "pendra";
    environment["TERM_PROGRAM_VERSION"] = std::string(terminal_program_version());
    environment["PENDRA_DURATION_THRESHOLD"] = duration_threshold_text(threshold);
    // What a login would set: the shell the terminal runs.
    environment["SHELL"] = shell_path;
    return environment;
}

std::string user_zdotdir(const HostEnvironment &host) {
    if (auto dir = valid_variable(host, "ZDOTDIR")) return *dir;
    if (auto home = valid_variable(host, "HOME")) return *home;
    return "~";
}

Result<ShellLaunch> build_shell_launch(const HostEnvironment &host, const LaunchRequest &request) {
    ShellLaunch launch;
    launch.shell_path = choose_shell(host);
    std::string name = shell_name(launch.shell_path);
    launch.command.program = launch.shell_path;
    launch.command.environment =
        terminal_environment(host, launch.shell_path, request.duration_threshold);
    launch.command.working_folder = request.cwd;
    launch.command.home_folder = home_folder(host);

    // The environment already exists at this point, so the ZDOTDIR set below replaces any host
    // value. zsh looks for its dot files in ZDOTDIR, so the folder holds one of each, and the
    // user's own folder is passed to the zshenv script.
    if (name == "zsh") {
        std::vector<ScriptFile> files = {
            {".zshenv", "Failed to write zshenv: ", scripts::zshenv(user_zdotdir(host))},
            {".zprofile", "Failed to write zprofile: ", std::string(scripts::zprofile())},
            {".zlogin", "Failed to write zlogin: ", std::string(scripts::zlogin())},
            {".zlogout", "Failed to write zlogout: ", std::string(scripts::zlogout())},
            {".zshrc", "Failed to write zshrc: ", std::string(scripts::zshrc())},
        };
        auto dir = write_integration(host, name, request.session_id, files);
        // A failed folder or file aborts the whole launch with that error text; no command is
        // returned.
        if (!dir) return std::move(dir).take_error();
        launch.integration_dir = *dir;
        launch.command.environment["ZDOTDIR"] = dir->string();
    } else if (name == "bash") {
        auto dir = write_integration(
            host, name, request.session_id,
            {{"bashrc", "Failed to write bash integration: ", std::string(scripts::bashrc())}});
        if (!dir) return std::move(dir).take_error();
        launch.integration_dir = *dir;
    } else if (name == "fish") {
        auto dir = write_integration(host, name, request.session_id,
                                     {{"init.fish", "Failed to write fish integration: ",
                                       std::string(scripts::init_fish())}});
        if (!dir) return std::move(dir).take_error();
        launch.integration_dir = *dir;
    }
    // Runs last because the bash and fish arguments name files inside the folder; without a folder
    // the arguments are just -l.
    launch.command.args = shell_arguments(name, launch.integration_dir);
    return launch;
}

} // namespace pendra::pty
