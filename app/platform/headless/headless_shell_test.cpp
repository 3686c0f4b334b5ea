/*
 * Tests command routing and window closing against the headless shell. An echo facility named
 * "shell" answers only "open" and keeps the allow scopes it was given. call() sends a named
 * command as if from a window and returns the answer the test collects.
 */
#include "platform/headless/headless_shell.hpp"

#include <gtest/gtest.h>

#include "ipc/test_support.hpp"

namespace pendra::platform::headless {
namespace {

using ipc::testing::Answer;

struct EchoFacility : Facility {
    std::vector<Json> last_scopes;
    std::string_view name() const override { return "shell"; }
    bool handle(std::string_view command, ipc::Invocation& invocation, const ScopeLists& scopes) override {
        if (command != "open") return false;
        last_scopes = scopes.allow;
        invocation.resolve("opened");
        return true;
    }
};

// The invocation lives in its own block so it has ended before the answer is copied out.
Answer call(HeadlessShell& shell, std::string name, std::string label = "main") {
    auto answer = std::make_shared<Answer>();
    {
        auto invocation = ipc::testing::make_invocation(std::move(name), Json::object(), answer, {label, label});
        shell.invoke(invocation);
    }
    return *answer;
}

TEST(ShellRouting, ShellCommandsPassTheAccessCheckApplicationCommandsDoNot) {
    HeadlessShell shell;
    auto facility = std::make_shared<EchoFacility>();
    shell.register_facility(facility);
    shell.set_command_handler([](ipc::Invocation& invocation) {
        if (invocation.name() != "create_pty") return false;
        invocation.resolve("session");
        return true;
    });

    // Without a check every shell command is refused.
    EXPECT_EQ(call(shell, "plugin:shell|open").value, "Command plugin:shell|open not allowed by ACL");

    // Allows shell plugin commands only from window "main", with one allow scope; everything else
    // gets the ACL error.
    shell.set_access_check([](std::string_view key, std::string_view window, std::string_view, bool) -> Result<ScopeLists> {
        if (window == "main" && key.starts_with("plugin:shell|")) return ScopeLists{{Json{{"url", "x"}}}, {}};
        return make_error("Command " + std::string(key) + " not allowed by ACL");
    });
    EXPECT_EQ(call(shell, "plugin:shell|open").value, "opened");
    EXPECT_EQ(facility->last_scopes, (std::vector<Json>{Json{{"url", "x"}}}));
    // Same command from "settings" fails the check.
    EXPECT_EQ(call(shell, "plugin:shell|open", "settings").value, "Command plugin:shell|open not allowed by ACL");
    // execute passes the check, but the facility returns false for it, so it is reported as not
    // found.
    EXPECT_EQ(call(shell, "plugin:shell|execute").value, "Command plugin:shell|execute not found");
    // A key outside the plugin:shell| prefix fails the check before any facility is consulted.
    EXPECT_EQ(call(shell, "plugin:nothing").value, "Command plugin:nothing not allowed by ACL");
    // Application commands reach the handler from any window; unknown ones are not found.
    EXPECT_EQ(call(shell, "create_pty", "settings").value, "session");
    // A near-miss name is rejected by the handler and reported as not found.
    EXPECT_EQ(call(shell, "create_pt").value, "Command create_pt not found");
}

TEST(HeadlessShell, WindowsAndRefusableClose) {
    HeadlessShell shell;
    WindowOptions main, second;
    main.label = "main";
    second.label = "main-2";
    ASSERT_TRUE(shell.create_window(main));
    // A second window with the same label is refused.
    EXPECT_FALSE(shell.create_window(main));
    ASSERT_TRUE(shell.create_window(second));
    bool allow = false;
    shell.set_close_request_handler([&](Shell&, std::string_view) { return allow; });
    // The handler refuses, so the call succeeds but both windows remain.
    ASSERT_TRUE(shell.close_window("main-2"));
    EXPECT_EQ(shell.windows().size(), 2u);
    allow = true;
    ASSERT_TRUE(shell.close_window("main-2"));
    EXPECT_EQ(shell.windows().size(), 1u);
    ASSERT_TRUE(shell.focus_window("main"));
    EXPECT_EQ(shell.focused_window(), "main");
    // Focusing a label with no window fails.
    EXPECT_FALSE(shell.focus_window("gone"));
}

TEST(HeadlessShell, APageThatListensDecidesItsWindowsClose) {
    HeadlessShell shell;
    WindowOptions main, second;
    main.label = "main";
    second.label = "main-2";
    ASSERT_TRUE(shell.create_window(main));
    ASSERT_TRUE(shell.create_window(second));
    // The returned id is needed later to remove this listener.
    auto id = shell.listen("main-2", kCloseRequestedEvent);
    // The request goes to that page only and the window stays until the page destroys it.
    ASSERT_TRUE(shell.close_window("main-2"));
    EXPECT_EQ(shell.windows().size(), 2u);
    auto delivered = shell.delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].target, "main-2");
    EXPECT_EQ(delivered[0].event, kCloseRequestedEvent);
    // A window whose page does not listen closes at once.
    ASSERT_TRUE(shell.close_window("main"));
    EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"main-2"});
    // Once the page stops listening, its window closes like any other.
    shell.unlisten("main-2", kCloseRequestedEvent, id);
    ASSERT_TRUE(shell.close_window("main-2"));
    EXPECT_TRUE(shell.windows().empty());
}

} // namespace
} // namespace pendra::platform::headless
