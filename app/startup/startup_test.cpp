/*
 * Tests the start-up sequence of run_app, the setup hook setup_application, exit handling in
 * on_run_event, the relay argument check and the big-stack thread runner, all against a headless
 * shell that records every call it receives. Start-up tests inject each process-touching step
 * through StartupDeps, so their order shows in a local step list and in the shell's call log.
 * Secure keyboard entry and the monospace font cache are process-wide, so these tests share their
 * state. The menu-failure setup test must run before the full setup test, because installing the
 * activation observer cannot be undone.
 */
#include "startup/startup.hpp"
#include "startup/lifecycle.hpp"
#include "fonts/monospace_fonts.hpp"

#include <algorithm>
#include <fstream>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <map>

#include "config/context.hpp"
#include "platform/headless/headless_shell.hpp"
#include "commands/secure_input.hpp"
#include "platform/secure_input_recorder.hpp"
#include "state/state.hpp"

namespace pendra::startup {
namespace {

// A facility that only has a name and declines every invocation, so registration order appears in
// the shell's call log as these names.
struct NamedFacility : platform::Facility {
    std::string label;
    explicit NamedFacility(std::string l) : label(std::move(l)) {}
    std::string_view name() const override { return label; }
    bool handle(std::string_view, ipc::Invocation&, const platform::ScopeLists&) override { return false; }
};

// Variables come only from the map, and the password-database home is always absent, so HOME in
// vars alone decides the home-based paths.
paths::Environment fake_env(std::map<std::string, std::string> vars) {
    return {[vars](std::string_view name) -> std::optional<std::string> {
                auto it = vars.find(std::string(name));
                return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
            },
            [] { return std::optional<std::string>(); }};
}

TEST(Startup, RunsInItsFixedOrder) {
    platform::headless::HeadlessShell shell;
    std::vector<std::string> steps;
    std::map<std::string, std::string> set;
    StartupDeps deps;
    deps.env = fake_env({{"HOME", "/home/u"}});
    deps.set_env = [&](const std::string& name, const std::string& value) {
        steps.push_back("set_env " + name);
        set[name] = value;
    };
    std::optional<std::filesystem::path> hook_path;
    std::shared_ptr<std::mutex> hook_lock, logger_lock;
    deps.install_crash_hook = [&](const auto& path, auto lock) {
        steps.push_back("crash_hook");
        hook_path = path;
        hook_lock = lock;
    };
    deps.install_logger = [&](const auto&, auto lock) {
        steps.push_back("logger");
        logger_lock = lock;
    };
    deps.make_facilities = [&] {
        steps.push_back("facilities");
        return std::vector<std::shared_ptr<platform::Facility>>{std::make_shared<NamedFacility>("shell"),
                                                                std::make_shared<NamedFacility>("http"),
                                                                std::make_shared<NamedFacility>("updater")};
    };
    std::thread::id context_thread;
    // run_app calls build_context without checking that it is set, so every start-up test supplies
    // one; this one records the thread it runs on.
    deps.build_context = [&]() -> Result<std::shared_ptr<const config::Context>> {
        context_thread = std::this_thread::get_id();
        steps.push_back("context");
        auto context = config::build_context(nullptr);
        return std::shared_ptr<const config::Context>(std::make_shared<config::Context>(*context));
    };
    deps.make_command_handler = [&](platform::Shell&) -> platform::Shell::CommandHandler {
        steps.push_back("handler");
        return [](ipc::Invocation&) { return false; };
    };
    // Records nothing in steps; the shell's call log shows when it ran.
    deps.setup_hook = [&](platform::Shell& app) -> Result<void> {
        // The main window exists before the hook runs.
        EXPECT_EQ(app.windows().size(), 1u);
        return {};
    };
    std::vector<platform::RunEvent> events;
    deps.run_event_handler = [&](platform::Shell&, platform::RunEvent event) { events.push_back(event); };

    EXPECT_EQ(run_app(shell, std::move(deps)), 0);

    // PENDRA_BACKTRACE is set first because fake_env lacks it. "context" comes last because the
    // context is built only after the handler is made, and the setup hook adds no step.
    EXPECT_EQ(steps, (std::vector<std::string>{"set_env PENDRA_BACKTRACE", "crash_hook", "logger", "facilities",
                                               "handler", "context"}));
    EXPECT_EQ(set["PENDRA_BACKTRACE"], "1");
    // The context builds on the thread made by run_on_big_stack, never on the calling thread.
    EXPECT_TRUE(context_thread != std::this_thread::get_id());
    // The log path follows from HOME=/home/u plus .local/state/pendra/pendra.log.
    EXPECT_EQ(hook_path, std::filesystem::path("/home/u/.local/state/pendra/pendra.log"));
    // run_app creates a single mutex and passes the same shared_ptr to both installers and to
    // AppLog.
    EXPECT_EQ(hook_lock, logger_lock) << "one lock for every writer of the log";
    // The headless shell creates the main window and calls the setup hook only inside run, after
    // build; this is why the hook sees exactly one window.
    EXPECT_EQ(shell.calls(),
              (std::vector<std::string>{"register_facility shell", "register_facility http",
                                        "register_facility updater", "set_command_handler", "set_setup_hook", "build",
                                        "run", "create_window main index.html", "setup_hook"}));
    // The headless event loop delivers only the ready event and then returns, so run_app yields 0.
    EXPECT_EQ(events, std::vector<platform::RunEvent>{platform::RunEvent::ready});

    auto* log = shell.states().get<state::AppLog>();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->lock, hook_lock);
    // run_app registers exactly six state objects; a fresh McpBridge hands out ids from 1, and a
    // fresh editor registry has last_id 0.
    EXPECT_EQ(shell.states().size(), 6u);
    EXPECT_EQ(shell.states().get<state::McpBridge>()->next_id->load(), 1u);
    EXPECT_EQ(shell.states().get<state::EditorState>()->registry.value.last_id, 0u);
}

TEST(Startup, BacktraceSwitchAndHomeEdges) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> vars;
        bool sets_switch;
        std::optional<std::filesystem::path> log;
    };
    // A backtrace switch already present is kept even when it is "0" or empty, because run_app
    // only checks whether the variable exists. Without HOME there is no log location, AppLog holds
    // nullopt, and start-up still succeeds while setting the switch.
    const Case cases[] = {
        {"switch already 0 is kept", {{"PENDRA_BACKTRACE", "0"}, {"HOME", "/h"}}, false,
         std::filesystem::path("/h/.local/state/pendra/pendra.log")},
        {"empty switch is kept", {{"PENDRA_BACKTRACE", ""}, {"HOME", "/h"}}, false,
         std::filesystem::path("/h/.local/state/pendra/pendra.log")},
        {"no HOME: no log location, still starts", {}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::headless::HeadlessShell shell;
        bool set_switch = false;
        StartupDeps deps;
        deps.env = fake_env(c.vars);
        deps.set_env = [&](const std::string&, const std::string&) { set_switch = true; };
        deps.build_context = []() -> Result<std::shared_ptr<const config::Context>> {
            return std::shared_ptr<const config::Context>(std::make_shared<config::Context>(*config::build_context(nullptr)));
        };
        EXPECT_EQ(run_app(shell, std::move(deps)), 0);
        EXPECT_EQ(set_switch, c.sets_switch);
        EXPECT_EQ(shell.states().get<state::AppLog>()->path, c.log);
    }
}

