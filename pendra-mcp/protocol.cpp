/*
 * Handles JSON-RPC requests one line at a time and turns each reply into a single JSON line.
 * handle_line rejects text that does not parse and requests without a text method, then drops
 * notifications (requests without an id). Next it reads the protocol's _meta block from params to
 * record the client's name on the connection and to refuse an unsupported protocol version. Only
 * after that does it dispatch on the method. serve_mcp_connection feeds handle_line from a
 * LineReader and ends the connection without a reply on any read problem or invalid UTF-8.
 */
#include "protocol.hpp"

#include "core/utf8.hpp"
#include "line_reader.hpp"
#include "sanitize.hpp"
#include "tools.hpp"

namespace pendra::mcp_server {
namespace {

// Keys inside _meta carry this prefix, so read_meta looks up prefix plus "protocolVersion".
constexpr std::string_view kMetaPrefix = "io.modelcontextprotocol/";
constexpr const char *kPreferredVersion = "2026-07-28";
// This order is the order reported by supported_versions and in the data of an unsupported-version
// error.
constexpr const char *kSupported[] = {"2026-07-28", "2025-06-18"};
// What `initialize` answers when the client names no version we speak: the newest of ours
// that released clients know. Answering a dated version newer than the client's own makes
// it refuse to connect.
constexpr const char *kInitializeFallback = "2025-06-18";
// A client name longer than this is cut in the consent dialog.
constexpr std::size_t kClientNameCharacters = 80;

// Each field stays empty or false when _meta does not give it, or gives it with the wrong type.
struct RequestMeta {
    std::optional<std::string> protocol_version;
    bool can_elicit = false;
    std::optional<std::string> client_name;
};

// The first four codes are the standard JSON-RPC codes. UnsupportedVersion uses -32000 from the
// server-error range, and a value outside the enum gives -32603.
int code_of(JsonRpcErrorKind kind) {
    switch (kind) {
    case JsonRpcErrorKind::ParseError:
        return -32700;
    case JsonRpcErrorKind::InvalidRequest:
        return -32600;
    case JsonRpcErrorKind::MethodNotFound:
        return -32601;
    case JsonRpcErrorKind::InvalidParams:
        return -32602;
    case JsonRpcErrorKind::UnsupportedVersion:
        return -32000;
    }
    return -32603;
}

bool is_supported(const std::string &version) {
    for (const char *supported : kSupported) {
        if (version == supported)
            return true;
    }
    return false;
}

// title is preferred over name, and empty texts are skipped. The chosen text is cut to 80
// characters with utf8::prefix and then cleaned for display.
std::optional<std::string> client_name_of(const Json &info) {
    if (!info.is_object())
        return std::nullopt;
    for (const char *key : {"title", "name"}) {
        auto member = info.find(key);
        if (member != info.end() && member->is_string() &&
            !member->get_ref<const std::string &>().empty())
            return sanitize_pane_text(
                utf8::prefix(member->get_ref<const std::string &>(), kClientNameCharacters));
    }
    return std::nullopt;
}

// Every missing or mistyped part leaves the defaults in place, so a malformed _meta never fails a
// request.
RequestMeta read_meta(const Json &params) {
    RequestMeta meta;
    if (!params.is_object())
        return meta;
    auto found = params.find("_meta");
    if (found == params.end() || !found->is_object())
        return meta;
    const Json &values = *found;
    auto member = [&](const char *name) -> const Json * {
        auto at = values.find(std::string(kMetaPrefix) + name);
        return at == values.end() ? nullptr : &*at;
    };
    if (auto *version = member("protocolVersion"); version != nullptr && version->is_string())
        meta.protocol_version = version->get<std::string>();
    if (auto *capabilities = member("clientCapabilities");
        capabilities != nullptr && capabilities->is_object())
        meta.can_elicit = capabilities->contains("elicitation");
    // clientInfo of any type is passed on; client_name_of gives nothing for a non-object.
    if (auto *info = member("clientInfo"))
        meta.client_name = client_name_of(*info);
    return meta;
}

Json capabilities() {
    return Json{{"tools", {{"listChanged", false}}}};
}
Json server_info(const ServerState &state) {
    return Json{{"name", state.name}, {"version", state.version}};
}

// A version from _meta wins, and handle_line has already refused one we do not speak. Otherwise
// the params version is used if supported, and anything else falls back. For example, params
// naming a version we do not speak is answered with kInitializeFallback.
Json initialize_result(const ServerState &state, const RequestMeta &meta, const Json &params) {
    std::string version = kInitializeFallback;
    if (meta.protocol_version)
        version = *meta.protocol_version;
    else if (params.is_object() && params.contains("protocolVersion") &&
             params["protocolVersion"].is_string() &&
             is_supported(params["protocolVersion"].get<std::string>()))
        version = params["protocolVersion"].get<std::string>();
    return Json{{"protocolVersion", version},
                {"capabilities", capabilities()},
                {"serverInfo", server_info(state)}};
}

Json discover_result(const ServerState &state) {
    // ttlMs and cacheScope let the client cache this answer.
    return Json{{"resultType", "complete"},
                {"supportedVersions", supported_versions()},
                {"capabilities", capabilities()},
                {"_meta", {{std::string(kMetaPrefix) + "serverInfo", server_info(state)}}},
                {"ttlMs", 60000},
                {"cacheScope", "private"}};
}

Json tools_list_result() {
    auto tools = Json::array();
    for (const auto &tool : mcp_tool_list()) {
        // Titles and descriptions go through the same cleaning as pane text before they are sent.
        tools.push_back({{"name", tool.name},
                         {"title", sanitize_pane_text(tool.title)},
                         {"description", sanitize_pane_text(tool.description)},
                         {"inputSchema", tool.input_schema},
                         {"annotations", {{"readOnlyHint", tool.read_only}}}});
    }
    return Json{
        {"resultType", "complete"}, {"tools", tools}, {"ttlMs", 5000}, {"cacheScope", "private"}};
}

Json tools_call(ServerState &state, ConnectionState &connection, const Json &id, const Json &params,
                const RequestMeta &meta) {
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string())
        return error_reply(id, JsonRpcErrorKind::InvalidParams, "tools/call requires a tool name");
    Json arguments = Json::object();
    // Null or absent arguments become an empty object; any other non-object is refused.
    if (auto found = params.find("arguments"); found != params.end() && !found->is_null()) {
        if (!found->is_object())
            return error_reply(id, JsonRpcErrorKind::InvalidParams, "arguments must be an object");
        arguments = *found;
    }
    auto name = params["name"].get<std::string>();
    const ToolDef *tool = nullptr;
    for (const auto &candidate : mcp_tool_list()) {
        if (candidate.name == name)
            tool = &candidate;
    }
    if (tool == nullptr)
        return error_reply(id, JsonRpcErrorKind::InvalidParams, "unknown tool: " + name);
    // inputResponses is passed on as found, of any JSON type, or as null when absent.
    auto responses = params.find("inputResponses");
    const Json *input_responses = responses == params.end() ? nullptr : &*responses;
    // Once the tool is found, whatever call_tool returns becomes the result of a success reply.
    return success_reply(
        id, call_tool(state, connection, *tool, arguments, input_responses, meta.can_elicit));
}

std::string to_line(const Json &reply) {
    // Compact output with indent -1 keeps the reply on one line. The replace handler substitutes
    // invalid UTF-8 in strings instead of throwing.
    return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

Json supported_versions() {
    auto versions = Json::array();
    for (const char *version : kSupported)
        versions.push_back(version);
    return versions;
}

Json error_reply(const Json &id, JsonRpcErrorKind kind, const std::string &message) {
    return Json{
        {"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code_of(kind)}, {"message", message}}}};
}

Json success_reply(const Json &id, const Json &result) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
}

std::optional<std::string> handle_line(ServerState &state, ConnectionState &connection,
                                       std::string_view line, std::FILE *log) {
    Json request;
    try {
        request = Json::parse(line);
    } catch (const Json::parse_error &error) {
        // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 1, column
        // 3: <what>"; we keep <what> and say where, 1-based, in our own form.
        std::string what = error.what();
        auto colon = what.find(": ");
        if (colon != std::string::npos)
            what = what.substr(colon + 2);
        std::string message =
            what + " at line 1 column " + std::to_string(error.byte == 0 ? 1 : error.byte);
        std::fprintf(log, "pendra-mcp: %s\n", message.c_str());
        // The id is unknown when the text does not parse, so the reply carries a null id.
        return to_line(error_reply(nullptr, JsonRpcErrorKind::ParseError, message));
    }
    // Batches (arrays) and empty objects are refused with "missing method" and a null id.
    if (!request.is_object() || request.empty() || !request.contains("method") ||
        !request["method"].is_string()) {
        std::fprintf(log, "pendra-mcp: missing method\n");
        return to_line(error_reply(nullptr, JsonRpcErrorKind::InvalidRequest, "missing method"));
    }
    Json params = request.contains("params") ? request["params"] : Json::object();
    auto method = request["method"].get<std::string>();
    // Requests that pass the method check and have no id are never answered. Malformed ones
    // without an id still get the error above.
    if (!request.contains("id"))
        return std::nullopt; // a notification: never answered
    const Json &id = request["id"];
    RequestMeta meta = read_meta(params);
    // A name from _meta on any request replaces the one stored on the connection.
    if (meta.client_name)
        connection.client_name = *meta.client_name;
    // The version check comes before dispatch, so even ping is refused for an unsupported version.
    if (meta.protocol_version && !is_supported(*meta.protocol_version)) {
        Json reply = error_reply(id, JsonRpcErrorKind::UnsupportedVersion,
                                 "unsupported protocol version: " + *meta.protocol_version);
        reply["error"]["data"] = {{"supportedVersions", supported_versions()}};
        return to_line(reply);
    }
    if (method == "ping")
        return to_line(success_reply(id, Json::object()));
    if (method == "initialize") {
        // This runs after the _meta name was stored, so clientInfo in initialize params overrides
        // it.
        if (params.is_object() && params.contains("clientInfo")) {
            if (auto name = client_name_of(params["clientInfo"]))
                connection.client_name = *name;
        }
        return to_line(success_reply(id, initialize_result(state, meta, params)));
    }
    if (method == "server/discover")
        return to_line(success_reply(id, discover_result(state)));
    if (method == "tools/list")
        return to_line(success_reply(id, tools_list_result()));
    if (method == "tools/call")
        return to_line(tools_call(state, connection, id, params, meta));
    return to_line(error_reply(id, JsonRpcErrorKind::MethodNotFound, "unknown method: " + method));
}

void serve_mcp_connection(ServerState &state, LineReader &reader, int write_fd) {
    ConnectionState connection;
    for (;;) {
        // There is no deadline, so this blocks until a line, end of stream or an error.
        auto read = reader.next();
        // The end, a failed read, an over-long line: the connection ends without a word.
        if (read.status != LineStatus::line)
            return;
        // Invalid UTF-8 closes the connection rather than being answered.
        if (!utf8::is_valid(read.line))
            return;
        if (is_blank(read.line))
            continue;
        auto reply = handle_line(state, connection, read.line);
        if (!reply)
            continue;
        reply->push_back('\n');
        // When a write fails, the connection ends, since no further reply could reach the client.
        if (!write_all(write_fd, *reply))
            return;
    }
}

} // namespace pendra::mcp_server
