/*
 * Checks that command rows extract their arguments in order and answer each call once. Covered are
 * required and optional camelCase keys, integer range and type errors, the value readers, channel
 * ids resolved through a fake binder, and the webview label check. It also checks that a row
 * marked unavailable still validates its arguments before answering.
 */
#include "ipc/command_table.hpp"
#include "ipc/test_support.hpp"

#include <gtest/gtest.h>

namespace pendra::ipc {
namespace {

using testing::Answer;
using testing::make_invocation;

// Runs a row on a payload and returns the answer.
Answer run(const CommandRow& row, Payload payload) {
    // The invocation lives in its own scope, so it has ended before the answer is copied out.
    auto answer = std::make_shared<Answer>();
    {
        auto invocation = make_invocation(std::string(row.name), std::move(payload), answer);
        row.run(invocation);
    }
    return *answer;
}

// Two required u16 values, an optional text and an optional float read under a camelCase key are
// echoed back, with absent optionals becoming JSON null.
CommandRow echo_row() {
    return command(
        "create_pty", Kind::sync, "text",
        [](std::uint16_t rows, std::uint16_t cols, std::optional<std::string> cwd,
           std::optional<double> threshold) -> Result<Json> {
            return Json{{"rows", rows}, {"cols", cols}, {"cwd", cwd ? Json(*cwd) : Json()},
                        {"threshold", threshold ? Json(*threshold) : Json()}};
        },
        u16("rows"), u16("cols"), opt_text("cwd"), opt_f64("commandDurationThreshold"));
}

TEST(Args, ExtractionAnswersAndErrors) {
    struct Case {
        const char* name;
        Payload payload;
        bool ok;
        Json value;
    };
    // `value` holds either the echoed object or the error text. "rows": 70000 exceeds 65535. In
    // the snake-case case the key is simply not found, so its bad value is never read. An array
    // payload reports a missing key, not a wrong type.
    const Case cases[] = {
        {"all present", Json{{"rows", 24}, {"cols", 80}, {"cwd", "/tmp"}, {"commandDurationThreshold", 2.5}},
         true, Json{{"rows", 24}, {"cols", 80}, {"cwd", "/tmp"}, {"threshold", 2.5}}},
        {"optional null is absent, extra keys ignored",
         Json{{"rows", 1}, {"cols", 2}, {"cwd", nullptr}, {"other", true}}, true,
         Json{{"rows", 1}, {"cols", 2}, {"cwd", nullptr}, {"threshold", nullptr}}},
        {"missing required key",
         Json{{"cols", 80}}, false,
         "invalid args `rows` for command `create_pty`: command create_pty missing required key rows"},
        {"first failure in parameter order wins", Json{{"rows", "x"}}, false,
         "invalid args `rows` for command `create_pty`: invalid type: string \"x\", expected u16"},
        {"out of range", Json{{"rows", 70000}, {"cols", 80}}, false,
         "invalid args `rows` for command `create_pty`: invalid value: integer `70000`, expected u16"},
        {"negative", Json{{"rows", -1}, {"cols", 80}}, false,
         "invalid args `rows` for command `create_pty`: invalid value: integer `-1`, expected u16"},
        {"float where integer expected", Json{{"rows", 1.5}, {"cols", 80}}, false,
         "invalid args `rows` for command `create_pty`: invalid type: floating point `1.5`, expected u16"},
        {"snake case key is not found", Json{{"rows", 1}, {"cols", 2}, {"command_duration_threshold", "x"}},
         true, Json{{"rows", 1}, {"cols", 2}, {"cwd", nullptr}, {"threshold", nullptr}}},
        {"optional with a wrong type fails", Json{{"rows", 1}, {"cols", 2}, {"cwd", 5}}, false,
         "invalid args `cwd` for command `create_pty`: invalid type: integer `5`, expected a string"},
        {"payload not an object", Json::array(), false,
         "invalid args `rows` for command `create_pty`: command create_pty missing required key rows"},
        {"bytes payload", Bytes{1, 2}, false,
         "invalid args `rows` for command `create_pty`: command create_pty expected a value for "
         "key rows but the IPC call used a bytes payload"},
    };
    auto row = echo_row();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = run(row, c.payload);
        // Every call, whether it succeeds or fails, must answer exactly once.
        EXPECT_EQ(answer.count, 1);
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(answer.value, c.value);
    }
}

TEST(Args, ValueTypes) {
    struct Case {
        const char* name;
        CommandRow row;
        Json payload;
        Json expected; // a string is an error text
        bool ok;
    };
    // The generic identity turns whatever the descriptor extracted into JSON, so `expected` is the
    // converted value itself.
    auto identity = [](auto value) -> Result<Json> { return Json(value); };
    const Case cases[] = {
        {"bytes", command("write_pty", Kind::sync, "null", identity, bytes("data")),
         {{"data", {0, 255, 7}}}, {0, 255, 7}, true},
        {"bytes given as a string", command("write_pty", Kind::sync, "null", identity, bytes("data")),
         {{"data", "hi"}}, "invalid args `data` for command `write_pty`: invalid type: string \"hi\", expected a sequence", false},
        {"byte out of range", command("write_pty", Kind::sync, "null", identity, bytes("data")),
         {{"data", {1, 256}}}, "invalid args `data` for command `write_pty`: invalid value: integer `256`, expected u8", false},
        {"bool as string", command("set_secure_keyboard_entry", Kind::sync, "null", identity, boolean("enabled")),
         {{"enabled", "true"}}, "invalid args `enabled` for command `set_secure_keyboard_entry`: invalid type: string \"true\", expected a boolean", false},
        {"u64 maximum", command("editor_info", Kind::sync, "null", identity, u64("id")),
         {{"id", UINT64_MAX}}, UINT64_MAX, true},
        {"u8 quality", command("dev_preview_capture_window", Kind::sync, "null", identity, u8("quality")),
         {{"quality", 300}}, "invalid args `quality` for command `dev_preview_capture_window`: invalid value: integer `300`, expected u8", false},
        {"text list", command("mcp_agent_injection", Kind::sync, "null", identity, text_list("servers")),
         {{"servers", {"a", "b"}}}, {"a", "b"}, true},
        {"text list with a number", command("mcp_agent_injection", Kind::sync, "null", identity, text_list("servers")),
         {{"servers", {"a", 1}}}, "invalid args `servers` for command `mcp_agent_injection`: invalid type: integer `1`, expected a string", false},
        {"any JSON", command("mcp_answer", Kind::sync, "null", identity, any("result")),
         {{"result", {{"x", {1, 2}}}}}, {{"x", {1, 2}}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = run(c.row, c.payload);
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(answer.value, c.expected);
    }

    // A map of texts, optional.
    auto env_row = command(
        "agent_spawn", Kind::sync, "null",
        [](std::optional<std::map<std::string, std::string>> env) -> Result<Json> {
            return env ? Json(*env) : Json();
        },
        opt_text_map("env"));
    // A map whose value is a number fails on that value's type.
    EXPECT_EQ(run(env_row, Json{{"env", {{"A", "1"}}}}).value, (Json{{"A", "1"}}));
    EXPECT_EQ(run(env_row, Json{{"env", {{"A", 1}}}}).value,
              "invalid args `env` for command `agent_spawn`: invalid type: integer `1`, expected a string");
}

// The sender keeps the id it was bound with, so the command can show which id reached the binder.
struct FakeSender : ChannelSender {
    std::uint64_t id;
    explicit FakeSender(std::uint64_t i) : id(i) {}
    bool send(const Json&) override { return true; }
    bool send_data(std::span<const std::uint8_t>) override { return true; }
    bool closed() const override { return false; }
    void close() override {}
};

struct FakeBinder : ChannelBinder {
    Result<std::shared_ptr<ChannelSender>> bind(std::uint64_t id) override {
        return std::shared_ptr<ChannelSender>(std::make_shared<FakeSender>(id));
    }
};

TEST(Args, ChannelReferences) {
    auto row = command(
        "create_pty", Kind::sync, "text",
        [](std::shared_ptr<ChannelSender> sender) -> Result<Json> {
            // The cast holds because FakeBinder only ever makes FakeSender objects.
            return Json(static_cast<FakeSender&>(*sender).id);
        },
        channel());
    auto binder = std::make_shared<FakeBinder>();
    auto call = [&](Json payload) {
        auto answer = std::make_shared<Answer>();
        {
            // The caller labels match, and the binder is passed so channel references can be
            // resolved.
            auto invocation = make_invocation("create_pty", payload, answer, {"main", "main"}, binder);
            row.run(invocation);
        }
        return *answer;
    };
    // "__CHANNEL__:17" parses to id 17, which the fake sender reports back.
    EXPECT_EQ(call({{"channel", "__CHANNEL__:17"}}).value, 17);
    // An empty id, a non-digit, a missing prefix and a bare number each fail with the same
    // invalid-type text.
    for (Json bad : {Json("__CHANNEL__:"), Json("__CHANNEL__:1x"), Json("17"), Json(17)}) {
        SCOPED_TRACE(bad.dump());
        auto answer = call({{"channel", bad}});
        EXPECT_FALSE(answer.ok);
        EXPECT_TRUE(answer.value.get<std::string>().starts_with("invalid args `channel` for command `create_pty`: invalid type"));
    }
}

TEST(Args, WebviewWindowNeedsMatchingLabels) {
    auto row = command(
        "apply_window_vibrancy", Kind::sync, "null",
        [](CallingWindow window) -> Result<Json> { return Json(window.label); }, webview_window());
    auto answer = std::make_shared<Answer>();
    {
        // The window label "main" differs from the webview label "other", so extraction fails. The
        // empty payload suffices because no payload key is read.
        auto invocation = make_invocation("apply_window_vibrancy", Json::object(), answer, {"main", "other"});
        row.run(invocation);
    }
    EXPECT_EQ(answer->value, "current webview is not a WebviewWindow");
}

TEST(Args, UnavailableBodiesStillCheckArguments) {
    // The missing sessionId is reported before the body's not-available text, which only comes
    // once every argument has been extracted.
    auto row = unavailable("write_pty", Kind::async, "null", text("sessionId"), bytes("data"));
    EXPECT_EQ(run(row, Json{{"data", {1}}}).value,
              "invalid args `sessionId` for command `write_pty`: command write_pty missing required key sessionId");
    auto answer = run(row, Json{{"sessionId", "s"}, {"data", {1}}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "write_pty: not available in this build");
}

} // namespace
} // namespace pendra::ipc