// deps.fatal throws so that control leaves run_app the way an abort would, and the context error
// text arrives unchanged.
TEST(Startup, FailuresAreFatalWithTheirTexts) {
    platform::headless::HeadlessShell shell;
    StartupDeps deps;
    deps.env = fake_env({});
    std::string fatal_message;
    deps.fatal = [&](const std::string& message) {
        fatal_message = message;
        throw std::runtime_error("fatal"); // stands in for the abort
    };
    deps.build_context = []() -> Result<std::shared_ptr<const config::Context>> {
        return make_error("invalid version `x`: not a semantic version");
    };
    EXPECT_THROW(run_app(shell, std::move(deps)), std::runtime_error);
    EXPECT_EQ(fatal_message, "invalid version `x`: not a semantic version");

    platform::headless::HeadlessShell failing_setup;
    StartupDeps setup_deps;
    setup_deps.env = fake_env({});
    setup_deps.build_context = []() -> Result<std::shared_ptr<const config::Context>> {
        return std::shared_ptr<const config::Context>(std::make_shared<config::Context>(*config::build_context(nullptr)));
    };
    // A setup hook failure never reaches deps.fatal: none is set here, so the default would abort.
    // Instead, the headless shell records it with its own prefix and run_app returns.
    setup_deps.setup_hook = [](platform::Shell&) -> Result<void> { return make_error("menu: no display"); };
    run_app(failing_setup, std::move(setup_deps));
    EXPECT_EQ(failing_setup.fatal_error(), "Failed to setup app: error encountered during setup hook: menu: no display");
}

