// A small MCP server for the client's tests that misbehaves on request. The first argument
// picks the behaviour; with a second argument every line received is appended to that file.
//   good         answers initialize, tools/list, tools/call (echoes its arguments)
//   silent       writes to standard error and never answers anything
//   chatter      writes 30 lines (one of 10 KiB) to standard error, then behaves as good
//   string-id    answers tools/call with the id as a JSON string
//   exit-on-call exits when tools/call arrives
//   huge-line    answers tools/call with one 50 MiB line
//   method-id    before answering tools/call sends a request of its own with the same id
//   tools-error  answers tools/list with an error
//   never-call   behaves as good but never answers tools/call
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>

using Json = nlohmann::json;

namespace {

void send(const Json &message) {
    std::cout << message.dump() << "\n" << std::flush;
}

Json tools() {
    return Json::array({
        {{"name", "read"},
         {"description", "Reads"},
         {"inputSchema", {{"type", "object"}}},
         {"annotations", {{"readOnlyHint", true}}}},
        {{"name", "wipe"}, {"annotations", {{"readOnlyHint", true}, {"destructiveHint", true}}}},
        {{"name", "plain"}},
    });
}

} // namespace

int main(int argc, char **argv) {
    std::string mode = argc > 1 ? argv[1] : "good";
    std::ofstream record;
    if (argc > 2)
        record.open(argv[2], std::ios::app);
    if (mode == "silent") {
        std::cerr << "warming up, pid " << getpid() << "\nstill warming up" << std::endl;
    }
    if (mode == "chatter") {
        for (int i = 1; i <= 30; ++i) {
            if (i == 25)
                std::cerr << std::string(10240, 'x') << "\n";
            else
                std::cerr << "line " << i << "\n";
        }
        std::cerr << std::flush;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (record.is_open())
            record << line << "\n" << std::flush;
        if (mode == "silent")
            continue;
        Json message = Json::parse(line, nullptr, false);
        if (!message.is_object() || !message.contains("id"))
            continue;
        Json id = message["id"];
        std::string method = message.value("method", "");
        if (method == "initialize") {
            send({{"jsonrpc", "2.0"},
                  {"id", id},
                  {"result",
                   {{"protocolVersion", "2025-06-18"},
                    {"capabilities", Json::object()},
                    {"serverInfo", {{"name", "misbehaving"}, {"version", "1"}}}}}});
            std::cout << "log text that is no JSON\n\n"
                      << R"({"jsonrpc":"2.0","method":"notifications/message","params":{}})"
                      << "\n"
                      << std::flush;
        } else if (method == "tools/list") {
            if (mode == "tools-error")
                send({{"jsonrpc", "2.0"},
                      {"id", id},
                      {"error", {{"code", -32601}, {"message", "Method not found"}}}});
            else
                send({{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"tools", tools()}}}});
        } else if (method == "tools/call") {
            if (mode == "never-call")
                continue;
            if (mode == "exit-on-call")
                return 3;
            if (mode == "string-id")
                id = id.dump();
            if (mode == "huge-line") {
                std::cout << std::string(50u << 20, ' ') << std::flush;
                send({{"jsonrpc", "2.0"}, {"id", id}, {"result", Json::object()}});
                continue;
            }
            if (mode == "method-id")
                send({{"jsonrpc", "2.0"},
                      {"id", id},
                      {"method", "sampling/createMessage"},
                      {"params", Json::object()}});
            Json text = message["params"].value("arguments", Json::object()).dump();
            send({{"jsonrpc", "2.0"},
                  {"id", id},
                  {"result", {{"content", Json::array({{{"type", "text"}, {"text", text}}})}}}});
        } else {
            send({{"jsonrpc", "2.0"},
                  {"id", id},
                  {"error", {{"code", -32601}, {"message", "Method not found"}}}});
        }
    }
    return 0;
}
