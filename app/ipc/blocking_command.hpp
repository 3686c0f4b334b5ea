// A command row whose body blocks (child processes such as git, gh and ssh, the network, long
// walks of the file system). Its arguments are read on the worker that the dispatcher gave the
// command; the body itself then runs on the run time's blocking pool and answers from there, so
// a slow git, an unreachable host or a deep folder never holds one of the few command workers.
#pragma once

#include <memory>
#include <utility>

#include "ipc/command_table.hpp"
#include "runtime/ordered_queue.hpp"
#include "runtime/runtime.hpp"

namespace pendra::ipc {

template <typename Body, typename... Specs>
CommandRow blocking_command(std::string_view name, std::string_view result, Body body,
                                 Specs... specs) {
    CommandRow row;
    row.name = name;
    row.kind = Kind::async;
    row.result = result;
    (row.args.push_back(specs.info()), ...);
    row.run = [body = std::move(body),
               specs = std::make_tuple(specs...)](Invocation &invocation) {
        auto slots = std::make_shared<std::tuple<std::optional<typename Specs::value_type>...>>();
        if (!detail::extract_all(invocation, *slots, specs,
                                      std::index_sequence_for<Specs...>{}))
            return;
        auto owned = std::make_shared<Invocation>(std::move(invocation));
        runtime::Runtime::shared().spawn_blocking([body, slots, owned] {
            Result<Json> outcome = std::apply(
                [&](auto &...slot) -> Result<Json> { return body(std::move(*slot)...); },
                *slots);
            if (outcome)
                owned->resolve(std::move(outcome).value());
            else
                owned->reject(outcome.error());
        });
    };
    return row;
}

// A blocking command whose calls run one at a time, in the order the pages made them, on the
// given queue (rows that share a queue share the order). Its arguments are read there too.
template <typename Body, typename... Specs>
CommandRow ordered_blocking_command(std::string_view name, std::string_view result,
                                    std::shared_ptr<runtime::OrderedQueue> queue, Body body,
                                    Specs... specs) {
    CommandRow row = command(name, Kind::async, result, std::move(body), std::move(specs)...);
    row.queue = std::move(queue);
    return row;
}

} // namespace pendra::ipc
