/*
 * Resolves the projects.json path from the environment, reads, writes and removes that file, and
 * exposes each of these as a blocking IPC command row. Each command row calls its file function
 * with the process environment, and each file function resolves the path itself, so a missing home
 * gives the same error everywhere. Reading tells an absent file (an empty optional, JSON null)
 * apart from an unreadable or non-UTF-8 one (an error).
 */
#include "project_cache/project_cache.hpp"

#include <cerrno>
#include <unistd.h>

#include "core/atomic_file.hpp"
#include "core/os_error.hpp"
#include "core/utf8.hpp"
#include "core/whole_file.hpp"
#include "ipc/blocking_command.hpp"

namespace pendra::project_cache {

namespace fs = std::filesystem;

namespace {

// A variable counts only when the environment has a getter, the variable is set, and its value is
// valid UTF-8; otherwise the caller tries the next candidate.
std::optional<std::string> home_variable(const paths::Environment &env, std::string_view name) {
    if (!env.get)
        return std::nullopt;
    auto value = env.get(name);
    if (!value || !utf8::is_valid(*value))
        return std::nullopt;
    return value;
}

} // namespace

Result<fs::path> project_cache_path(const paths::Environment &env) {
    // HOME wins. USERPROFILE is tried only when HOME is unset or not valid UTF-8.
    auto home = home_variable(env, "HOME");
    if (!home)
        home = home_variable(env, "USERPROFILE");
    if (!home)
        return make_error("Could not resolve the home directory");
    return fs::path(*home) / ".config" / "pendra" / "projects.json";
}

Result<std::optional<std::string>> read_project_cache(const paths::Environment &env) {
    auto path = project_cache_path(env);
    if (!path)
        return std::move(path).take_error();
    FileRead read = read_whole_file(*path);
    // A missing file is not an error. It reads as an empty optional, which the read command turns
    // into JSON null.
    if (read.error == ENOENT)
        return std::optional<std::string>{};
    if (read.error != 0)
        return make_error("Could not read " + path->string() + ": " + os_error_text(read.error));
    // Bytes that are not valid UTF-8 fail the read instead of being handed back.
    if (!utf8::is_valid(read.bytes))
        return make_error("Could not read " + path->string() +
                          ": stream did not contain valid UTF-8");
    return std::optional<std::string>(std::move(read.bytes));
}

Result<void> write_project_cache(const paths::Environment &env, const std::string &contents) {
    // The size check runs before the path is resolved, so oversized text fails even without a
    // home. For example, 4194305 bytes gives "...4194305 bytes, over the 4194304 byte limit."
    if (contents.size() > kMaxContentsBytes)
        return make_error("The project cache is " + std::to_string(contents.size()) +
                          " bytes, over the " + std::to_string(kMaxContentsBytes) + " byte limit.");
    auto path = project_cache_path(env);
    if (!path)
        return std::move(path).take_error();
    fs::path folder = path->parent_path();
    std::error_code failed;
    // create_directories succeeds when the folders already exist, so only a real failure, such as
    // a file in the way, reports an error.
    fs::create_directories(folder, failed);
    if (failed)
        return make_error("Could not create " + folder.string() + ": " +
                          os_error_text(failed.value()));
    // The message names path plus ".tmp" as the file that could not be written, followed by the
    // writer's own error text.
    if (auto written = write_file_atomically(*path, contents); !written) {
        fs::path temporary = *path;
        temporary += ".tmp";
        return make_error("Could not write " + temporary.string() + ": " + written.error());
    }
    return ok();
}

Result<void> clear_project_cache(const paths::Environment &env) {
    auto path = project_cache_path(env);
    if (!path)
        return std::move(path).take_error();
    // A missing file counts as cleared, so clearing twice succeeds.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT)
        return make_error("Could not remove " + path->string() + ": " + os_error_text(errno));
    return ok();
}

ipc::CommandRow project_cache_read_row() {
    return ipc::blocking_command("project_cache_read", "text | null", []() -> Result<ipc::Json> {
        auto text = read_project_cache(paths::Environment::process());
        if (!text)
            return std::move(text).take_error();
        // Present text becomes a JSON string and an absent file becomes JSON null, matching the
        // declared "text | null".
        return *text ? ipc::Json(**text) : ipc::Json(nullptr);
    });
}

ipc::CommandRow project_cache_write_row() {
    return ipc::blocking_command(
        "project_cache_write", "null",
        [](std::string contents) -> Result<ipc::Json> {
            // The command's "contents" text parameter arrives here unchecked; the limit in
            // write_project_cache is what bounds it.
            auto written = write_project_cache(paths::Environment::process(), contents);
            if (!written)
                return std::move(written).take_error();
            return ipc::Json(nullptr);
        },
        ipc::text("contents"));
}

ipc::CommandRow project_cache_clear_row() {
    return ipc::blocking_command("project_cache_clear", "null", []() -> Result<ipc::Json> {
        auto cleared = clear_project_cache(paths::Environment::process());
        if (!cleared)
            return std::move(cleared).take_error();
        return ipc::Json(nullptr);
    });
}

} // namespace pendra::project_cache
