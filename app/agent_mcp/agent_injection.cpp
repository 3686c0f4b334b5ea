/*
 * Takes the server names a caller asks for, keeps those that mcp.json holds and enables (in the
 * requested order), and renders them in the form of one agent runtime. For codex it builds `-c`
 * overrides and, for servers with usable variables, an owner-only sh script that exports them
 * before exec-ing the server. For claude-code it writes a JSON file passed with --mcp-config, and
 * for opencode a JSON file named by OPENCODE_CONFIG. Every generated file goes through
 * write_agent_config_file into the folder of mcp.json. ${env:NAME} references are rewritten into
 * each runtime's own syntax.
 */
#include "agent_mcp/agent_injection.hpp"

#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>

#include "core/atomic_file.hpp"
#include "core/os_error.hpp"
#include "core/private_folders.hpp"
#include "hosts/host_place.hpp"
#include "mcp_config/mcp_config.hpp"

namespace pendra::agent_mcp {
namespace {

using mcp_config::McpServerConfig;
// Sorted keys: the generated files list every object's keys in ascending byte order.
using SortedJson = nlohmann::json;

constexpr std::string_view kEnvRefStart = "${env:";

// The one scan both rewrites share: every complete reference is replaced by
// prefix + NAME + "}", a reference without its closing brace ends the scan unchanged.
std::string rewrite_env_refs(std::string_view text, std::string_view prefix) {
    // Example with prefix "${": "a ${env:X} b" finds the start at 2 and the name at 8 up to the
    // brace at 9, so it appends "a " and "${X}", resumes at 10 and ends with " b", giving "a ${X}
    // b". "${env:}" becomes "${}".
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (true) {
        const std::size_t start = text.find(kEnvRefStart, at);
        if (start == std::string_view::npos)
            break;
        const std::size_t name_start = start + kEnvRefStart.size();
        const std::size_t close = text.find('}', name_start);
        if (close == std::string_view::npos)
            break;
        out.append(text.substr(at, start - at));
        out.append(prefix);
        out.append(text.substr(name_start, close - name_start));
        out.push_back('}');
        at = close + 1;
    }
    // This copies whatever follows the last complete reference, including an unterminated
    // reference and everything after it.
    out.append(text.substr(at));
    return out;
}

bool holds_env_ref(std::string_view value) {
    // Any occurrence counts, even one without a closing brace, so such a value is also withheld
    // from codex.
    return value.find(kEnvRefStart) != std::string_view::npos;
}

// A name sh can export: a letter or underscore, then letters, digits and underscores.
bool portable_variable_name(std::string_view name) {
    if (name.empty())
        return false;
    // Only ASCII is accepted; a digit is allowed after the first character only, so "A1" passes
    // and "1A" does not.
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

struct TakenServer {
    std::string name;
    McpServerConfig config;
};

// dump throws, for example when a string is not valid UTF-8; the exception becomes an error result
// instead of escaping.
Result<std::string> encode(const SortedJson &document) {
    try {
        return document.dump(2);
    } catch (const std::exception &error) {
        return make_error(std::string("Could not encode the agent config: ") + error.what());
    }
}

// Items are joined with bare commas, so ["a", "b"] becomes ["a","b"] with each item escaped by
// toml_quote.
std::string toml_array(const std::vector<std::string> &items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        out += toml_quote(items[i]);
    }
    out.push_back(']');
    return out;
}

// The variables codex may be given for a server: references are left out, codex cannot read
// them; names sh cannot export are left out, the start step could not set them.
std::map<std::string, std::string> codex_variables(const McpServerConfig &server) {
    std::map<std::string, std::string> kept;
    for (const auto &[name, value] : server.env)
        if (!holds_env_ref(value) && portable_variable_name(name))
            kept.emplace(name, value);
    return kept;
}

// codex takes servers as `-c key=value` overrides on its command line, where any user of the
// machine can read them: the command and the arguments go there, the variables' values never.
// A server with variables starts through `/bin/sh -c '. "$0"' <file> <n> <command> <args…>`;
// the owner-only file sets the variables of server n and execs the command.
Result<AgentMcpInjection> codex_injection(const std::vector<TakenServer> &taken,
                                          const paths::Environment &env) {
    std::map<std::string, std::size_t> index_of;
    std::string script =
        "# The variables of the MCP servers pendra handed to codex, one case per server.\n"
        "pendra_server=$1\n"
        "shift\n"
        "case $pendra_server in\n";
    for (const TakenServer &server : taken) {
        const auto variables = codex_variables(server.config);
        // A server listed twice gets one case, and servers with nothing to export get none.
        // Indexes therefore count only the servers with variables, 0-based, in order of first
        // appearance.
        if (variables.empty() || index_of.contains(server.name))
            continue;
        const std::size_t index = index_of.size();
        index_of.emplace(server.name, index);
        script += std::to_string(index) + ")";
        for (const auto &[name, value] : variables)
            script += " export " + name + "=" + hosts::shell_quote(value) + ";";
        script += " ;;\n";
    }
    script += "esac\nunset pendra_server\nexec \"$@\"\n";

    std::optional<std::string> env_file;
    // The script is written only when at least one case exists. Only then can a lookup in index_of
    // succeed, so *env_file below is read only when the file was written.
    if (!index_of.empty()) {
        auto written = write_agent_config_file(kCodexEnvName, script, env);
        if (!written)
            return std::move(written).take_error();
        env_file = std::move(written).value();
    }

    AgentMcpInjection injection;
    for (const TakenServer &server : taken) {
        const std::string key = "mcp_servers." + toml_key(server.name);
        std::string command = server.config.command;
        std::vector<std::string> args = server.config.args;
        if (auto found = index_of.find(server.name); found != index_of.end()) {
            args.insert(args.begin(),
                        {"-c", ". \"$0\"", *env_file, std::to_string(found->second), command});
            command = "/bin/sh";
        }
        // The command is always overridden; args are added only when present, and an empty array
        // is never emitted.
        injection.args.insert(injection.args.end(),
                              {"-c", key + ".command=" + toml_quote(command)});
        if (!args.empty())
            injection.args.insert(injection.args.end(), {"-c", key + ".args=" + toml_array(args)});
    }
    return injection;
}

Result<AgentMcpInjection> claude_injection(const std::vector<TakenServer> &taken,
                                           const paths::Environment &env) {
    SortedJson servers = SortedJson::object();
    for (const TakenServer &server : taken) {
        // The command is copied as written, while the arguments and variable values have
        // ${env:NAME} turned into ${NAME}. "env" and "cwd" appear only when the server has them.
        SortedJson entry = SortedJson::object();
        entry["command"] = server.config.command;
        SortedJson args = SortedJson::array();
        for (const std::string &arg : server.config.args)
            args.push_back(to_plain_env_refs(arg));
        entry["args"] = std::move(args);
        if (!server.config.env.empty()) {
            SortedJson variables = SortedJson::object();
            for (const auto &[name, value] : server.config.env)
                variables[name] = to_plain_env_refs(value);
            entry["env"] = std::move(variables);
        }
        if (server.config.cwd)
            entry["cwd"] = *server.config.cwd;
        // A name requested twice assigns the same entry twice, so the file lists it once.
        servers[server.name] = std::move(entry);
    }
    auto text = encode(SortedJson{{"mcpServers", std::move(servers)}});
    if (!text)
        return std::move(text).take_error();
    auto path = write_agent_config_file(kClaudeConfigName, *text, env);
    if (!path)
        return std::move(path).take_error();
    // The caller appends --mcp-config and the path; no variables are added.
    return AgentMcpInjection{{"--mcp-config", *path}, {}, *path};
}

Result<AgentMcpInjection> opencode_injection(const std::vector<TakenServer> &taken,
                                             const paths::Environment &env) {
    SortedJson servers = SortedJson::object();
    for (const TakenServer &server : taken) {
        // opencode takes the command and its arguments as one array; only the environment values
        // get opencode's {env:NAME} form.
        SortedJson command = SortedJson::array({server.config.command});
        for (const std::string &arg : server.config.args)
            command.push_back(arg);
        SortedJson entry = {{"type", "local"}, {"command", std::move(command)}, {"enabled", true}};
        if (!server.config.env.empty()) {
            SortedJson variables = SortedJson::object();
            for (const auto &[name, value] : server.config.env)
                variables[name] = to_opencode_env_refs(value);
            entry["environment"] = std::move(variables);
        }
        servers[server.name] = std::move(entry);
    }
    auto text = encode(SortedJson{{"$schema", kOpencodeSchema}, {"mcp", std::move(servers)}});
    if (!text)
        return std::move(text).take_error();
    auto path = write_agent_config_file(kOpencodeConfigName, *text, env);
    if (!path)
        return std::move(path).take_error();
    // This runtime gets the file through the OPENCODE_CONFIG variable, not through arguments.
    return AgentMcpInjection{{}, {{"OPENCODE_CONFIG", *path}}, *path};
}

} // namespace

std::string to_plain_env_refs(std::string_view text) {
    return rewrite_env_refs(text, "${");
}

std::string to_opencode_env_refs(std::string_view text) {
    return rewrite_env_refs(text, "{env:");
}

std::string toml_quote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // char may be signed, so the range checks use the unsigned byte value.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(byte));
                out += escaped;
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
    return out;
}

