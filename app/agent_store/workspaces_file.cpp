#include "agent_store/workspaces_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <set>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/excerpt.hpp"
#include "core/os_error.hpp"
#include "core/whole_file.hpp"

namespace pendra::agent_store {
namespace fs = std::filesystem;
namespace jr = ipc::json_reader;

namespace {

// The app data folder holds the data key and the settings as well: only its owner may list it.
constexpr mode_t kFolderMode = 0700;

// nlohmann keeps the last of two equal keys; the store must not silently drop the first, so
// the parse notes the first key named twice in any object.
nlohmann::ordered_json::parser_callback_t duplicate_watch(std::optional<std::string> &named_twice) {
    auto keys = std::make_shared<std::vector<std::set<std::string>>>();
    return [keys, &named_twice](int, nlohmann::ordered_json::parse_event_t event,
                                nlohmann::ordered_json &parsed) {
        using Event = nlohmann::ordered_json::parse_event_t;
        if (event == Event::object_start)
            keys->emplace_back();
        else if (event == Event::object_end && !keys->empty())
            keys->pop_back();
        else if (event == Event::key && !keys->empty() && parsed.is_string() &&
                 !keys->back().insert(parsed.get<std::string>()).second && !named_twice)
            named_twice = parsed.get<std::string>();
        return true;
    };
}

std::string local_timestamp() {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    ::localtime_r(&now, &parts);
    char text[32];
    std::size_t length = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return std::string(text, length);
}

// Moves the file to a free name beside it; gives that name, or the reason it stayed.
Result<std::string> keep_aside(const fs::path &file) {
    std::string base = file.string() + std::string(kDamagedSuffix) + local_timestamp();
    fs::path aside = base;
    // Two damaged files within one second get numbered names rather than replacing each other.
    for (int n = 1; fs::exists(aside) || fs::is_symlink(aside); ++n)
        aside = base + "-" + std::to_string(n);
    if (::rename(file.c_str(), aside.c_str()) != 0)
        return make_error(os_error_text(errno));
    return aside.filename().string();
}

} // namespace

Result<std::string> workspaces_text(const WorkspacesFile &file) {
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["version"] = file.version;
    document["workspaces"] = nlohmann::ordered_json::array();
    for (const auto &workspace : file.workspaces)
        document["workspaces"].push_back(workspace_json(workspace));
    try {
        return document.dump(2);
    } catch (const nlohmann::ordered_json::exception &error) {
        // Only text that is not UTF-8 gets here, and the readers never let it in.
        return make_error(std::string("Serialize error: ") + error.what());
    }
}

Result<WorkspacesFile> parse_workspaces(std::string_view text) {
    std::optional<std::string> named_twice;
    nlohmann::ordered_json document;
    try {
        document = nlohmann::ordered_json::parse(text, duplicate_watch(named_twice));
    } catch (const nlohmann::ordered_json::exception &error) {
        return make_error(error.what());
    }
    if (named_twice)
        return make_error("duplicate field `" + excerpt(*named_twice) + "`");
    if (!document.is_object())
        return jr::invalid_type(document, "struct WorkspacesFile");
    WorkspacesFile file;
    jr::RecordReader fields(document, true);
    fields.optional_into("version", +jr::read_int<std::uint32_t>, file.version);
    std::optional<nlohmann::ordered_json> records;
    fields.optional("workspaces", +jr::read_any_value, records);
    auto parsed = fields.finish(0);
    if (!parsed)
        return std::move(parsed).take_error();
    if (!records)
        return file;
    if (!records->is_array())
        return make_error("workspaces: " + jr::invalid_type(*records, "a sequence").message);
    for (std::size_t i = 0; i < records->size(); ++i) {
        auto workspace = read_agent_workspace((*records)[i]);
        if (!workspace)
            return make_error("workspaces[" + std::to_string(i) + "]: " + workspace.error());
        file.workspaces.push_back(std::move(workspace).value());
    }
    return file;
}

Result<fs::path> workspaces_file_path(const paths::Environment &env) {
    auto folder = paths::app_data_dir(env);
    if (!folder)
        return make_error(
            "App data dir error: no home folder (HOME is unset and the user database has none)");
    // The parents as usual; the app data folder itself private to its owner.
    std::error_code error;
    fs::create_directories(folder->parent_path(), error);
    if (error)
        return make_error("Create app data dir error: " + os_error_text(error.value()));
    if (::mkdir(folder->c_str(), kFolderMode) != 0 && errno != EEXIST)
        return make_error("Create app data dir error: " + os_error_text(errno));
    struct stat info {};
    if (::stat(folder->c_str(), &info) != 0)
        return make_error("Create app data dir error: " + os_error_text(errno));
    if (!S_ISDIR(info.st_mode))
        return make_error("Create app data dir error: " + os_error_text(ENOTDIR));
    // A folder made before it was kept private is narrowed when it is ours.
    if (info.st_uid == ::geteuid() && (info.st_mode & 077) != 0)
        ::chmod(folder->c_str(), kFolderMode);
    return *folder / kWorkspacesFileName;
}

Result<WorkspacesFile> load_workspaces(const fs::path &file) {
    auto read = read_whole_file(file);
    if (read.error == ENOENT)
        return WorkspacesFile{};
    if (read.error != 0)
        return make_error("Read error: " + os_error_text(read.error));
    auto parsed = parse_workspaces(read.bytes);
    if (parsed)
        return parsed;
    // Left in place, the file would fail every command until the user found it by hand; moved
    // aside, the store works again and the records stay there to be recovered.
    auto kept = keep_aside(file);
    std::string where = kept ? "; the file was kept as " + *kept
                             : "; the file could not be moved aside: " + kept.error();
    return make_error("Failed to parse agents.json: " + parsed.error() + where);
}

Result<void> save_workspaces(const fs::path &file, const WorkspacesFile &workspaces) {
    auto text = workspaces_text(workspaces);
    if (!text)
        return std::move(text).take_error();
    auto written = write_file_atomically(file, *text);
    if (!written)
        return make_error("Write error: " + written.error());
    return ok();
}

} // namespace pendra::agent_store
