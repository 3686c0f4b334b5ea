/*
 * Builds the command rows for the file tree and go-to-file by wrapping edit operations in
 * blocking_command. Each wrapper pairs a command name and answer type with payload readers such as
 * ipc::text("path"). Each handler turns the page's text into a path with path_from_text and calls
 * one edit function, passing the process environment, read afresh on each call, where that
 * function takes one. The result becomes JSON, or an error message for the page. Paths going back
 * out pass through path_to_text or the edit functions' own text.
 */
#include "files/file_commands.hpp"

#include <memory>

#include "fileops/file_listing.hpp"
#include "fileops/file_operations.hpp"
#include "ipc/blocking_command.hpp"

namespace pendra::files {
namespace {

using ipc::Json;

// A failed outcome becomes an error carrying the outcome's message. Otherwise the value is moved
// out and converted to Json.
template <typename T> Result<Json> answer(edit::Outcome<T> outcome) {
    if (!outcome)
        return make_error(outcome.error());
    return Json(std::move(outcome).value());
}

} // namespace

ipc::CommandRow list_files_row() {
    return ipc::blocking_command(
        "editor_list_files", "list of text",
        [](std::string root, std::uint64_t limit,
           std::optional<std::string> query) -> Result<Json> {
            auto env = edit::process_environment();
            // The limit is clamped to kMaxListedFiles before the cast, so an oversized u64 cannot
            // overflow size_t; a limit of 0 stays 0.
            auto limit_count =
                static_cast<std::size_t>(std::min<std::uint64_t>(limit, edit::kMaxListedFiles));
            // Global git excludes are read from the same environment as the listing. A missing
            // query is passed on as an empty string.
            return answer(edit::list_files(edit::path_from_text(root), limit_count, env,
                                           edit::git_global_excludes(env), query.value_or("")));
        },
        ipc::text("root"), ipc::u64("limit"), ipc::opt_text("query"));
}

ipc::CommandRow list_dir_row() {
    return ipc::blocking_command(
        "editor_list_dir", "record DirListing",
        [](std::string path) -> Result<Json> {
            // Any error from list_dir goes back unchanged. Entries keep list_dir's order; the test
            // expects a folder before a file.
            auto listing = edit::list_dir(edit::path_from_text(path), edit::process_environment());
            if (!listing)
                return make_error(listing.error());
            Json entries = Json::array();
            for (const auto &entry : listing->entries)
                entries.push_back({{"name", entry.name}, {"isDir", entry.is_dir}});
            Json result = Json::object();
            // dir is the listing's own folder text, which the test expects to equal the path asked
            // for.
            result["dir"] = listing->dir;
            result["entries"] = std::move(entries);
            return result;
        },
        ipc::text("path"));
}

ipc::CommandRow workspace_root_row() {
    return ipc::blocking_command(
        "editor_workspace_root", "text",
        [](std::string path) -> Result<Json> {
            // This has no failure path here: whatever workspace_root returns is answered as text.
            return Json(edit::path_to_text(
                edit::workspace_root(edit::path_from_text(path), edit::process_environment())));
        },
        ipc::text("path"));
}

ipc::CommandRow resolve_dir_row() {
    return ipc::blocking_command(
        "editor_resolve_dir", "text",
        [](std::string path) -> Result<Json> {
            // The test shows that the path of a file resolves to its containing folder.
            return Json(edit::path_to_text(
                edit::resolve_dir(edit::path_from_text(path), edit::process_environment())));
        },
        ipc::text("path"));
}

ipc::CommandRow rename_path_row() {
    return ipc::blocking_command(
        "editor_rename_path", "text",
        [](std::string path, std::string name) {
            // The new name is converted like a path. The answer is the renamed path, for example
            // folder/b.txt for the name "b.txt".
            return answer(
                edit::rename_path(edit::path_from_text(path), edit::path_from_text(name)));
        },
        ipc::text("path"), ipc::text("name"));
}

ipc::CommandRow create_entry_row() {
    return ipc::blocking_command(
        "editor_create_entry", "text",
        [](std::string parent, std::string name, bool is_dir) {
            // Trimming and refusing names are create_entry's work: the test expects " a.txt " to
            // become a.txt and "a/b" to be refused. The answer is the created path.
            return answer(edit::create_entry(edit::path_from_text(parent),
                                             edit::path_from_text(name), is_dir));
        },
        ipc::text("parent"), ipc::text("name"), ipc::boolean("isDir"));
}

ipc::CommandRow duplicate_path_row() {
    return ipc::blocking_command(
        "editor_duplicate_path", "text",
        [](std::string path) { return answer(edit::duplicate_path(edit::path_from_text(path))); },
        ipc::text("path"));
}

ipc::CommandRow delete_path_row() {
    return ipc::blocking_command(
        "editor_delete_path", "null",
        [](std::string path) { return answer(edit::delete_path(edit::path_from_text(path))); },
        ipc::text("path"));
}

} // namespace pendra::files
