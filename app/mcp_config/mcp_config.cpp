/*
 * Reads the user's MCP server file and expands environment references in single values.
 * load_mcp_config finds the path from HOME or USERPROFILE, reads the whole file, treats a missing
 * or blank file as empty, and otherwise hands the text to parse_mcp_config. Parsing runs nlohmann
 * with a callback that keeps a stack of open containers in a shared RepeatWatch, so a repeated
 * format key is caught while the document is built. Each entry of mcpServers then goes through
 * read_server.
 */
#include "mcp_config/mcp_config.hpp"

#include <cerrno>
#include <memory>
#include <set>

#include "core/excerpt.hpp"
#include "core/os_error.hpp"
#include "core/utf8.hpp"
#include "core/whole_file.hpp"
#include "ipc/json_reader.hpp"

namespace pendra::mcp_config {

namespace fs = std::filesystem;
namespace jr = ipc::json_reader;
using Json = jr::Json;

namespace {

constexpr std::string_view kReferenceStart = "${env:";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Yields the variable only when the environment has a getter, the variable is set and its value is
// valid UTF-8. Anything else counts as unset, both for the path lookup and for expansion.
std::optional<std::string> utf8_variable(const paths::Environment &env, std::string_view name) {
    if (!env.get) return std::nullopt;
    auto value = env.get(name);
    if (!value || !utf8::is_valid(*value)) return std::nullopt;
    return value;
}

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// nlohmann keeps the last of two equal keys without a word; the keys that make up the format
// must appear once, so a file that says `"enabled": false, "enabled": true` is refused rather
// than read one way here and another way by a different tool.
struct Frame {
    bool object = false;
    std::set<std::string> keys;
    std::string last_key;
};

// Shared by the parser callback and parse_mcp_config. frames is the stack of open containers, and
// repeated keeps the message for the first repeated format key only.
struct RepeatWatch {
    std::vector<Frame> frames;
    std::optional<std::string> repeated; // "`key` in <where>"
};

const std::set<std::string, std::less<>> kServerKeys = {"command", "args",    "env",
                                                        "cwd",     "enabled", "autoTools"};

// Returns true for every event, so nothing is dropped from the parsed document; it only watches
// keys. At depth 1, only mcpServers is watched. At depth 3 under mcpServers, with both inner
// frames objects, the six server keys are watched. Example: in {"mcpServers": {"a": {"command":
// "x", "command": "y"}}} the second insert of command fails, and repeated names mcpServers.a.
Json::parser_callback_t repeat_watch(const std::shared_ptr<RepeatWatch> &watch) {
    return [watch](int, Json::parse_event_t event, Json &parsed) {
        auto &frames = watch->frames;
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            frames.push_back(Frame{event == Json::parse_event_t::object_start, {}, {}});
            break;
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            if (!frames.empty()) frames.pop_back();
            break;
        case Json::parse_event_t::key: {
            if (frames.empty() || !parsed.is_string()) break;
            const auto &key = parsed.get_ref<const std::string &>();
            Frame &frame = frames.back();
            frame.last_key = key;
            bool format_key = false;
            std::string where;
            if (frames.size() == 1) {
                format_key = key == "mcpServers";
                where = "the top level";
            } else if (frames.size() == 3 && frames[0].last_key == "mcpServers" &&
                       frames[1].object && frames[2].object) {
                format_key = kServerKeys.contains(key);
                where = "mcpServers." + frames[1].last_key;
            }
            if (format_key && !frame.keys.insert(key).second && !watch->repeated)
                watch->repeated = "duplicate field `" + key + "` in " + excerpt(where);
            break;
        }
        default:
            break;
        }
        return true;
    };
}

Result<McpServerConfig> read_server(const Json &value) {
    if (!value.is_object()) return jr::invalid_type(value, "a map");
    McpServerConfig server;
    jr::RecordReader reader(value, true);
    reader.required("command", &jr::read_text, server.command);
    // Every key but command and cwd is read only when present. An absent key keeps the default
    // from McpServerConfig, while a present one goes through required, which refuses null.
    auto present = [&](std::string_view name) { return value.contains(std::string(name)); };
    // null is refused for every key but `cwd`: only `cwd` is written as "string or null".
    if (present("args")) {
        reader.required("args", &jr::read_text_list, server.args);
    }
    if (present("env")) {
        reader.required("env", &jr::read_text_map, server.env);
    }
    reader.optional("cwd", &jr::read_text, server.cwd);
    if (present("enabled")) {
        reader.required("enabled", &jr::read_bool, server.enabled);
    }
    if (present("autoTools")) {
        reader.required("autoTools", &jr::read_text_list, server.auto_tools);
    }
    return reader.finish(std::move(server));
}

} // namespace

