/*
 * Provides the commands the interface uses to manage the MCP servers listed in the user's
 * configuration file. Through the McpManager state, they list servers with their live status,
 * create a starter configuration, connect, list tools and resources, read a resource, call a tool
 * and disconnect. Each command that needs a server gets its connection from connect_server, sends
 * one request and reduces the protocol's JSON answer to the shape the page expects: text, rows or
 * a flag. Unattended tool calls pass a gate first: a tool is allowed only when it is named in the
 * server's autoTools or its annotations say it is read-only and not destructive.
 */
#include "mcp_client/mcp_client_commands.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os_error.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/json_reader.hpp"
#include "pendra-mcp/line_reader.hpp"

namespace pendra::mcp_client {

namespace fs = std::filesystem;
namespace jr = ipc::json_reader;
using Manager = std::reference_wrapper<McpManager>;

// Written only when no configuration file exists yet. Its single entry is disabled, so a fresh
// file starts nothing.
const std::string_view kStarterConfig = R"({
  "mcpServers": {
    "example-remove-me": {
      "args": [
        "-y",
        "@modelcontextprotocol/server-everything"
      ],
      "command": "npx",
      "enabled": false
    }
  }
})";

namespace {

ipc::arg::State<McpManager> manager_arg() {
    return ipc::state<McpManager>("McpManager");
}

paths::Environment process_env() {
    return paths::Environment::process();
}

Json tools_json(const std::vector<ToolInfo> &tools) {
    Json list = Json::array();
    for (const auto &tool : tools)
        list.push_back(tool_info_json(tool));
    return list;
}

// Shared by `mcp_connect` and `mcp_list_tools`, which therefore behave the same way. A connection
// failure and a listing failure both come back as errors.
Result<Json> connect_and_list(McpManager &manager, const std::string &name) {
    auto connection = connect_server(manager, name, process_env());
    if (!connection)
        return std::move(connection).take_error();
    auto tools = list_server_tools(**connection);
    if (!tools)
        return std::move(tools).take_error();
    return tools_json(*tools);
}

// Only looks up a live connection and never starts a server. A server without one shows 0 tools, a
// null server_info and an empty detail.
Json server_row(McpManager &manager, const std::string &name,
                const mcp_config::McpServerConfig &config) {
    Json row = Json::object();
    row["name"] = name;
    row["command"] = config.command;
    row["enabled"] = config.enabled;
    auto connection = live_connection(manager, name);
    row["connected"] = connection != nullptr;
    std::size_t tool_count = 0;
    Json server_info;
    std::string detail;
    if (connection) {
        {
            // Each shared field is read under its own mutex and copied out, so the row is built
            // from a snapshot.
            std::lock_guard lock(connection->tools.mutex);
            tool_count = connection->tools.value.size();
        }
        {
            std::lock_guard lock(connection->server_info.mutex);
            if (connection->server_info.value)
                server_info = *connection->server_info.value;
        }
        detail = stderr_text(*connection);
    }
    row["tool_count"] = tool_count;
    row["server_info"] = std::move(server_info);
    row["detail"] = std::move(detail);
    return row;
}

} // namespace

// An autoTools entry allows the tool whatever its annotations say. Otherwise the tool must be in
// the listed tools with annotations whose read-only hint is exactly true and whose destructive
// hint is anything but true. For example, read-only true with destructive unset is allowed, while
// read-only true with destructive true is refused. An unlisted tool or one without annotations is
// refused.
bool unattended_call_allowed(const mcp_config::McpServerConfig &config,
                             const std::vector<ToolInfo> &tools, const std::string &tool) {
    for (const auto &listed : config.auto_tools)
        if (listed == tool)
            return true;
    for (const auto &known : tools) {
        if (known.name != tool)
            continue;
        if (!known.annotations)
            return false;
        return known.annotations->read_only_hint == true &&
               known.annotations->destructive_hint != true;
    }
    return false;
}

std::string unattended_refusal(const std::string &tool, const std::string &server) {
    return tool + " is not marked read-only by " + server +
           ", so pendra will not call it on its own. Add it to that server's \"autoTools\" to "
           "allow it.";
}

