/*
 * Builds the IPC command rows for the pane helpers. Each row names a command, declares its
 * arguments and runs a lambda that calls a pane_files function, turning its Result<std::string>
 * into a JSON string answer or passing its error on. The save_pasted_image row has its run
 * wrapped: a raw bytes payload is split here into extension and image bytes, and any other payload
 * goes to the argument-reading runner that blocking_command built. TMPDIR, HOME and USERPROFILE
 * are read each time a command runs, not when the rows are built.
 */
#include "pane_files/pane_file_commands.hpp"

#include <cstdlib>
#include <memory>

#include "core/utf8.hpp"
#include "ipc/blocking_command.hpp"
#include "pane_files/pane_files.hpp"
#include "runtime/runtime.hpp"

namespace pendra::pane_files {
namespace {

using ipc::Json;

// Passes an error through unchanged and wraps a success as a JSON string, the one answer shape
// every row here uses.
Result<Json> text_answer(Result<std::string> outcome) {
    if (!outcome) return std::move(outcome).take_error();
    return Json(std::move(outcome).value());
}

// Copies the value so the answer does not point into the environment block; an unset variable
// gives nothing, while a set but empty one gives an empty string.
std::optional<std::string> environment(const char *name) {
    const char *value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// HOME when set and valid UTF-8, else USERPROFILE under the same condition.
std::optional<std::string> handoff_home() {
    for (const char *name : {"HOME", "USERPROFILE"}) {
        auto value = environment(name);
        if (value && utf8::is_valid(*value)) return value;
    }
    return std::nullopt;
}

Result<std::string> save_image(std::span<const std::uint8_t> data, std::string_view extension) {
    // The size checks come before the folder is made, so bad input touches nothing.
    if (data.empty()) return make_error("Image data is empty");
    if (data.size() > kMaxPastedImageBytes) return make_error("Image is too large (max 20MB)");
    // TMPDIR is read on every save; pastes_folder decides what an unset or relative value means.
    auto folder = pastes_folder(environment("TMPDIR"));
    if (!folder) return std::move(folder).take_error();
    return save_pasted_image(data, extension, *folder);
}

} // namespace

Result<std::pair<std::string, std::span<const std::uint8_t>>> split_image_body(std::span<const std::uint8_t> body) {
    // Scans at most the first 17 bytes (i from 0 to 16) for the first NUL. For a body "jpeg", NUL,
    // then two image bytes, it stops at i = 4, giving extension "jpeg" and the two bytes after the
    // NUL; later NULs belong to the image. A NUL at i = 0 gives an empty extension, which the
    // saver turns into png.
    for (std::size_t i = 0; i < body.size() && i <= 16; ++i) {
        if (body[i] == 0) {
            std::string extension(reinterpret_cast<const char *>(body.data()), i);
            return std::make_pair(std::move(extension), body.subspan(i + 1));
        }
    }
    return make_error("invalid args `data` for command `save_pasted_image`: a bytes body starts with the "
                      "extension and a NUL byte");
}

ipc::CommandRow read_image_preview_row() {
    return ipc::blocking_command(
        "read_image_preview", "text",
        [](std::string path) { return text_answer(read_image_preview(path)); }, ipc::plain_text("path"));
}

ipc::CommandRow save_pasted_image_row() {
    ipc::CommandRow row = ipc::blocking_command(
        "save_pasted_image", "text",
        [](ipc::Bytes data, std::string extension) { return text_answer(save_image(data, extension)); },
        ipc::bytes("data"), ipc::text("extension"));
    // The runner built above reads {data, extension} arguments; it is kept and used for every
    // payload that is not raw bytes.
    auto listed = std::move(row.run);
    row.run = [listed = std::move(listed)](ipc::Invocation &invocation) {
        const auto *body = std::get_if<ipc::Bytes>(&invocation.payload());
        if (body == nullptr) return listed(invocation);
        // The invocation is moved into shared ownership so it outlives this call, and the queued
        // task alone answers it, with resolve or reject, once the save ends.
        auto owned = std::make_shared<ipc::Invocation>(std::move(invocation));
        runtime::Runtime::shared().spawn_blocking([owned] {
            const auto &bytes = std::get<ipc::Bytes>(owned->payload());
            auto parts = split_image_body(bytes);
            // A body with no separator is refused before save_image runs, so no folder is made for
            // it.
            if (!parts) return owned->reject(parts.error());
            auto saved = save_image(parts->second, parts->first);
            if (saved) owned->resolve(Json(std::move(saved).value()));
            else owned->reject(saved.error());
        });
    };
    return row;
}

ipc::CommandRow read_file_text_row() {
    return ipc::blocking_command(
        "read_file_text", "text", [](std::string path) { return text_answer(read_file_text(path)); },
        ipc::plain_text("path"));
}

ipc::CommandRow save_session_handoff_row() {
    return ipc::blocking_command(
        "save_session_handoff", "text",
        [](std::string name, std::string contents) {
            return text_answer(save_session_handoff(name, contents, handoff_home()));
        },
        ipc::text("name"), ipc::text("contents"));
}

} // namespace pendra::pane_files
