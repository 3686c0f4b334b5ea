/*
 * Answers the tools' questions about panes by asking the interface through an AskFunction and
 * checking the shape of each answer. Each function asks one question and passes a failed ask on as
 * its error unchanged. An answer that has the wrong shape becomes an error for the pane list and
 * the screen, but becomes a denial for consent.
 */
#include "panes.hpp"

namespace pendra::mcp_server {

std::optional<PaneInfo> parse_pane_entry(const Json &element) {
    // Non-objects, empty objects and entries without a text id yield nothing.
    if (!element.is_object() || element.empty())
        return std::nullopt;
    auto id = element.find("id");
    if (id == element.end() || !id->is_string())
        return std::nullopt;
    // A title or kind that is missing or not text falls back to a default. focused is true only
    // for a JSON boolean true.
    auto text_or = [&](const char *key, const char *fallback) {
        auto member = element.find(key);
        return member != element.end() && member->is_string() ? member->get<std::string>()
                                                              : std::string(fallback);
    };
    auto focused = element.find("focused");
    return PaneInfo{id->get<std::string>(), text_or("title", "Terminal"),
                    text_or("kind", "terminal"),
                    focused != element.end() && focused->is_boolean() && focused->get<bool>()};
}

Result<std::vector<PaneInfo>> list_panes(const AskFunction &ask) {
    auto answer = ask(Json{{"kind", "panes"}}, kAnswerLimit);
    if (!answer)
        return std::move(answer).take_error();
    const Json &value = answer.value();
    if (!value.is_object() || !value.contains("panes") || !value["panes"].is_array())
        return make_error("pendra did not describe its panes");
    std::vector<PaneInfo> panes;
    // Malformed entries are dropped without an error, so an answer in which no entry is valid
    // gives an empty list.
    for (const auto &element : value["panes"]) {
        if (auto pane = parse_pane_entry(element))
            panes.push_back(std::move(*pane));
    }
    return panes;
}

Result<std::string> read_pane_screen(const AskFunction &ask, const std::string &pane_id) {
    auto answer = ask(Json{{"kind", "screen"}, {"pane", pane_id}}, kAnswerLimit);
    if (!answer)
        return std::move(answer).take_error();
    const Json &value = answer.value();
    if (!value.is_object() || !value.contains("screen") || !value["screen"].is_string())
        return make_error("pendra did not return a screen for " + pane_id);
    return value["screen"].get<std::string>();
}

Result<bool> ask_pane_consent(const AskFunction &ask, const std::string &pane_id,
                              const std::string &client) {
    // Uses the longer consent limit because a person has to answer the dialog.
    auto answer =
        ask(Json{{"kind", "consent"}, {"pane", pane_id}, {"client", client}}, kConsentLimit);
    if (!answer)
        return std::move(answer).take_error();
    const Json &value = answer.value();
    // Any answer that is not an object with a boolean allow counts as Deny, not as an error.
    return value.is_object() && value.contains("allow") && value["allow"].is_boolean() &&
           value["allow"].get<bool>();
}

} // namespace pendra::mcp_server
