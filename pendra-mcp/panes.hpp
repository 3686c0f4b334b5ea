// What the tools know of the panes: they live in the interface, so every answer is a question
// asked through the server's `ask` function (the application sends it to its windows and
// waits for the answer by id).
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace pendra::mcp_server {

using Json = nlohmann::json;

// Asks the interface one question (an object with `kind` and its fields) and waits at most
// `limit` for the answer value; an error text otherwise.
using AskFunction =
    std::function<Result<Json>(const Json &question, std::chrono::milliseconds limit)>;

// How long a question about panes or a screen may take: the interface answers these from
// memory, so a longer wait only means that no window is listening.
inline constexpr std::chrono::milliseconds kAnswerLimit{5000};
// How long the person has to answer a consent dialog before the read is refused.
inline constexpr std::chrono::milliseconds kConsentLimit{120000};

struct PaneInfo {
    std::string id;
    std::string title;
    std::string kind;
    bool focused = false;
};

// One element of a "panes" answer, or nothing when it has no text `id`.
std::optional<PaneInfo> parse_pane_entry(const Json &element);

Result<std::vector<PaneInfo>> list_panes(const AskFunction &ask);
Result<std::string> read_pane_screen(const AskFunction &ask, const std::string &pane_id);

// Asks the person, in pendra's own window, whether `client` may read the pane. True for
// Allow, false for Deny; an error text when nobody answered.
Result<bool> ask_pane_consent(const AskFunction &ask, const std::string &pane_id,
                              const std::string &client);

} // namespace pendra::mcp_server
