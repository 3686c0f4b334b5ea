/*
 * Sets up a temporary environment for agent tests that launch real processes. The constructor
 * makes a private temp folder, writes the standin shell script and links claude, codex and aider
 * to it. It points HOME and TMUX_TMPDIR into the folder and writes a .profile whose PATH lists the
 * login-path folders first. The destructor kills that folder's tmux server, restores the three
 * variables and deletes the folder. The record helpers parse the NUL-separated files the script
 * writes, and the wait helpers poll the events gathered by the headless shell until kGenerousWait
 * runs out.
 */
#include "agent/agent_test_support.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/app_data_folder.hpp"

namespace pendra::agents::testing {

const char *const kStandInScript = R"SH(#!/bin/sh
rec="${STANDIN_RECORD:-}"
if [ -n "$rec" ]; then
    printf '%s\0' "${0##*/}" "$@" > "$rec/argv"
    cat /proc/$$/environ > "$rec/env"
    pwd > "$rec/cwd"
    echo started >> "$rec/starts"
fi
[ -n "${STANDIN_IGNORE_HUP:-}" ] && trap '' HUP
case "${STANDIN_MODE:-}" in
echo) IFS= read -r line; printf 'got:%s\n' "$line" ;;
utf8) i=0; while [ $i -lt 3000 ]; do printf '\303\251\342\202\254\360\237\230\200'; i=$((i+1)); done ;;
sleep) echo ready; while :; do sleep 1; done ;;
*) echo "stand-in ${0##*/} ran" ;;
esac
exit "${STANDIN_EXIT:-0}"
)SH";

namespace {

void write_text(const fs::path &file, const std::string &text) {
    // Replaces the file's whole contents; any write failure stays in the temporary stream and is
    // not reported.
    std::ofstream(file, std::ios::binary) << text;
}

} // namespace

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Splits at each NUL and drops bytes after the last one: "a\0b\0c" gives {"a", "b"}, and an empty
// record gives no words.
std::vector<std::string> words_of(const std::string &bytes) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\0', at);
        if (end == std::string::npos)
            break;
        words.push_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

std::optional<std::string> variable_in(const std::string &env_record, const std::string &name) {
    for (const auto &word : words_of(env_record)) {
        // The name is matched together with "=", so looking up PATH never matches PATHX=...; the
        // first match wins, and its value may be empty.
        if (word.starts_with(name + "="))
            return word.substr(name.size() + 1);
    }
    return std::nullopt;
}

AgentWorld::AgentWorld(std::optional<fs::path> stand_in_folder) {
    std::string pattern = (fs::temp_directory_path() / "pendra-agent-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX and creates the folder in one step; canonical then resolves any
    // symlinks in the temp path, so root_ is the real location.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root_ = fs::canonical(pattern);
    bin_ = stand_in_folder.value_or(root_ / "bin");
    fs::create_directories(bin_);
    fs::create_directories(root_ / "home");
    write_text(bin_ / "standin", kStandInScript);
    fs::permissions(bin_ / "standin", fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    for (const char *name : {"claude", "codex", "aider"}) {
        std::error_code ignored;
        // An existing entry of that name is removed first, so a folder passed in that already
        // holds these links does not make create_symlink throw.
        fs::remove(bin_ / name, ignored);
        fs::create_symlink(bin_ / "standin", bin_ / name);
    }
    // The login shell that finds programs reads this HOME's .profile; tmux gets a server of
    // its own, whatever else runs on the machine.
    for (const char *name : {"HOME", "TMUX_TMPDIR", "TMUX"}) {
        // Only variables that were set are saved; the destructor unsets the others, so the process
        // ends with the environment it started with.
        if (const char *value = std::getenv(name))
            saved_environment_[name] = value;
    }
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("TMUX_TMPDIR", root_.c_str(), 1);
    ::unsetenv("TMUX");
    login_path_.push_back(bin_);
    write_profile();
    set_app_data_folder(root_ / "data");
}

AgentWorld::~AgentWorld() {
    // Uses the same TMUX_TMPDIR so that only this world's tmux server is killed; stderr is
    // discarded because the server may never have started.
    std::system(("TMUX_TMPDIR='" + root_.string() + "' tmux kill-server 2>/dev/null").c_str());
    for (const char *name : {"HOME", "TMUX_TMPDIR", "TMUX"}) {
        auto saved = saved_environment_.find(name);
        if (saved != saved_environment_.end())
            ::setenv(name, saved->second.c_str(), 1);
        else
            ::unsetenv(name);
    }
    std::error_code ignored;
    // Errors are ignored so that cleanup cannot throw from the destructor.
    fs::remove_all(root_, ignored);
}

void AgentWorld::add_to_login_path(const fs::path &folder) {
    login_path_.push_back(folder);
    write_profile();
}

void AgentWorld::write_profile() {
    std::string path;
    for (const auto &folder : login_path_)
        path += "'" + folder.string() + "':";
    write_text(root_ / "home" / ".profile", "PATH=" + path + "\"$PATH\"; export PATH\n");
}

std::string AgentWorld::output_of(const std::string &workspace_id) {
    std::string text;
    // Scans every event emitted so far and joins this workspace's output data in emission order.
    for (const auto &event : shell.emitted()) {
        if (event.event == "agent:output" && event.payload["workspaceId"] == workspace_id)
            text += event.payload["data"].get<std::string>();
    }
    return text;
}

std::vector<ipc::Json> AgentWorld::exits_of(const std::string &workspace_id) {
    std::vector<ipc::Json> exits;
    for (const auto &event : shell.emitted()) {
        if (event.event == "agent:exit" && event.payload["workspaceId"] == workspace_id)
            exits.push_back(event.payload);
    }
    return exits;
}

// Returns false if any event of the workspace follows an exit event, and also when no exit was
// sent at all.
bool AgentWorld::output_before_exit(const std::string &workspace_id) {
    bool exited = false;
    for (const auto &event : shell.emitted()) {
        if (event.payload["workspaceId"] != workspace_id)
            continue;
        if (event.event == "agent:exit")
            exited = true;
        else if (exited)
            return false;
    }
    return exited;
}

bool AgentWorld::wait_for_output(const std::string &workspace_id, const std::string &text) {
    auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
    // Polls every 20 ms until the deadline, rebuilding the whole output text on each pass.
    while (std::chrono::steady_clock::now() < deadline) {
        if (output_of(workspace_id).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::optional<ipc::Json> AgentWorld::wait_for_exit(const std::string &workspace_id) {
    auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
    while (std::chrono::steady_clock::now() < deadline) {
        auto exits = exits_of(workspace_id);
        // An exit event alone is not enough: the agent's entry must also be gone from
        // state.agents, checked under its mutex, before the last exit payload is returned.
        if (!exits.empty()) {
            std::lock_guard guard(state.agents->mutex);
            if (!state.agents->value.contains(workspace_id))
                return exits.back();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

} // namespace pendra::agents::testing
