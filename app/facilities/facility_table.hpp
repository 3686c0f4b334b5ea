// A facility of the shell as a table: command name -> handler. A handler extracts its
// arguments with the same descriptors (and error texts) as the application's commands and
// answers the invocation, at once or later from a worker.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ipc/command_table.hpp"
#include "platform/platform.hpp"

namespace pendra::facilities {

using ipc::Json;

class TableFacility : public platform::Facility {
  public:
    using Handler = std::function<void(ipc::Invocation&, const platform::ScopeLists&)>;

    TableFacility(std::string name, std::vector<std::pair<std::string, Handler>> handlers)
        : name_(std::move(name)), handlers_(std::move(handlers)) {}

    std::string_view name() const override { return name_; }
    bool handle(std::string_view command, ipc::Invocation& invocation, const platform::ScopeLists& scopes) override {
        for (auto& [name, handler] : handlers_) {
            if (name == command) {
                handler(invocation, scopes);
                return true;
            }
        }
        return false;
    }

  private:
    std::string name_;
    std::vector<std::pair<std::string, Handler>> handlers_;
};

// Extracts the arguments in order; on the first failure answers the invocation with its text
// and gives nothing.
template <typename... Specs>
std::optional<std::tuple<typename Specs::value_type...>> extract(ipc::Invocation& invocation, Specs... specs) {
    std::tuple<std::optional<typename Specs::value_type>...> slots;
    if (!ipc::detail::extract_all(invocation, slots, std::make_tuple(specs...), std::index_sequence_for<Specs...>{})) {
        return std::nullopt;
    }
    return std::apply([](auto&... slot) { return std::make_tuple(std::move(*slot)...); }, slots);
}

// Answers with a result: its value, or its error text.
inline void answer(ipc::Invocation& invocation, Result<Json> result) {
    if (result) invocation.resolve(std::move(result).value());
    else invocation.reject(result.error());
}

} // namespace pendra::facilities
