/*
 * Implements the Linux desktop. Notifications go through libnotify under a process-wide lock;
 * opening settings, an editor or a URL launches a helper program. launch() starts the program with
 * its standard streams on /dev/null and polls waitpid every 10 ms until the settle time. A program
 * still running then counts as success and is reaped later on a detached thread. open_in_editor
 * tries each editor a login shell can find, then falls back to xdg-open.
 */
#include "core/signal_stack.hpp"
#include "platform/linux/linux_desktop.hpp"

#include <fcntl.h>
#include <libnotify/notify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/os_error.hpp"
#include "core/process_start.hpp"
#include "hosts/host_place.hpp"
#include "hosts/process_run.hpp"

namespace pendra::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long `command -v` in a login shell may take (a slow profile included).
constexpr std::chrono::seconds kLookupTimeLimit{20};

// succeeded(): exit code 0, or still running at the settle deadline, passes. Exit code 1 fails,
// and so does any death by signal.
struct Launch {
    bool started = false;
    int start_error = 0;        // errno when not started
    bool still_running = false; // still there when the settle time ended
    bool exited = false;        // else ended by a signal
    int code = 0;               // exit status, or the signal's number
    bool succeeded() const { return started && (still_running || (exited && code == 0)); }
};

// Starts the program with nothing on its standard streams and waits until it ends or the
// settle time passes; one still running then is left to run and reaped when it ends.
Launch launch(const std::vector<std::string> &argv, std::chrono::milliseconds settle_time) {
    Launch outcome;
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ProcessStart start;
    start.argv = argv;
    start.search_path = true;
    start.stdin_fd = null;
    start.stdout_fd = null;
    start.stderr_fd = null;
    start.close_other_descriptors = true;
    start.default_signal_actions = true;
    StartedProcess child = start_process(start);
    // The parent closes its copy of /dev/null once the start attempt is over.
    if (null >= 0)
        ::close(null);
    if (!child.ok()) {
        outcome.start_error = child.error_number;
        return outcome;
    }
    outcome.started = true;
    auto deadline = Clock::now() + settle_time;
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(child.pid, &status, WNOHANG);
        if (done == child.pid) {
            outcome.exited = WIFEXITED(status);
            // code means the exit status when exited is true, else the signal number.
            outcome.code = outcome.exited ? WEXITSTATUS(status) : WTERMSIG(status);
            return outcome;
        }
        if (done < 0 && errno != EINTR) {
            // Reaped elsewhere; it did start, and nothing says it failed.
            outcome.still_running = true;
            return outcome;
        }
        // The deadline is checked after a poll, so even a zero settle time polls once.
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    outcome.still_running = true;
    // A detached thread blocks in waitpid, retrying on EINTR, so the child is reaped whenever it
    // ends.
    threads::start_thread([pid = child.pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return outcome;
}

// Whether a login shell finds the program (so the user's own PATH from their profile counts).
bool login_shell_finds(const std::string &program) {
    // Runs command -v in a login shell with a 20 s limit; a success with blank output still counts
    // as not found.
    auto lookup = hosts::shell_command_on_host(hosts::Place{}, "command -v " + program);
    hosts::RunOptions options;
    options.time_limit = kLookupTimeLimit;
    auto found = hosts::run_process(lookup, options);
    return found && found->success() && !hosts::trim_white_space(found->out).empty();
}

std::mutex &notify_lock() {
    static std::mutex lock;
    return lock;
}

std::string take_error_text(GError *error, const char *fallback) {
    // Falls back when there is no error or no message, and frees the error in either case.
    std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
    if (error != nullptr)
        g_error_free(error);
    return text;
}

bool server_reads_body_markup() {
    GList *caps = notify_get_server_caps();
    bool markup = false;
    for (GList *cap = caps; cap != nullptr; cap = cap->next)
        if (cap->data != nullptr &&
            std::strcmp(static_cast<const char *>(cap->data), "body-markup") == 0)
            markup = true;
    g_list_free_full(caps, g_free);
    return markup;
}

} // namespace

Result<void> LinuxDesktop::notify(const std::string &title, const std::string &body) {
    // libnotify keeps one connection and one application name for the whole process.
    std::lock_guard guard(notify_lock());
    if (!notify_is_initted() && !notify_init("pendra"))
        return make_error("notify: libnotify could not start");
    std::string shown_body = body;
    // The body is escaped only when the server reads markup, so characters like & and < show as
    // typed; the title is never escaped.
    if (server_reads_body_markup()) {
        gchar *escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
        shown_body = escaped;
        g_free(escaped);
    }
    NotifyNotification *notification =
        notify_notification_new(title.c_str(), shown_body.c_str(), nullptr);
    GError *error = nullptr;
    gboolean shown = notify_notification_show(notification, &error);
    // The notification is released before the result is checked; the error is freed on both paths.
    g_object_unref(notification);
    if (!shown)
        return make_error("notify: " +
                          take_error_text(error, "the notification service did not answer"));
    if (error != nullptr)
        g_error_free(error);
    return ok();
}

Result<void> LinuxDesktop::open_notification_settings() {
    Launch opened = launch({"gnome-control-center", "notifications"}, settle_time_);
    // A missing program (ENOENT) skips the OS error text and ends in the generic failure below.
    if (!opened.started && opened.start_error != ENOENT)
        return make_error("gnome-control-center: " + os_error_text(opened.start_error));
    if (!opened.succeeded())
        return make_error("Failed to open notification settings");
    return ok();
}

Result<std::string> LinuxDesktop::open_in_editor(const std::string &path) {
    const std::string quoted = hosts::shell_quote(path);
    // An editor that cannot start ends the search with an error; one that exits non-zero moves on
    // to the next editor.
    for (const char *editor : kCodeEditors) {
        if (!login_shell_finds(editor))
            continue;
        auto line =
            hosts::shell_command_on_host(hosts::Place{}, std::string(editor) + " " + quoted);
        // argv comes from the wrapped shell command the host builds, program first, then its
        // arguments.
        std::vector<std::string> argv{line.program};
        argv.insert(argv.end(), line.args.begin(), line.args.end());
        Launch opened = launch(argv, settle_time_);
        if (!opened.started)
            return make_error(std::string(editor) + ": " + os_error_text(opened.start_error));
        if (opened.succeeded())
            return std::string(editor);
    }
    Launch opened = launch({"xdg-open", path}, settle_time_);
    if (!opened.started)
        return make_error("xdg-open: " + os_error_text(opened.start_error));
    if (opened.succeeded())
        return std::string("xdg-open");
    // Reached only when xdg-open started but exited non-zero or was killed.
    return make_error("No editor found (tried cursor, code, zed, subl, xdg-open)");
}

Result<void> LinuxDesktop::open_url(const std::string &url) {
    Launch opened = launch({"xdg-open", url}, settle_time_);
    if (!opened.started)
        return make_error("Failed to open URL: xdg-open: " + os_error_text(opened.start_error));
    if (opened.succeeded())
        return ok();
    // The message says whether xdg-open returned a status or was ended by a signal.
    if (opened.exited)
        return make_error("Failed to open URL: xdg-open exited with status " +
                          std::to_string(opened.code));
    return make_error("Failed to open URL: xdg-open ended by signal " +
                      std::to_string(opened.code));
}

} // namespace pendra::platform
