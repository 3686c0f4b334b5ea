/*
 * Builds the four desktop command rows. Each row names its command, its answer type and the
 * arguments it takes from the payload. Its lambda checks the values, calls the shell's desktop,
 * and turns the desktop's result into the JSON answer.
 */
#include "openers/opener_commands.hpp"

#include <sys/stat.h>

#include "core/excerpt.hpp"
#include "ipc/blocking_command.hpp"
#include "openers/openable_url.hpp"
#include "platform/platform.hpp"

namespace pendra::openers {
namespace {

using ipc::Json;
using Shell = std::reference_wrapper<platform::Shell>;

// Maps a successful void result to a JSON null answer and passes an error on unchanged.
Result<Json> null_answer(Result<void> done) {
    if (!done)
        return std::move(done).take_error();
    return Json(nullptr);
}

} // namespace

ipc::CommandRow notify_user_row() {
    return ipc::blocking_command(
        "notify_user", "null",
        [](std::string title, std::string body, Shell shell) {
            return null_answer(shell.get().desktop().notify(title, body));
        },
        ipc::plain_text("title"), ipc::plain_text("body"), ipc::application());
}

ipc::CommandRow open_notification_settings_row() {
    return ipc::blocking_command(
        "open_notification_settings", "null",
        [](Shell shell) { return null_answer(shell.get().desktop().open_notification_settings()); },
        ipc::application());
}

ipc::CommandRow open_in_editor_row() {
    return ipc::blocking_command(
        "open_in_editor", "text",
        [](std::string path, Shell shell) -> Result<Json> {
            struct stat info {};
            // An empty path is refused before stat, and a path that stat cannot reach is reported
            // as missing.
            if (path.empty() || ::stat(path.c_str(), &info) != 0)
                return make_error("Path does not exist: " + excerpt(path));
            // An editor or xdg-open would read a leading "-" as one of its options.
            std::string argument = path.starts_with('-') ? "./" + path : path;
            // Example: the path -rf is passed as ./-rf, the same file relative to the working
            // folder. The answer is the text the desktop returns.
            auto opened = shell.get().desktop().open_in_editor(argument);
            if (!opened)
                return std::move(opened).take_error();
            return Json(*opened);
        },
        ipc::plain_text("path"), ipc::application());
}

ipc::CommandRow open_url_row() {
    return ipc::blocking_command(
        "open_url", "null",
        [](std::string url, Shell shell) -> Result<Json> {
            // A refused URL never reaches the desktop.
            if (auto checked = check_openable_url(url); !checked)
                return std::move(checked).take_error();
            return null_answer(shell.get().desktop().open_url(url));
        },
        ipc::text("url"), ipc::application());
}

} // namespace pendra::openers
