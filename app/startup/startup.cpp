#include "startup/startup.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include "config/context.hpp"
#include "core/fatal.hpp"
#include "core/os_error.hpp"
#include "core/signal_stack.hpp"
#include "state/state.hpp"

namespace pendra::startup {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void default_fatal(const std::string& message) { fatal::fail(message); }

} // namespace

bool wants_mcp_relay(const std::vector<std::string>& args) { return args.size() == 1 && args[0] == "mcp"; }

Result<void> run_on_big_stack(std::size_t stack_bytes, std::function<void()> fn) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int error = pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread{};
    auto* task = new std::function<void()>(std::move(fn));
    if (error == 0) {
        error = pthread_create(
            &thread, &attributes,
            [](void* data) -> void* {
                std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(data));
                threads::install_signal_stack_for_current_thread();
                (*owned)();
                return nullptr;
            },
            task);
    }
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        delete task;
        return make_error(std::string("unable to create thread with 8MiB stack: ") + os_error_text(error));
    }
    error = pthread_join(thread, nullptr);
    if (error != 0) return make_error(std::string("failed to join thread: ") + os_error_text(error));
    return {};
}

int run_app(platform::Shell& shell, StartupDeps deps) {
    auto fatal = deps.fatal ? deps.fatal : std::function<void(const std::string&)>(default_fatal);

    // 1-2. Where the log lives, and the one lock every writer of the log files takes.
    auto log_path = paths::log_file(deps.env);
    auto log_lock = std::make_shared<std::mutex>();

    // 3. Back-traces in crash reports, unless the environment already decided.
    if (!deps.env.get(fatal::kBacktraceVariable) && deps.set_env) deps.set_env(fatal::kBacktraceVariable, "1");

    // 4-5. The crash hook, then the library logger.
    if (deps.install_crash_hook) deps.install_crash_hook(log_path, log_lock);
    if (deps.install_logger) deps.install_logger(log_path, log_lock);

    // 6-7. The shell's facilities, in order.
    if (deps.make_facilities) {
        for (auto& facility : deps.make_facilities()) shell.register_facility(std::move(facility));
    }

    // 8. The six state objects, in order.
    auto& states = shell.states();
    states.manage(std::make_shared<state::AppState>());
    states.manage(std::make_shared<state::AppLog>(state::AppLog{log_path, log_lock}));
    states.manage(std::make_shared<state::Watchdog>());
    states.manage(std::make_shared<state::McpManager>());
    states.manage(std::make_shared<state::EditorState>());
    states.manage(std::make_shared<state::McpBridge>());

    // 9. The command handler and the setup hook.
    if (deps.make_command_handler) shell.set_command_handler(deps.make_command_handler(shell));
    if (deps.setup_hook) shell.set_setup_hook(deps.setup_hook);

    // 10. The context, built on a thread with a big stack while this thread waits.
    Result<std::shared_ptr<const config::Context>> context = make_error("the context was not built");
    auto joined = run_on_big_stack(kContextStack, [&] { context = deps.build_context(); });
    if (!joined) fatal(joined.error());
    if (!context) fatal(context.error());

    // 11. The application: the event loop and the shell's state, no window yet.
    auto built = shell.build(std::move(context).value());
    if (!built) fatal("error while running pendra: " + built.error());

    // 12. Serve the event loop until the process ends.
    return shell.run(deps.run_event_handler);
}

} // namespace pendra::startup
