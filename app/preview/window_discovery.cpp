/*
 * Builds the list of windows the preview may offer and marks the ones a terminal session started.
 * ps_process_table supplies a pid/ppid table. session_descendant_pids turns the session's root
 * pids into the set of their descendants. preview_window_list filters the windows and tags each
 * one whose owner pid is in that set. The table reader is passed in as a function, so the
 * descendant walk can run on any text it is given.
 */
#include "preview/window_discovery.hpp"

#include <charconv>
#include <sstream>
#include <unordered_map>

#include "core/utf8.hpp"
#include "hosts/process_run.hpp"

namespace pendra::preview {
namespace {

// An optional leading '+' is accepted and any trailing character is rejected, so "12x", "+" or an
// empty field gives nothing rather than a partial number.
std::optional<std::int32_t> parse_i32(std::string_view field) {
    if (!field.empty() && field.front() == '+')
        field.remove_prefix(1);
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc{} || end != field.data() + field.size())
        return std::nullopt;
    return value;
}

} // namespace

ProcessTableReader ps_process_table() {
    return []() -> std::optional<std::string> {
        // The '=' after each column name suppresses the header row, so every line is two numbers.
        // A failed run yields nothing.
        auto outcome = hosts::run_process({"ps", {"-axo", "pid=,ppid="}},
                                          {.time_limit = std::chrono::seconds(10)});
        if (!outcome)
            return std::nullopt;
        return std::move(outcome->out);
    };
}

PidSet session_descendant_pids(const std::vector<std::int32_t> &given,
                               const ProcessTableReader &read_table) {
    // Negative pids are dropped. With no roots left, the table is never read and the result is
    // empty.
    PidSet roots;
    for (auto pid : given)
        if (pid >= 0)
            roots.insert(pid);
    if (roots.empty())
        return {};
    auto output = read_table();
    if (!output)
        return roots;
    std::unordered_map<std::int32_t, std::int32_t> parents;
    std::istringstream lines(utf8::decode_lossy(*output));
    for (std::string line; std::getline(lines, line);) {
        // A trailing carriage return is stripped before splitting. Lines with fewer than two
        // fields, or with a non-numeric one, are skipped.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream fields(line);
        std::string first, second;
        if (!(fields >> first >> second))
            continue;
        auto pid = parse_i32(first);
        auto parent = parse_i32(second);
        if (pid && parent)
            parents[*pid] = *parent;
    }
    PidSet family = roots;
    // Each pid in the table walks up its parent chain until it meets a root. For example, with
    // roots {100} and parents 300→200 and 200→100, pid 300 is added on its third step. The visited
    // set ends a cycle.
    for (const auto &[pid, unused] : parents) {
        PidSet visited;
        std::int32_t current = pid;
        while (visited.insert(current).second) {
            if (roots.contains(current)) {
                family.insert(pid);
                break;
            }
            auto up = parents.find(current);
            // The walk also stops at a parent below 2, at a pid that is its own parent, or at a
            // pid missing from the table.
            if (up == parents.end() || up->second < 2 || up->second == current)
                break;
            current = up->second;
        }
    }
    return family;
}

ipc::json_reader::Json preview_window_list(const std::vector<platform::ScreenWindow> &windows,
                                           const PidSet &family) {
    auto list = ipc::json_reader::Json::array();
    for (const auto &window : windows) {
        // Smaller windows are tool tips, menus and icons rather than something to share.
        if (window.id == 0 || window.width < 160 || window.height < 120 || window.owner.empty())
            continue;
        ipc::json_reader::Json row = ipc::json_reader::Json::object();
        row["id"] = window.id;
        row["ownerPid"] = window.owner_pid;
        row["owner"] = window.owner;
        row["title"] = window.title;
        row["width"] = window.width;
        row["height"] = window.height;
        // Rows keep the order of `windows`, and the flag is false whenever the family is empty.
        row["launchedByPendra"] = !family.empty() && family.contains(window.owner_pid);
        list.push_back(std::move(row));
    }
    return list;
}

} // namespace pendra::preview
