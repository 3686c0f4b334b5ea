#include "mcp_bridge/mcp_endpoint.hpp"

#include <csignal>
#include <mutex>

#include "config/context.hpp"
#include "core/random_token.hpp"
#include "mcp_bridge/mcp_bridge.hpp"
#include "pendra-mcp/endpoint.hpp"
#include "pendra-mcp/relay.hpp"
#include "state/state.hpp"

namespace pendra::mcp_bridge {
namespace {

// The token this run published, for the exit handler; empty when nothing was published.
std::mutex published_mutex;
std::string published_token;

} // namespace

void start_mcp_endpoint(platform::Shell &shell, const paths::Environment &env) {
    auto bridge = shell.states().shared<state::McpBridge>();
    if (!bridge)
        bridge = std::make_shared<state::McpBridge>();
    auto server = std::make_shared<mcp_server::ServerState>();
    server->version = std::string(config::product_version());
    // The shell lives until the process ends, as the listener thread does.
    platform::Shell *app = &shell;
    server->ask = [app, bridge](const nlohmann::json &question, std::chrono::milliseconds limit) {
        auto emit = [app](const nlohmann::ordered_json &payload) {
            app->emit(platform::kAllWindows, kAskEvent, payload);
            return true;
        };
        return ask_ui(emit, *bridge, question, limit);
    };
    auto token = random_hex_token(32);
    if (mcp_server::start_mcp_endpoint(paths::mcp_data_dir(env), token, server)) {
        std::lock_guard lock(published_mutex);
        published_token = token;
    }
}

void remove_own_endpoint_file(const paths::Environment &env) {
    std::string token;
    {
        std::lock_guard lock(published_mutex);
        token = published_token;
    }
    auto folder = paths::mcp_data_dir(env);
    if (!token.empty() && folder)
        mcp_server::remove_endpoint_file_if_ours(*folder, token);
}

int run_mcp_relay(const paths::Environment &env) {
    // A reader that went away is a normal end of the relay, reported by the failed write.
    std::signal(SIGPIPE, SIG_IGN);
    return mcp_server::run_mcp_stdio(paths::mcp_data_dir(env));
}

} // namespace pendra::mcp_bridge
