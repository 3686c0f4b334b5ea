/*
 * Tests the secure-input state against a recording backend, and shows the set row refusing a call
 * that carries no application shell.
 */
#include "commands/dispatcher_commands.hpp"

#include <gtest/gtest.h>

#include "commands/secure_input.hpp"
#include "ipc/test_support.hpp"
#include "platform/secure_input_recorder.hpp"

namespace pendra::commands {
namespace {

// The backend is on only while both the setting and activation are on. The four switches are on at
// activation, off at deactivation, on again at reactivation, and off when the setting goes false.
// Exit with the backend already off adds none.
TEST(SecureInput, FollowsSettingAndActivation) {
    platform::SecureInputRecorder backend;
    SecureInputState state(backend);
    // On while the app is inactive: nothing switches until it becomes active.
    state.apply_setting(true);
    EXPECT_FALSE(backend.is_enabled());
    state.apply_activation(true);
    EXPECT_TRUE(backend.is_enabled());
    state.apply_activation(false);
    EXPECT_FALSE(backend.is_enabled());
    state.apply_activation(true);
    state.apply_setting(false);
    EXPECT_FALSE(backend.is_enabled());
    EXPECT_EQ(backend.switches(), 4);
    // Exit switches off only what we switched on.
    state.turn_off_for_exit();
    EXPECT_EQ(backend.switches(), 4);
    // Activation is still true from the earlier step, so this switches the backend on, and the
    // exit below switches it off. Exit clears the active flag and leaves the enabled setting true.
    state.apply_setting(true);
    state.turn_off_for_exit();
    EXPECT_FALSE(backend.is_enabled());
    EXPECT_FALSE(state.flags().active);
    EXPECT_TRUE(state.flags().enabled);
}

TEST(DispatcherCommands, AnswersOnlyFromTheirRules) {
    using ipc::testing::Answer;
    // The invocation lives only in the inner block, so anything it does on destruction has
    // happened before the answer is copied out.
    auto run = [](const ipc::CommandRow& row, ipc::Json payload) {
        auto answer = std::make_shared<Answer>();
        {
            auto invocation = ipc::testing::make_invocation(std::string(row.name), payload, answer);
            row.run(invocation);
        }
        return *answer;
    };
    // The application argument is read before enabled, so the error names the missing application,
    // not the text flag.
    auto wrong = run(set_secure_keyboard_entry_row(), {{"enabled", "yes"}});
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.value, "the application is not available"); // no shell in this call
}

} // namespace
} // namespace pendra::commands
