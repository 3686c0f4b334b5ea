// The table of named commands: one row per command, in registration order. A row carries the
// command's kind, its argument descriptors and the entry that extracts them and runs the body.
// Adding a command is adding a row.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "ipc/args.hpp"
#include "runtime/ordered_queue.hpp"

namespace pendra::ipc {

enum class Kind { sync, async };

struct CommandRow {
    std::string_view name; // static storage: rows are compared without allocating
    Kind kind = Kind::async;
    std::vector<ArgInfo> args;
    std::string_view result; // the shape of the result, for the table dump
    // Extracts the arguments in order, runs the body and answers the invocation.
    std::function<void(Invocation&)> run;
    // For an asynchronous row whose calls must not overtake one another: the dispatcher runs
    // them on this queue in the order it received them instead of on the shared workers.
    std::shared_ptr<runtime::OrderedQueue> queue;
};

class CommandTable {
  public:
    // Names are 1 to kMaxName bytes and unique; a row breaking that is a bug.
    static constexpr std::size_t kMaxName = 48;

    void add(CommandRow row);
    // Exact, case-sensitive lookup: a branch on the length, then whole-name comparisons in
    // registration order. Allocates nothing.
    const CommandRow* find(std::string_view name) const noexcept;
    const std::vector<CommandRow>& rows() const { return rows_; }
    // The table as JSON: [{name, kind, args: [{key, type, optional, fromShell}], result}].
    Json dump() const;

  private:
    std::vector<CommandRow> rows_;
    // Row indexes by name length.
    std::array<std::vector<std::size_t>, kMaxName + 1> by_length_;
};

namespace detail {

template <typename Tuple, typename... Specs, std::size_t... I>
bool extract_all(Invocation& invocation, Tuple& slots, const std::tuple<Specs...>& specs,
                 std::index_sequence<I...>) {
    // The fold stops at the first failure, so arguments are read in order and only the first
    // error is answered.
    return (... && [&] {
        auto value = std::get<I>(specs).extract(invocation);
        if (!value) {
            invocation.reject(value.error());
            return false;
        }
        std::get<I>(slots).emplace(std::move(value).value());
        return true;
    }());
}

} // namespace detail

// Builds a row whose body receives the extracted arguments in order and returns
// Result<Json>: the value answers the page, the error text rejects it.
template <typename Body, typename... Specs>
CommandRow command(std::string_view name, Kind kind, std::string_view result, Body body,
                   Specs... specs) {
    CommandRow row;
    row.name = name;
    row.kind = kind;
    row.result = result;
    (row.args.push_back(specs.info()), ...);
    row.run = [body = std::move(body), specs = std::make_tuple(specs...)](Invocation& invocation) {
        std::tuple<std::optional<typename Specs::value_type>...> slots;
        if (!detail::extract_all(invocation, slots, specs, std::index_sequence_for<Specs...>{})) {
            return;
        }
        Result<Json> outcome = std::apply(
            [&](auto&... slot) -> Result<Json> { return body(std::move(*slot)...); }, slots);
        if (outcome) invocation.resolve(std::move(outcome).value());
        else invocation.reject(outcome.error());
    };
    return row;
}

// A command whose body is not part of this build: the arguments are still extracted with
// their real rules, then the page is told so. It never answers success.
template <typename... Specs>
CommandRow unavailable(std::string_view name, Kind kind, std::string_view result, Specs... specs) {
    std::string message = std::string(name) + ": not available in this build";
    return command(
        name, kind, result,
        [message](auto&&...) -> Result<Json> { return make_error(message); }, specs...);
}

} // namespace pendra::ipc
