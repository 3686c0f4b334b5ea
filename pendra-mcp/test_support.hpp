// A fake of the application's side for the server's tests: it answers questions about panes
// and screens the way the interface does (answers are values the interface could send) and
// records every question, so a test can see what the person was asked.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "panes.hpp"
#include "server_state.hpp"

namespace pendra::mcp_server::testing {

struct FakeInterface {
    Json panes = Json::array();                 // the "panes" answer's array
    std::map<std::string, std::string> screens; // pane id to screen text; others have none
    bool allow = true;                          // the person's answer to a consent question
    bool silent = false;                        // no window listening: every question times out
    std::mutex mutex;
    std::vector<Json> questions;

    AskFunction ask_function() {
        return [this](const Json &question, std::chrono::milliseconds) -> Result<Json> {
            std::lock_guard lock(mutex);
            questions.push_back(question);
            if (silent)
                return make_error("pendra did not answer in time; its window may be reloading");
            auto kind = question.value("kind", "");
            if (kind == "panes")
                return Json{{"panes", panes}};
            if (kind == "consent")
                return Json{{"allow", allow}};
            auto pane = question.value("pane", "");
            auto screen = screens.find(pane);
            if (screen == screens.end())
                return make_error("pane " + pane + " has no terminal screen");
            return Json{{"screen", screen->second}};
        };
    }

    std::size_t consent_questions() {
        std::lock_guard lock(mutex);
        std::size_t count = 0;
        for (const auto &question : questions)
            count += question.value("kind", "") == "consent";
        return count;
    }
};

} // namespace pendra::mcp_server::testing
