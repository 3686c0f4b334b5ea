// Every command and every shell command a page may call, with a value of each wrong kind under
// each key it reads: each call is answered once, with an error that quotes at most an excerpt
// of what was sent (or with a sane result), and nothing throws. Before the checked reader, a
// number under `url` in the options of a new window or under `method` in a fetch threw
// nlohmann's type_error out of the webview's callback and ended the application, with every
// terminal session in it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "acl/acl.hpp"
#include "commands/command_table.hpp"
#include "core/utf8.hpp"
#include "facilities/facilities.hpp"
#include "ipc/test_support.hpp"
#include "platform/headless/headless_shell.hpp"
#include "state/state.hpp"

namespace pendra::commands {
namespace {

using ipc::Json;
using ipc::testing::Answer;
namespace fs = std::filesystem;

// A binder that refuses every channel: bodies that need one (create_pty, spawn) stop at their
// last argument, so no shell or program starts while the table runs.
struct RefusingBinder : ipc::ChannelBinder {
    Result<std::shared_ptr<ipc::ChannelSender>> bind(std::uint64_t) override {
        return make_error("channels are refused in this test");
    }
};

// The wrong kinds of value: text where a number is read, numbers where text is read (one that
// fits no integer type, one negative, one huge but whole), a map, a list, null, a flag,
// 10 MB of text and a lone surrogate (as the bytes a careless encoder would carry over).
std::vector<std::pair<std::string, Json>> hostile_values() {
    return {
        {"text", "text"},
        {"negative number", -1},
        {"huge number", 1e300},
        {"whole number no id has", 4294967296000ULL},
        {"map", Json::object()},
        {"list", Json::array()},
        {"list of out-of-range bytes", Json::array({300, "a"})},
        {"null", nullptr},
        {"flag", true},
        {"10 MB of text", std::string(10 << 20, 'x')},
        {"lone surrogate", "a\xED\xA0\x80z"},
    };
}

// Well-formed values of the table's types, the start of each payload.
Json sample(const std::string &type) {
    static const std::map<std::string, Json> samples = {
        {"text", "x"},
        {"bool", true},
        {"uint8", 1},
        {"uint16", 1},
        {"uint32", 1},
        {"uint64", 1},
        {"float64", 1.5},
        {"bytes", Json::array({1, 2})},
        {"[text]", Json::array({"a"})},
        {"{text: text}", Json{{"A", "1"}}},
        {"JSON", Json{{"any", 1}}},
        {"channel", "__CHANNEL__:7"},
        {"record Edit",
         Json{{"startLine", 0}, {"startCh", 0}, {"endLine", 0}, {"endCh", 1}, {"text", ""}}},
        {"record PreviewPointerInput",
         Json{{"windowId", 1}, {"action", "move"}, {"x", 0.5}, {"y", 0.5}}},
        {"record PreviewKeyInput",
         Json{{"windowId", 1}, {"action", "down"}, {"keyCode", 0}, {"key", "a"}}},
        {"record AgentWorkspace", Json{{"id", "w"},
                                       {"repoPath", "/r"},
                                       {"worktreePath", "/w"},
                                       {"branch", "b"},
                                       {"runtime", "r"},
                                       {"task", "t"},
                                       {"status", "queued"},
                                       {"createdAt", 1}}},
        {"record AgentWorkspacePatch", Json{{"status", "running"}, {"exitCode", 0}}},
    };
    auto it = samples.find(type);
    if (it == samples.end())
        ADD_FAILURE() << "no sample for type " << type;
    return it == samples.end() ? Json() : it->second;
}

// Payloads made from a well-formed one: each key, and each field of a record under a key,
// replaced by each hostile value; then payloads that are no object at all.
struct Variant {
    std::string name;
    ipc::Payload payload;
};

std::vector<Variant> variants_of(const Json &base) {
    std::vector<Variant> variants;
    for (const auto &[label, value] : hostile_values()) {
        for (const auto &[key, field] : base.items()) {
            Json payload = base;
            payload[key] = value;
            variants.push_back({key + " = " + label, std::move(payload)});
            if (!field.is_object())
                continue;
            for (const auto &[inner, ignored] : field.items()) {
                Json nested = base;
                nested[key][inner] = value;
                variants.push_back({key + "." + inner + " = " + label, std::move(nested)});
            }
        }
    }
    variants.push_back({"a list payload", Json::array({1})});
    variants.push_back({"a text payload", Json("x")});
    variants.push_back({"a bytes payload", ipc::Bytes{1, 2, 3}});
    return variants;
}

// Commands answer at once; the limit only ends a test whose command never answers, with room
// for a machine whose every core is busy.
constexpr std::chrono::minutes kAnswerLimit{3};

// What every answer must be: there, once, not an escaped exception, and short and well-formed
// when it is an error (a few quoted arguments of 200 characters and the text around them).
void expect_sane(const std::shared_ptr<Answer> &answer) {
    std::unique_lock guard(ipc::testing::RecordingAnswerer::lock());
    bool answered = ipc::testing::RecordingAnswerer::changed().wait_for(
        guard, kAnswerLimit, [&] { return answer->count > 0; });
    ASSERT_TRUE(answered) << "no answer";
    EXPECT_EQ(answer->count, 1);
    if (answer->ok)
        return;
    ASSERT_TRUE(answer->value.is_string())
        << answer->value.dump(-1, ' ', false, Json::error_handler_t::replace);
    const auto &text = answer->value.get_ref<const std::string &>();
    EXPECT_EQ(text.find("unexpected failure"), std::string::npos) << text;
    EXPECT_LE(text.size(), 1500u) << text.substr(0, 300);
    EXPECT_TRUE(utf8::is_valid(text)) << text.substr(0, 300);
}

class HostileInputTest : public ::testing::Test {
  protected:
    HostileInputTest() {
        // Commands that write files write them here, not in the user's home.
        std::string pattern = (fs::temp_directory_path() / "pendra-hostile-XXXXXX").string();
        home_ = ::mkdtemp(pattern.data());
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "PENDRA_DATA_DIR"}) {
            const char *value = std::getenv(name);
            if (value != nullptr)
                saved_[name] = value;
        }
        ::setenv("HOME", home_.c_str(), 1);
        // Relative paths in the hostile values resolve here, never inside the source checkout.
        char *here = ::getcwd(nullptr, 0);
        saved_cwd_ = here ? here : "/";
        std::free(here);
        if (::chdir(home_.c_str()) != 0)
            ADD_FAILURE() << "cannot enter " << home_;
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "PENDRA_DATA_DIR"})
            ::unsetenv(name);

        auto &states = shell_.states();
        states.manage(std::make_shared<state::AppState>());
        states.manage(std::make_shared<state::AppLog>());
        states.manage(std::make_shared<state::Watchdog>());
        states.manage(std::make_shared<state::McpManager>());
        states.manage(std::make_shared<state::EditorState>());
        states.manage(std::make_shared<state::McpBridge>());
        for (auto &facility : facilities::make_facilities())
            shell_.register_facility(std::move(facility));
        shell_.set_access_check([](std::string_view key, std::string_view window,
                                   std::string_view webview, bool local) {
            return acl::check(acl::application_acl(), key, window, webview, local);
        });
        ensure_main_window();
    }
    ~HostileInputTest() override {
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "PENDRA_DATA_DIR"}) {
            auto it = saved_.find(name);
            if (it != saved_.end())
                ::setenv(name, it->second.c_str(), 1);
            else
                ::unsetenv(name);
        }
        if (::chdir(saved_cwd_.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << saved_cwd_;
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    void ensure_main_window() {
        auto labels = shell_.window_labels();
        if (std::find(labels.begin(), labels.end(), "main") == labels.end()) {
            WindowOptions options;
            options.label = "main";
            ASSERT_TRUE(shell_.create_window(options));
        }
    }

    ipc::Invocation invocation(const std::string &name, ipc::Payload payload,
                               std::shared_ptr<Answer> answer) {
        ipc::Invocation call(name, {"main", "main"}, std::move(payload),
                             std::make_unique<ipc::testing::RecordingAnswerer>(std::move(answer)),
                             std::make_shared<RefusingBinder>(), &shell_);
        call.set_states(&shell_.states());
        return call;
    }

    fs::path home_;
    std::string saved_cwd_;
    std::map<std::string, std::string> saved_;
    platform::headless::HeadlessShell shell_;
};

// The rows are split over a few tests so that ctest runs them side by side: some rows start
// login shells, git or gh for each value, and one test for all of them took minutes on a
// machine whose every core was busy.
constexpr int kRowShards = 6;

class HostileInputRows : public HostileInputTest, public ::testing::WithParamInterface<int> {};

TEST_P(HostileInputRows, EveryCommandAnswersWrongValuesWithAnError) {
    const auto &rows = command_table().rows();
    ASSERT_EQ(rows.size(), 114u);
    for (auto index = static_cast<std::size_t>(GetParam()); index < rows.size(); index += kRowShards) {
        const auto &row = rows[index];
        const std::string name(row.name);
        Json base = Json::object();
        for (const auto &arg : row.args) {
            if (!arg.from_shell)
                base[arg.key] = sample(arg.type);
        }
        for (auto &variant : variants_of(base)) {
            SCOPED_TRACE(name + ": " + variant.name);
            auto answer = std::make_shared<Answer>();
            {
                auto call = invocation(name, std::move(variant.payload), answer);
                // The row itself, not the dispatcher: its guard would hide a throw as an error.
                try {
                    row.run(call);
                } catch (const std::exception &error) {
                    ADD_FAILURE() << "threw " << error.what();
                }
            }
            expect_sane(answer);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, HostileInputRows, ::testing::Range(0, kRowShards));

// Well-formed payloads of the shell commands the interface uses; every other permitted one
// starts from an empty payload (and a label, which most window getters read).
const std::map<std::string, Json> &shell_command_payloads() {
    static const std::map<std::string, Json> payloads = [] {
        Json window_options = {{"label", "main-hostile"},
                               {"url", "index.html"},
                               {"title", "t"},
                               {"width", 800},
                               {"height", 600},
                               {"x", 0},
                               {"y", 0},
                               {"center", false},
                               {"visible", true},
                               {"titleBarStyle", "Overlay"},
                               {"minWidth", 100},
                               {"minHeight", 100}};
        std::map<std::string, Json> made = {
            {"plugin:window|create", {{"options", window_options}}},
            {"plugin:webview|create_webview_window", {{"options", window_options}}},
            {"plugin:window|monitor_from_point", {{"x", 1}, {"y", 1}}},
            {"plugin:event|listen", {{"event", "menu-action"}}},
            {"plugin:event|unlisten", {{"event", "menu-action"}, {"eventId", 1}}},
            {"plugin:event|emit", {{"event", "menu-action"}, {"payload", {{"a", 1}}}}},
            {"plugin:event|emit_to",
             {{"target", "main"}, {"event", "menu-action"}, {"payload", 1}}},
            {"plugin:app|register_listener", {{"event", "menu-action"}}},
            {"plugin:app|remove_listener", {{"event", "menu-action"}, {"eventId", 1}}},
            {"plugin:shell|open", {{"path", "https://example.com/"}, {"with", nullptr}}},
            {"plugin:shell|spawn",
             {{"program", "caffeinate"},
              {"args", {"-dis"}},
              {"options", Json::object()},
              {"onEvent", "__CHANNEL__:1"}}},
            {"plugin:shell|kill", {{"pid", 4294967296000ULL}}},
            {"plugin:http|fetch",
             {{"clientConfig",
               {{"method", "GET"},
                {"url", "http://localhost:11434/api/tags"},
                {"headers", Json::array({Json::array({"Accept", "application/json"})})},
                {"data", Json::array({1})},
                {"connectTimeout", 100}}}}},
            // Ids no request has: nothing is sent anywhere.
            {"plugin:http|fetch_send", {{"rid", 4294967296000ULL}}},
            {"plugin:http|fetch_read_body",
             {{"rid", 4294967296000ULL}, {"streamChannel", "__CHANNEL__:2"}}},
            {"plugin:http|fetch_cancel", {{"rid", 4294967296000ULL}}},
            {"plugin:http|fetch_cancel_body", {{"rid", 4294967296000ULL}}},
        };
        return made;
    }();
    return payloads;
}

TEST_F(HostileInputTest, EveryPermittedShellCommandAnswersWrongValuesWithAnError) {
    const auto &allowed = acl::application_acl().allowed;
    ASSERT_EQ(allowed.size(), 102u);
    for (const auto &[key, entries] : allowed) {
        auto known = shell_command_payloads().find(key);
        Json base =
            known != shell_command_payloads().end() ? known->second : Json{{"label", "main"}};
        for (auto &variant : variants_of(base)) {
            SCOPED_TRACE(key + ": " + variant.name);
            auto answer = std::make_shared<Answer>();
            {
                auto call = invocation(key, std::move(variant.payload), answer);
                try {
                    shell_.invoke(call);
                } catch (const std::exception &error) {
                    ADD_FAILURE() << "threw " << error.what();
                }
            }
            expect_sane(answer);
            // A call that closed the calling window (close with no label) must not take the
            // next call's window away.
            ensure_main_window();
        }
    }
}

} // namespace
} // namespace pendra::commands
