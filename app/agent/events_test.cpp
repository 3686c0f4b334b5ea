/*
 * Checks the exact JSON text of both payloads through a headless shell, which records each emitted
 * event together with its target.
 */
#include "agent/events.hpp"

#include <gtest/gtest.h>

#include "platform/headless/headless_shell.hpp"

namespace pendra::agents {
namespace {

TEST(AgentEvents, PayloadsKeepTheirKeyOrderAndCarryOnlyText) {
    platform::headless::HeadlessShell shell;
    // The last byte is not valid UTF-8, so the data must arrive with it replaced by U+FFFD and the
    // valid part kept.
    emit_agent_output(shell, {"ws1", "stdout", "caf\xC3\xA9 \xFF"});
    emit_agent_exit(shell, {"ws1", 1, std::nullopt});
    emit_agent_exit(shell, {"ws1", std::nullopt, "wait: No child processes (os error 10)"});
    auto sent = shell.emitted();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].target, platform::kAllWindows);
    EXPECT_EQ(sent[0].event, "agent:output");
    EXPECT_EQ(sent[0].payload.dump(),
              R"({"workspaceId":"ws1","stream":"stdout","data":"café )" "\xEF\xBF\xBD" R"("})");
    EXPECT_EQ(sent[1].event, "agent:exit");
    // dump() without indentation gives compact text, so comparing strings also checks key order.
    EXPECT_EQ(sent[1].payload.dump(), R"({"workspaceId":"ws1","code":1,"error":null})");
    EXPECT_EQ(sent[2].payload.dump(),
              R"j({"workspaceId":"ws1","code":null,"error":"wait: No child processes (os error 10)"})j");
}

} // namespace
} // namespace pendra::agents
