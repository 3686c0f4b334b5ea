/*
 * Tests decide_session_bus against a table of environments and look-up answers, recording whether
 * the look-up ran at all. It then runs settle_session_bus against a dbus-daemon started in a
 * temporary runtime folder. That test checks that the settled address really connects, and that a
 * second call keeps the address.
 */
#include "platform/linux/session_bus.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

namespace pendra::platform {
namespace {

namespace fs = std::filesystem;

TEST(SessionBus, LookedUpOnlyWhenTheEnvironmentNamesNoneAndPassedOnOnlyWhenItIsAnAddress) {
    struct Case {
        const char *what;
        std::map<std::string, std::string> environment;
        BusLookupResult found;
        bool looked_up;
        std::optional<std::string> address;
        std::string problem;
    };
    const std::string socket = "unix:path=/run/user/1000/bus";
    // Each case gives the environment the variable function reads, what the look-up returns,
    // whether the look-up must run, and the expected address and problem. The first case keeps a
    // named address even though the look-up would answer another one.
    const Case cases[] = {
        {"the user's address, not looked at",
         {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nowhere"}},
         {socket, ""},
         false,
         std::nullopt,
         ""},
        {"none named, one found", {}, {socket, ""}, true, socket, ""},
        {"named empty is none named",
         {{"DBUS_SESSION_BUS_ADDRESS", ""}},
         {socket, ""},
         true,
         socket,
         ""},
        {"none found",
         {},
         {std::nullopt, "Cannot autolaunch D-Bus without X11 $DISPLAY"},
         true,
         std::nullopt,
         "no session bus found: Cannot autolaunch D-Bus without X11 $DISPLAY"},
        {"an empty answer",
         {},
         {std::string(), ""},
         true,
         std::nullopt,
         "no session bus found: no address"},
        {"an answer that is no address",
         {},
         {std::string("/run/user/1000/bus"), ""},
         true,
         std::nullopt,
         "no session bus found: the look-up answered an address that is not one "
         "(/run/user/1000/bus)"},
    };
    for (const auto &c : cases) {
        // Reset for each case, so each check sees only that case's own call to the look-up.
        bool looked_up = false;
        auto variable = [&](std::string_view name) -> std::optional<std::string> {
            auto found = c.environment.find(std::string(name));
            if (found == c.environment.end())
                return std::nullopt;
            return found->second;
        };
        auto decision = decide_session_bus(variable, [&] {
            looked_up = true;
            return c.found;
        });
        EXPECT_EQ(looked_up, c.looked_up) << c.what;
        EXPECT_EQ(decision.address, c.address) << c.what;
        EXPECT_EQ(decision.problem, c.problem) << c.what;
    }
}

// The real look-up: a bus listening in the runtime folder, no address in the environment. The
// address settled must be one this process (and so its children) can connect to.
TEST(SessionBus, SettlesTheRuntimeFoldersBusIntoTheEnvironment) {
    // mkdtemp replaces the XXXXXX in the array itself, so pattern then holds the created folder's
    // name.
    char pattern[] = "/tmp/pendra-bus-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path runtime = pattern;
    const auto socket = runtime / "bus";
    const std::string listen = "--address=unix:path=" + socket.string();
    pid_t daemon = ::fork();
    ASSERT_GE(daemon, 0);
    // The child replaces itself with a dbus-daemon listening on runtime/bus. If exec fails it ends
    // with _exit(127), so it never returns into the test's own code.
    if (daemon == 0) {
        ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                 listen.c_str(), nullptr);
        ::_exit(127);
    }
    // Polls up to 400 times at 25 ms, about 10 s in all, for the daemon to create its socket file.
    for (int i = 0; i < 400 && !fs::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(fs::exists(socket)) << "dbus-daemon did not start";

    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // With no address named and XDG_RUNTIME_DIR pointing at the folder, GIO's look-up finds the
    // folder's bus socket, so the expected value is "unix:path=" plus runtime/bus.
    EXPECT_EQ(settle_session_bus(), "");
    const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(std::string(address), "unix:path=" + socket.string());

    GError *error = nullptr;
    // Connects as a message-bus client. A unique name is given only once the bus has answered the
    // connection's Hello, which proves that something is listening at the settled address.
    GDBusConnection *connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_NE(connection, nullptr) << (error ? error->message : "");
    if (connection != nullptr) {
        EXPECT_NE(g_dbus_connection_get_unique_name(connection), nullptr);
        g_object_unref(connection);
    }
    if (error != nullptr)
        g_error_free(error);

    // Settled once: a second call leaves the address as it is, whatever the look-up would say.
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
    // The environment now names an address, so the look-up is skipped and the bad XDG_RUNTIME_DIR
    // has no effect on the answer.
    EXPECT_EQ(settle_session_bus(), "");
    EXPECT_EQ(std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")), "unix:path=" + socket.string());

    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    fs::remove_all(runtime);
}

} // namespace
} // namespace pendra::platform
