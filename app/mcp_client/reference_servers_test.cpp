// The client against the published reference MCP servers, started from mcp.json entries. The
// end-to-end folder's set-up (npm ci) installs them; the end-to-end tests start them as a user
// writes them (npx -y <package>).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "mcp_client/mcp_client_commands.hpp"
#include "mcp_client/mcp_connection.hpp"
#include "mcp_client/test_home.hpp"

namespace pendra::mcp_client {
namespace {

using testing::TestHome;
namespace fs = std::filesystem;

const fs::path kPackages =
    fs::path(PENDRA_SOURCE_DIR) / "e2e" / "node_modules" / "@modelcontextprotocol";

// Processes of the group that are not zombies, from /proc/<pid>/stat ("pid (name) state ppid
// pgrp ...").
int running_in_group(pid_t group) {
    int running = 0;
    for (const auto &entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat))
            continue;
        auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        long parent = 0, process_group = 0;
        fields >> state >> parent >> process_group;
        if (process_group == group && state != 'Z')
            ++running;
    }
    return running;
}

class ReferenceServers : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(kPackages / "server-memory" / "dist" / "index.js") ||
            !fs::exists(kPackages / "server-everything" / "dist" / "index.js"))
            GTEST_SKIP()
                << "the reference servers are not installed (scripts/setup.sh installs them)";
        std::string e2e = (fs::path(PENDRA_SOURCE_DIR) / "e2e").string();
        // The installed servers' own scripts, started by node: npx finds the same script but
        // took over the 20 s that initialize may take on a machine whose every core was busy.
        // The memory server runs under a shell that waits for it, so that, as under npx, the
        // server is a child of the process pendra started.
        std::string memory = (kPackages / "server-memory" / "dist" / "index.js").string();
        std::string everything = (kPackages / "server-everything" / "dist" / "index.js").string();
        Json servers = {
            {"memory",
             {{"command", "sh"},
              {"args", {"-c", "node \"$1\"; :", "sh", memory}},
              {"cwd", e2e},
              {"env", {{"MEMORY_FILE_PATH", "${env:MCP_TEST_HOME}/memory.jsonl"}}}}},
            {"everything", {{"command", "node"}, {"args", {everything}}, {"cwd", e2e}}},
        };
        home_.write_config(Json{{"mcpServers", servers}}.dump(2));
    }
    TestHome home_;
    McpManager manager_;
};

TEST_F(ReferenceServers, MemoryToolsAndTheUnattendedRule) {
    auto connection = connect_server(manager_, "memory", home_.env());
    ASSERT_TRUE(connection) << connection.error();
    auto tools = list_server_tools(**connection);
    ASSERT_TRUE(tools) << tools.error();
    std::vector<std::string> names;
    for (const auto &tool : *tools)
        names.push_back(tool.name);
    EXPECT_NE(std::find(names.begin(), names.end(), "read_graph"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "delete_entities"), names.end());

    auto created = call_tool(manager_, "memory", "create_entities",
                             Json::parse(R"({"entities": [{"name": "pendra", "entityType": "app",
                                 "observations": ["a terminal"]}]})"),
                             false, home_.env());
    ASSERT_TRUE(created) << created.error();

    auto refused = call_tool(manager_, "memory", "delete_entities",
                             Json{{"entityNames", {"pendra"}}}, true, home_.env());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), unattended_refusal("delete_entities", "memory"));

    auto graph = call_tool(manager_, "memory", "read_graph", std::nullopt, true, home_.env());
    ASSERT_TRUE(graph) << graph.error();
    EXPECT_EQ((*graph)["is_error"], false);
    // The refused call sent nothing: the entity is still there.
    EXPECT_NE((*graph)["text"].get<std::string>().find("a terminal"), std::string::npos)
        << (*graph)["text"];

    pid_t pid;
    {
        std::lock_guard lock((*connection)->child.mutex);
        pid = (*connection)->child.value.pid;
    }
    {
        std::lock_guard lock(manager_.connections.mutex);
        manager_.connections.value.erase("memory");
    }
    kill_server(**connection);
    EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH);
    // The shell runs the server as a child of its own; the whole group was killed. A killed process
    // takes a moment to finish exiting (longer on a busy machine), and what is left may be
    // zombies until their new parent reaps them, but soon none of it runs.
    int running = running_in_group(pid);
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         running != 0 && std::chrono::steady_clock::now() < end; running = running_in_group(pid))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(running, 0);
}

TEST_F(ReferenceServers, EverythingResources) {
    auto connection = connect_server(manager_, "everything", home_.env());
    ASSERT_TRUE(connection) << connection.error();
    {
        std::lock_guard lock((*connection)->server_info.mutex);
        ASSERT_TRUE((*connection)->server_info.value.has_value());
        EXPECT_TRUE((*connection)->server_info.value->contains("name"));
    }
    auto listed = send_request(**connection, "resources/list", Json::object(), kRequestSeconds);
    ASSERT_TRUE(listed) << listed.error();
    auto resources = read_resources_list(*listed);
    ASSERT_TRUE(resources) << resources.error();
    ASSERT_FALSE(resources->empty());
    std::string text_uri;
    for (const auto &resource : *resources)
        if (resource["mimeType"].is_string() &&
            resource["mimeType"].get<std::string>().starts_with("text/")) {
            text_uri = resource["uri"];
            break;
        }
    ASSERT_FALSE(text_uri.empty()) << resources->dump();
    auto read =
        send_request(**connection, "resources/read", Json{{"uri", text_uri}}, kRequestSeconds);
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(reduce_resource_contents(*read).empty()) << read->dump();

    auto echoed =
        call_tool(manager_, "everything", "echo", Json{{"message", "hello"}}, false, home_.env());
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_NE((*echoed)["text"].get<std::string>().find("hello"), std::string::npos);
}

} // namespace
} // namespace pendra::mcp_client
