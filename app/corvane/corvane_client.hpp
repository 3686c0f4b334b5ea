// The client of corvane, the agent-herding server that runs beside pendra on the same machine.
// Every request is one connection: one JSON line out, lines read until the one whose id matches,
// then the connection is closed. Each read and write waits at most 1.5 seconds, so a silent or
// absent server costs the caller little and never an error the user sees.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "core/result.hpp"

namespace pendra::corvane {

using Json = nlohmann::ordered_json;

// How long one read or one write on the socket may wait.
inline constexpr std::chrono::milliseconds kSocketWait{1500};

struct CorvaneClient {
    std::filesystem::path socket_path;
    std::uint64_t counter = 0;
};

struct ResponseError {
    std::string code;
    std::string message;
};

struct Response {
    std::optional<std::string> id;
    Json result; // null when absent
    std::optional<ResponseError> error;
};

struct CorvaneAgent {
    std::string pane_id;
    std::string agent;
    std::string state;
    std::optional<std::string> message;
    std::optional<std::string> workspace;
};

// CORVANE_SOCKET_PATH, else corvane.sock under the configuration folder, below
// sessions/<CORVANE_SESSION> when a session is named. A session name holding "/" or ".." would
// point the client at a socket outside corvane's folder, so it gives no path at all.
std::optional<CorvaneClient> corvane_socket_path(const paths::Environment &env);

// One reply line; a member given twice, a non-text id or a non-text error code make it unreadable.
Result<Response> parse_response(std::string_view line);

// Sends `method` with `params` and waits for the reply that carries the request's id.
Result<Response> corvane_request(CorvaneClient &client, const std::string &method,
                                 const Json &params);

// The elements that describe an agent, in order; the others are skipped.
std::vector<CorvaneAgent> parse_agent_list(const Json &elements);

Json agent_to_json(const CorvaneAgent &agent);

// The bodies of the two commands; neither fails.
Json corvane_agents(const paths::Environment &env);
Json corvane_status(const paths::Environment &env);

} // namespace pendra::corvane
