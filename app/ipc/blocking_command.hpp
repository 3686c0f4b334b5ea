// A command row whose body blocks (child processes such as git, gh and ssh, the network, long
// walks of the file system). Its arguments are read on the worker that the dispatcher gave the
// command; the body itself then runs on the run time's blocking pool and answers from there, so
// a slow git, an unreachable host or a deep folder never holds one of the few command workers.
#pragma once

#include <memory>
#include <utility>

#include "ipc/command_table.hpp"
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

} // namespace pendra::ipc