// Only one argument equal to "mcp" byte for byte chooses the relay. No arguments, other case, a
// prefix, a trailing space or an extra argument all start the application.
TEST(Startup, OnlyMcpAloneChoosesTheRelay) {
    using Args = std::vector<std::string>;
    EXPECT_TRUE(wants_mcp_relay(Args{"mcp"}));
    for (const auto& args : {Args{}, Args{"MCP"}, Args{"--mcp"}, Args{"mcp", "x"}, Args{"mcp "}}) {
        // Streaming the size labels which case failed.
        EXPECT_FALSE(wants_mcp_relay(args)) << args.size();
    }
}

// pthread_getattr_np reports the running thread's real stack size; the check uses GE because the
// system may round the requested size up.
TEST(Startup, ContextThreadHasTheBigStack) {
    std::size_t size = 0;
    auto ran = run_on_big_stack(8 * 1024 * 1024, [&] {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
    });
    ASSERT_TRUE(ran);
    EXPECT_GE(size, 8u * 1024 * 1024);
}

} // namespace
} // namespace pendra::startup

namespace pendra::startup {
namespace {

// Only HOME is set, so every app folder lands inside the test's temporary home.
paths::Environment home_env(const std::filesystem::path& home) {
    return {[home](std::string_view name) -> std::optional<std::string> {
                if (name == "HOME") return home.string();
                return std::nullopt;
            },
            [] { return std::optional<std::string>{}; }};
}

// Keeps only the four handler installs that setup_application makes, so other recorded calls such
// as windows and vibrancy do not disturb the comparisons.
std::vector<std::string> setup_calls(const platform::headless::HeadlessShell& shell) {
    std::vector<std::string> calls;
    for (const auto& call : shell.calls()) {
        if (call.starts_with("set_app_menu") || call.starts_with("set_key_monitor") ||
            call.starts_with("set_close_request_handler") || call.starts_with("set_page_load_handler")) {
            calls.push_back(call);
        }
    }
    return calls;
}

// Runs first in this file: the activation observer is installed once per process.
TEST(Setup, AMenuThatCannotBeSetFailsSetupAndNothingAfterItRuns) {
    platform::headless::HeadlessShell shell;
    // Makes set_app_menu fail with this text; setup_application returns that error unchanged, and
    // nothing after the menu step runs. This is why no key monitor is set and no activation
    // observer is installed.
    shell.fail_app_menu("menu: no display");
    std::string pattern = (std::filesystem::temp_directory_path() / "pendra-setup-XXXXXX").string();
    std::filesystem::path home = ::mkdtemp(pattern.data());
    // A false start_watchdog keeps the watchdog thread from starting in tests.
    auto result = setup_application(shell, home_env(home), false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "menu: no display");
    EXPECT_EQ(setup_calls(shell), std::vector<std::string>{"set_app_menu"});
    EXPECT_FALSE(commands::secure_input_state().flags().observer_installed);
    std::filesystem::remove_all(home);
}

TEST(Setup, PutsEveryPieceInPlaceInOrder) {
    platform::headless::HeadlessShell shell;
    WindowOptions main;
    main.label = "main";
    // A focused main window makes the application count as active when setup applies the first
    // activation.
    ASSERT_TRUE(shell.create_window(main));
    ASSERT_TRUE(shell.focus_window("main"));
    std::string pattern = (std::filesystem::temp_directory_path() / "pendra-setup-XXXXXX").string();
    std::filesystem::path home = ::mkdtemp(pattern.data());
    ASSERT_TRUE(setup_application(shell, home_env(home), false));
    EXPECT_TRUE(std::filesystem::is_directory(home / ".local/share/com.pendra.app"));
    // Setup creates the app data folder under HOME and makes it owner-only, owner_all being 0700.
    EXPECT_EQ(std::filesystem::status(home / ".local/share/com.pendra.app").permissions(),
              std::filesystem::perms::owner_all);
    // The MCP endpoint is published beside its socket, for the owner alone; on exit its file
    // goes (it names this run's token) and the socket stays for the next start to clear.
    auto endpoint = home / ".local/share/com.pendra.app/mcp-endpoint.json";
    EXPECT_EQ(std::filesystem::status(endpoint).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(std::filesystem::is_socket(home / ".local/share/com.pendra.app/mcp.sock"));
    // The exit removes only the endpoint file this run published; the socket stays.
    on_run_event(shell, platform::RunEvent::exit, home_env(home));
    EXPECT_FALSE(std::filesystem::exists(endpoint));
    EXPECT_TRUE(std::filesystem::exists(home / ".local/share/com.pendra.app/mcp.sock"));
    EXPECT_EQ(setup_calls(shell), (std::vector<std::string>{"set_app_menu", "set_key_monitor",
                                                            "set_close_request_handler", "set_page_load_handler"}));
    // The headless shell records the built menu; it has five top-level entries.
    EXPECT_EQ(shell.app_menu().size(), 5u);
    // The installed pieces work: a menu click and Ctrl+Tab reach the focused window, the
    // settings window's close button hides it.
    shell.click_menu("split_vertical");
    EXPECT_TRUE(shell.press_key({platform::kKeyTab, false, true}));
    std::vector<std::string> sent;
    for (const auto& e : shell.emitted()) {
        if (e.event == "menu-action") sent.push_back(e.target + " " + e.payload.dump());
    }
    // Both the menu click and the key press reach the focused main window as menu-action events,
    // in that order.
    EXPECT_EQ(sent, (std::vector<std::string>{"main \"split_vertical\"", "main \"next_tab\""}));
    WindowOptions settings;
    settings.label = "settings-window";
    ASSERT_TRUE(shell.create_window(settings));
    ASSERT_TRUE(shell.close_window("settings-window"));
    // The close request on the settings window hides it instead of closing it, so both windows are
    // still listed.
    EXPECT_EQ(shell.window_labels().size(), 2u);
    // Secure keyboard entry follows the activation from now on; a focused window is active.
    auto flags = commands::secure_input_state().flags();
    EXPECT_TRUE(flags.observer_installed);
    EXPECT_TRUE(flags.app_active);
    // report_activation drives the handler installed by setup, which passes activation on to the
    // secure-input state.
    shell.report_activation(false);
    EXPECT_FALSE(commands::secure_input_state().flags().app_active);
    shell.report_activation(true);
    EXPECT_TRUE(commands::secure_input_state().flags().app_active);
    std::filesystem::remove_all(home);
}


// Exit request and exit alike: secure keyboard entry off when we had it on (once); an endpoint
// file that is not this run's stays; a missing file or folder is passed over; other events
// touch nothing.
TEST(RunEvents, ExitStepsSwitchOffSecureInputAndLeaveAnotherRunsEndpointFile) {
    platform::headless::HeadlessShell shell;
    std::string pattern = (std::filesystem::temp_directory_path() / "pendra-exit-XXXXXX").string();
    std::filesystem::path data = ::mkdtemp(pattern.data());
    // PENDRA_DATA_DIR places the data folder in the temporary folder. The endpoint and socket
    // files are written by the test, so this run published neither.
    auto env = fake_env({{"PENDRA_DATA_DIR", data.string()}});
    auto endpoint = data / "mcp-endpoint.json";
    auto socket = data / "mcp.sock";
    std::ofstream(endpoint) << "{}";
    std::ofstream(socket) << "";
    auto& secure = commands::secure_input_state();
    // Secure-input state is process-wide; the recorder backend counts each real switch so that
    // repeated exit handling can be checked.
    auto& backend = static_cast<platform::SecureInputRecorder&>(secure.backend());
    secure.apply_setting(true);
    secure.apply_activation(true);
    // Secure entry is active only when the setting is on and the application is active.
    ASSERT_TRUE(secure.flags().active);
    int switches = backend.switches();

    // Events other than exit_requested and exit return at once, so neither the file nor secure
    // entry changes.
    for (auto event : {platform::RunEvent::ready, platform::RunEvent::window_event, platform::RunEvent::other}) {
        on_run_event(shell, event, env);
    }
    EXPECT_TRUE(std::filesystem::exists(endpoint));
    EXPECT_TRUE(secure.flags().active);
    EXPECT_EQ(backend.switches(), switches);

    // The exit request switches secure entry off with exactly one backend switch and leaves the
    // setting enabled.
    on_run_event(shell, platform::RunEvent::exit_requested, env);
    EXPECT_FALSE(secure.flags().active);
    EXPECT_FALSE(backend.is_enabled());
    EXPECT_EQ(backend.switches(), switches + 1);
    EXPECT_TRUE(secure.flags().enabled) << "the setting stays";
    // This run published no endpoint, so the file there is another run's and stays.
    EXPECT_TRUE(std::filesystem::exists(endpoint));
    EXPECT_TRUE(std::filesystem::exists(socket)) << "the socket file is not ours to remove";
    // The second pass finds nothing to do and says nothing.
    on_run_event(shell, platform::RunEvent::exit, env);
    EXPECT_EQ(backend.switches(), switches + 1);
    // A file that cannot be removed (a non-empty folder in its place) is passed over.
    std::filesystem::remove(endpoint);
    // A non-empty folder in the endpoint's place cannot be removed; on_run_event passes over the
    // failure without throwing.
    std::filesystem::create_directories(endpoint / "inside");
    on_run_event(shell, platform::RunEvent::exit, env);
    EXPECT_TRUE(std::filesystem::exists(endpoint));
    // Without any data folder nothing is touched.
    on_run_event(shell, platform::RunEvent::exit, fake_env({}));
    // Resets the process-wide secure-input state so that later tests start with it off.
    secure.apply_setting(false);
    secure.apply_activation(false);
    std::filesystem::remove_all(data);
}

// The setup on ready ends by filling the monospace font list on a thread of its own, so the
// settings' font choice does not wait for fontconfig.
TEST(Setup, WarmsUpTheMonospaceFontList) {
    platform::headless::HeadlessShell shell;
    std::string pattern = (std::filesystem::temp_directory_path() / "pendra-setup-XXXXXX").string();
    std::filesystem::path home = ::mkdtemp(pattern.data());
    paths::Environment env{[&](std::string_view name) -> std::optional<std::string> {
                               if (name == "HOME") return home.string();
                               return std::nullopt;
                           },
                           [] { return std::optional<std::string>{}; }};
    // Setup ends by starting a detached thread that fills the font cache; the test polls that
    // cache instead of joining the thread.
    ASSERT_TRUE(setup_application(shell, env, false).ok());
    std::optional<std::vector<std::string>> families;
    // Polls at most 600 times with 50 ms pauses, so the cache has up to 30 seconds to fill.
    for (int i = 0; i < 600 && !families; ++i) {
        families = fonts::monospace_families_if_cached();
        if (!families) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(families.has_value());
    // Expects DejaVu Sans Mono among the families, so this test depends on that font being
    // installed on the machine.
    EXPECT_NE(std::find(families->begin(), families->end(), "DejaVu Sans Mono"), families->end());
    std::filesystem::remove_all(home);
}

} // namespace
} // namespace pendra::startup