Result<fs::path> mcp_config_file_path(const paths::Environment &env) {
    auto home = utf8_variable(env, "HOME");
    if (!home) home = utf8_variable(env, "USERPROFILE");
    if (!home) return make_error("Could not resolve the home directory");
    return fs::path(*home) / ".config" / "pendra" / "mcp.json";
}

Result<McpConfigFile> parse_mcp_config(std::string_view text) {
    // nlohmann skips a byte-order mark on its own; the file is strict JSON, which has none.
    if (text.starts_with(kByteOrderMark))
        return make_error("expected value, found a byte-order mark at line 1 column 1");
    // The watch is shared with the callback so its findings outlive the parse call. A syntax error
    // wins over a repeated key, since the catch returns first.
    auto watch = std::make_shared<RepeatWatch>();
    Json document;
    try {
        document = Json::parse(text.begin(), text.end(), repeat_watch(watch));
    } catch (const Json::exception &error) {
        return make_error(error.what());
    }
    if (watch->repeated) return make_error(*watch->repeated);
    if (!document.is_object()) return jr::invalid_type(document, "a map");

    McpConfigFile config;
    auto servers = document.find("mcpServers");
    // A file without mcpServers is not an error; it simply holds no servers.
    if (servers == document.end()) return config;
    if (!servers->is_object())
        return make_error("mcpServers: " + jr::invalid_type(*servers, "a map").message);
    // The first server that fails ends the whole parse, with its error prefixed by
    // mcpServers.<name>. No partial config is returned.
    for (const auto &[name, entry] : servers->items()) {
        auto server = read_server(entry);
        if (!server)
            return make_error("mcpServers." + excerpt(name) + ": " + server.error());
        config.servers.insert_or_assign(name, std::move(server).value());
    }
    return config;
}

Result<McpConfigFile> load_mcp_config(const paths::Environment &env) {
    auto path = mcp_config_file_path(env);
    if (!path) return std::move(path).take_error();
    FileRead read = read_whole_file(*path);
    // A missing file yields an empty config; any other read error names the path.
    if (read.error == ENOENT) return McpConfigFile{};
    if (read.error != 0)
        return make_error("Could not read " + path->string() + ": " + os_error_text(read.error));
    // UTF-8 is checked before blankness and parsing, so invalid bytes anywhere give a read error
    // rather than an Invalid mcp.json one.
    if (!utf8::is_valid(read.bytes))
        return make_error("Could not read " + path->string() +
                          ": stream did not contain valid UTF-8");
    if (is_blank(read.bytes)) return McpConfigFile{};
    auto config = parse_mcp_config(read.bytes);
    if (!config) return make_error("Invalid mcp.json: " + config.error());
    return config;
}

// Scans left to right from at, copying the text between references. Example: "${env:B}-${env:WORK"
// with B=b. The first reference closes at index 7, b is appended and at becomes 8. The next
// reference starts at 9 but has no closing brace, so "-" and then "${env:WORK" are copied
// unchanged, giving b-${env:WORK.
std::string expand_env_refs(std::string_view text, const paths::Environment &env) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (;;) {
        std::size_t start = text.find(kReferenceStart, at);
        if (start == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, start - at));
        std::size_t name_start = start + kReferenceStart.size();
        std::size_t close = text.find('}', name_start);
        if (close == std::string_view::npos) {
            out.append(text.substr(start));
            break;
        }
        // An unset or non-UTF-8 variable appends nothing. The value is never searched, because at
        // moves past the reference in the input text.
        if (auto value = utf8_variable(env, text.substr(name_start, close - name_start)))
            out.append(*value);
        at = close + 1;
    }
    return out;
}

} // namespace pendra::mcp_config