// A non-object result gives empty text with is_error false. isError counts only when it is the
// boolean true. Text is gathered from "text" items and from the object inside "resource" items,
// and other item types are skipped. For example,
// [{type:text,text:"a"},{type:image},{type:resource,resource:{text:"b"}}] gives "a\n\nb".
ToolCallText reduce_tool_result(const Json &result) {
    ToolCallText reduced;
    if (!result.is_object())
        return reduced;
    auto is_error = result.find("isError");
    reduced.is_error = is_error != result.end() && is_error->is_boolean() && is_error->get<bool>();
    std::vector<std::string> texts;
    auto content = result.find("content");
    if (content != result.end() && content->is_array()) {
        for (const auto &item : *content) {
            if (!item.is_object())
                continue;
            auto type = item.find("type");
            if (type == item.end() || !type->is_string())
                continue;
            const Json *holder = nullptr;
            if (*type == "text")
                holder = &item;
            else if (*type == "resource") {
                auto resource = item.find("resource");
                if (resource != item.end() && resource->is_object())
                    holder = &*resource;
            }
            if (holder == nullptr)
                continue;
            auto text = holder->find("text");
            if (text != holder->end() && text->is_string())
                texts.push_back(text->get<std::string>());
        }
    }
    if (texts.empty()) {
        // Only when no content text was found. It is dumped compactly, with invalid UTF-8 replaced
        // rather than thrown on.
        if (auto structured = result.find("structuredContent"); structured != result.end())
            texts.push_back(structured->dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            reduced.text += "\n\n";
        reduced.text += texts[i];
    }
    return reduced;
}

// Items without a string "text" are skipped, and the texts that remain are joined with a blank
// line. A malformed result gives an empty string, not an error.
std::string reduce_resource_contents(const Json &result) {
    std::string joined;
    if (!result.is_object())
        return joined;
    auto contents = result.find("contents");
    if (contents == result.end() || !contents->is_array())
        return joined;
    bool first = true;
    for (const auto &item : *contents) {
        if (!item.is_object())
            continue;
        auto text = item.find("text");
        if (text == item.end() || !text->is_string())
            continue;
        if (!first)
            joined += "\n\n";
        joined += text->get<std::string>();
        first = false;
    }
    return joined;
}

// A non-object result or one without "resources" gives an empty list. A "resources" value of the
// wrong shape is an error that names the offending field.
Result<Json> read_resources_list(const Json &result) {
    Json rows = Json::array();
    if (!result.is_object())
        return rows;
    auto resources = result.find("resources");
    if (resources == result.end())
        return rows;
    auto bad = [](const std::string &cause) {
        return make_error("Unexpected resources/list response: " + cause);
    };
    if (!resources->is_array())
        return bad("resources: " + jr::invalid_type(*resources, "a sequence").message);
    for (const auto &item : *resources) {
        if (!item.is_object())
            return bad(jr::invalid_type(item, "a map").message);
        auto uri = item.find("uri");
        if (uri == item.end())
            return bad("missing field `uri`");
        if (!uri->is_string())
            return bad("uri: " + jr::invalid_type(*uri, "a string").message);
        Json row = Json::object();
        row["uri"] = *uri;
        // Only these three optional fields are kept, each as a string or null, and any other type
        // fails the whole listing.
        for (const char *key : {"name", "description", "mimeType"}) {
            auto value = item.find(key);
            if (value == item.end() || value->is_null())
                row[key] = nullptr;
            else if (value->is_string())
                row[key] = *value;
            else
                return bad(std::string(key) + ": " + jr::invalid_type(*value, "a string").message);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<std::string> create_starter_config(const paths::Environment &env) {
    auto path = mcp_config::mcp_config_file_path(env);
    if (!path)
        return std::move(path).take_error();
    struct stat info {};
    // lstat does not follow links, so any existing entry, even a link to nothing, is left alone
    // and its path returned as success.
    if (::lstat(path->c_str(), &info) == 0)
        return path->string();
    fs::path parent = path->parent_path();
    std::error_code failed;
    fs::create_directories(parent, failed);
    if (failed)
        return make_error("Could not create " + parent.string() + ": " +
                          os_error_text(failed.value()));
    // Created new, so a file that appears meanwhile is never overwritten.
    int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Another writer created the file between the lstat and the open; theirs is kept and
        // counts as success.
        if (errno == EEXIST)
            return path->string();
        return make_error("Could not write " + path->string() + ": " + os_error_text(errno));
    }
    // A nonzero value is the errno of the failed write, reported with the path.
    int written = mcp_server::write_all_errno(fd, kStarterConfig);
    ::close(fd);
    if (written != 0)
        return make_error("Could not write " + path->string() + ": " + os_error_text(written));
    return path->string();
}

ipc::CommandRow mcp_list_servers_row() {
    return ipc::blocking_command(
        "mcp_list_servers", "list of record McpServerRow",
        [](Manager manager) -> Result<Json> {
            // The configuration is read again on each call, so edits to the file show up without a
            // restart.
            auto config = mcp_config::load_mcp_config(process_env());
            if (!config)
                return std::move(config).take_error();
            Json rows = Json::array();
            for (const auto &[name, server] : config->servers)
                rows.push_back(server_row(manager.get(), name, server));
            return rows;
        },
        manager_arg());
}

ipc::CommandRow mcp_config_path_row() {
    return ipc::blocking_command("mcp_config_path", "text", []() -> Result<Json> {
        auto path = mcp_config::mcp_config_file_path(process_env());
        if (!path)
            return std::move(path).take_error();
        return Json(path->string());
    });
}

ipc::CommandRow mcp_config_create_row() {
    return ipc::blocking_command("mcp_config_create", "text", []() -> Result<Json> {
        auto path = create_starter_config(process_env());
        if (!path)
            return std::move(path).take_error();
        return Json(*path);
    });
}

ipc::CommandRow mcp_connect_row() {
    return ipc::blocking_command(
        "mcp_connect", "list of record ToolInfo",
        [](std::string name, Manager manager) { return connect_and_list(manager.get(), name); },
        ipc::text("name"), manager_arg());
}

ipc::CommandRow mcp_list_tools_row() {
    return ipc::blocking_command(
        "mcp_list_tools", "list of record ToolInfo",
        [](std::string name, Manager manager) { return connect_and_list(manager.get(), name); },
        ipc::text("name"), manager_arg());
}

ipc::CommandRow mcp_disconnect_row() {
    return ipc::blocking_command(
        "mcp_disconnect", "null",
        [](std::string name, Manager manager) -> Result<Json> {
            // The connection is taken out of the map under the lock and killed after the lock is
            // released. An unknown name still returns null.
            std::shared_ptr<McpConnection> removed;
            {
                auto &connections = manager.get().connections;
                std::lock_guard lock(connections.mutex);
                auto it = connections.value.find(name);
                if (it != connections.value.end()) {
                    removed = std::move(it->second);
                    connections.value.erase(it);
                }
            }
            // At once, even while other commands still hold the connection: theirs then fail.
            if (removed)
                kill_server(*removed);
            return Json(nullptr);
        },
        ipc::text("name"), manager_arg());
}

ipc::CommandRow mcp_list_resources_row() {
    return ipc::blocking_command(
        "mcp_list_resources", "list of record ResourceInfo",
        [](std::string name, Manager manager) -> Result<Json> {
            // Goes through connect_server, as the tool commands do, and then sends a single
            // resources/list request.
            auto connection = connect_server(manager.get(), name, process_env());
            if (!connection)
                return std::move(connection).take_error();
            auto result =
                send_request(**connection, "resources/list", Json::object(), kRequestSeconds);
            if (!result)
                return std::move(result).take_error();
            return read_resources_list(*result);
        },
        ipc::text("name"), manager_arg());
}

ipc::CommandRow mcp_read_resource_row() {
    return ipc::blocking_command(
        "mcp_read_resource", "text",
        [](std::string name, std::string uri, Manager manager) -> Result<Json> {
            auto connection = connect_server(manager.get(), name, process_env());
            if (!connection)
                return std::move(connection).take_error();
            // The uri is passed through unchanged, and the answer is reduced to joined text.
            auto result =
                send_request(**connection, "resources/read", Json{{"uri", uri}}, kRequestSeconds);
            if (!result)
                return std::move(result).take_error();
            return Json(reduce_resource_contents(*result));
        },
        ipc::text("name"), ipc::text("uri"), manager_arg());
}

Result<Json> call_tool(McpManager &manager, const std::string &name, const std::string &tool,
                       std::optional<Json> arguments, bool unattended,
                       const paths::Environment &env) {
    auto connection = connect_server(manager, name, env);
    if (!connection)
        return std::move(connection).take_error();
    if (unattended) {
        // For unattended calls the server's configuration is looked up again, and the tools are
        // copied under the connection's lock before the check.
        auto config = find_server_config(env, name);
        if (!config)
            return std::move(config).take_error();
        std::vector<ToolInfo> tools;
        {
            std::lock_guard lock((*connection)->tools.mutex);
            tools = (*connection)->tools.value;
        }
        if (!unattended_call_allowed(*config, tools, tool))
            return make_error(unattended_refusal(tool, name));
    }
    // Absent or null arguments are sent as an empty object.
    Json params = {{"name", tool},
                   {"arguments", arguments && !arguments->is_null() ? *arguments : Json::object()}};
    auto result = send_request(**connection, "tools/call", params, kRequestSeconds);
    if (!result)
        return std::move(result).take_error();
    ToolCallText reduced = reduce_tool_result(*result);
    Json answer = Json::object();
    answer["text"] = std::move(reduced.text);
    answer["is_error"] = reduced.is_error;
    return answer;
}

ipc::CommandRow mcp_call_tool_row() {
    return ipc::blocking_command(
        "mcp_call_tool", "record ToolCallResult",
        [](std::string name, std::string tool, std::optional<Json> arguments,
           std::optional<bool> unattended, Manager manager) {
            // A missing `unattended` flag counts as false, so the call is not gated by the
            // read-only check.
            return call_tool(manager.get(), name, tool, std::move(arguments),
                             unattended.value_or(false), process_env());
        },
        ipc::text("name"), ipc::text("tool"), ipc::opt_any("arguments"),
        ipc::opt_boolean("unattended"), manager_arg());
}

} // namespace pendra::mcp_client