std::string toml_key(std::string_view name) {
    // An empty name or one with any other character, such as "my.server", is quoted, so a dot in
    // it is not read as a separator in the key path.
    const bool bare =
        !name.empty() && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                "abcdefghijklmnopqrstuvwxyz"
                                                "0123456789_-") == std::string_view::npos;
    return bare ? std::string(name) : toml_quote(name);
}

Result<std::string> write_agent_config_file(std::string_view file_name, std::string_view bytes,
                                            const paths::Environment &env) {
    // The generated files share the folder of mcp.json, so its path must resolve first; a path
    // without a parent has no folder to write into.
    auto config_path = mcp_config::mcp_config_file_path(env);
    if (!config_path)
        return std::move(config_path).take_error();
    const std::filesystem::path folder = config_path->parent_path();
    if (folder.empty())
        return make_error("Could not resolve the pendra config directory");
    // make_private_folders reports failure as a non-zero error number, which os_error_text turns
    // into text.
    if (const int error = make_private_folders(folder); error != 0)
        return make_error("Could not create " + folder.string() + ": " + os_error_text(error));
    const std::filesystem::path target = folder / std::string(file_name);
    // The target is replaced whole, so a reader sees either the old file or the new one.
    if (auto written = write_file_atomically(target, bytes); !written)
        return make_error("Could not write " + target.string() + ": " + written.error());
    return target.string();
}

Result<AgentMcpInjection> mcp_agent_injection(const std::vector<std::string> &servers,
                                              std::string_view runtime,
                                              const paths::Environment &env) {
    // A config that cannot be loaded fails the call before the runtime is checked.
    auto config = mcp_config::load_mcp_config(env);
    if (!config)
        return std::move(config).take_error();
    std::vector<TakenServer> taken;
    // Unknown and disabled names are skipped without an error; only an empty result fails.
    for (const std::string &name : servers) {
        const auto found = config->servers.find(name);
        if (found != config->servers.end() && found->second.enabled)
            taken.push_back({name, found->second});
    }
    if (taken.empty())
        return make_error("None of the requested MCP servers are configured and enabled.");
    if (runtime == "codex")
        return codex_injection(taken, env);
    if (runtime == "claude-code")
        return claude_injection(taken, env);
    if (runtime == "opencode")
        return opencode_injection(taken, env);
    return make_error("pendra does not know how to give " + std::string(runtime) +
                      " its MCP servers.");
}

} // namespace pendra::agent_mcp
