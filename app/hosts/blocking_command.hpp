// A command row whose body waits on child processes (git, gh, ssh). Its arguments are read on
// the worker that the dispatcher gave the command; the body itself then runs on the run time's
// blocking pool and answers from there, so a slow git or an unreachable ssh host never holds
// one of the few command workers.
#pragma once

#include <memory>
#include <utility>

#include "ipc/command_table.hpp"
#include "runtime/runtime.hpp"

namespace pendra::hosts {

template <typename Body, typename... Specs>
ipc::CommandRow blocking_command(std::string_view name, std::string_view result, Body body,
                                 Specs... specs) {
    ipc::CommandRow row;
    row.name = name;
    row.kind = ipc::Kind::async;
    row.result = result;
    (row.args.push_back(specs.info()), ...);
    row.run = [body = std::move(body),
               specs = std::make_tuple(specs...)](ipc::Invocation &invocation) {
        auto slots = std::make_shared<std::tuple<std::optional<typename Specs::value_type>...>>();
        if (!ipc::detail::extract_all(invocation, *slots, specs,
                                      std::index_sequence_for<Specs...>{}))
            return;
        auto owned = std::make_shared<ipc::Invocation>(std::move(invocation));
        runtime::Runtime::shared().spawn_blocking([body, slots, owned] {
            Result<ipc::Json> outcome = std::apply(
                [&](auto &...slot) -> Result<ipc::Json> { return body(std::move(*slot)...); },
                *slots);
            if (outcome)
                owned->resolve(std::move(outcome).value());
            else
                owned->reject(outcome.error());
        });
    };
    return row;
}

} // namespace pendra::hosts
