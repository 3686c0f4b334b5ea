/*
 * Checks dependency_source on sample targets, glib_level's mapping of GLib flags, and one
 * end-to-end run of the library logger and GLib writer, comparing the stored lines and stderr.
 */
#include "log/dependency_log.hpp"
#include "log/glib_bridge.hpp"
#include "log/log_startup.hpp"
#include "log/test_files.hpp"

#include <glib.h>
#include <gtest/gtest.h>

namespace pendra::app_log {
namespace {

using namespace testing;

TEST(DependencySource, LastSegmentFilteredAndCut) {
    struct Case {
        std::string target;
        std::string source;
    };
    // The last case shows that the ten dropped '!' do not count toward the cut, so 56 'k' remain.
    const Case cases[] = {
        {"hyper::client::pool", "dep.pool"},
        {"store", "dep.store"},
        {"Gtk", "dep.Gtk"},
        {"GLib-GObject", "dep.GLib-GObject"},
        {"pendra::pty::", "log"},
        {"pendra::$%!", "log"},
        {"", "log"},
        {"a:b", "dep.ab"}, // a single colon separates nothing; it is dropped
        {"x::sp ace/slash", "dep.spaceslash"},
        {"x::" + std::string(70, 'm'), "dep." + std::string(56, 'm')},
        {"x::" + std::string(10, '!') + std::string(60, 'k'), "dep." + std::string(56, 'k')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(dependency_source(c.target), c.source);
    }
}

TEST(GlibLevel, FlagsBecomeFacadeLevels) {
    EXPECT_EQ(glib_level(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL), log::Level::error);
    EXPECT_EQ(glib_level(G_LOG_LEVEL_CRITICAL), log::Level::error);
    EXPECT_EQ(glib_level(G_LOG_LEVEL_WARNING), log::Level::warn);
    EXPECT_EQ(glib_level(G_LOG_LEVEL_MESSAGE), log::Level::info);
    EXPECT_EQ(glib_level(G_LOG_LEVEL_INFO), log::Level::info);
    EXPECT_EQ(glib_level(G_LOG_LEVEL_DEBUG), log::Level::debug);
    // A flag with no level bit maps to no level at all.
    EXPECT_EQ(glib_level(G_LOG_FLAG_RECURSION), std::nullopt);
}

// The facade and GLib's writer are process-wide: one test installs both and restores the
// facade afterwards (GLib keeps the writer for the rest of the run).
TEST(LibraryLogger, WarningsAndErrorsOfFacadeAndGlibBecomeDepLines) {
    TempFolder folder;
    auto file = folder.path / "pendra.log";
    auto log = make_app_log(file);
    log::reset_for_tests();
    // Its destructor resets the facade even when an ASSERT ends the test early.
    struct Restore {
        ~Restore() { log::reset_for_tests(); }
    } restore;

    ASSERT_TRUE(install_library_logger(log));
    EXPECT_EQ(log::max_level(), log::Level::warn);
    log::set_max_level(log::Level::debug);
    // A second install fails, leaves the level set just before it and never creates other.log, as
    // checked at the end.
    EXPECT_FALSE(install_library_logger(make_app_log(folder.path / "other.log")));
    EXPECT_EQ(log::max_level(), log::Level::debug); // left as it was
    log::set_max_level(log::Level::warn);

    // The result is not checked because GLib keeps a writer that an earlier test in this process
    // may have installed.
    install_glib_log_writer(); // true the first time in this process
    EXPECT_FALSE(install_glib_log_writer());

    ::testing::internal::CaptureStderr();
    // The newline in the message is stored as a space ("slow read").
    log::warn("pendra::pty::reader", "slow\nread");
    log::error("store", "disk full");
    log::info("store", "dropped");
    // The forwarder filters on its own too, whatever the facade's level.
    DependencyLogForwarder(log).log(log::Level::info, "store", "dropped too");
    g_log("Gtk", G_LOG_LEVEL_WARNING, "widget %s", "gone");
    g_log("GLib-GObject", G_LOG_LEVEL_CRITICAL, "assertion failed");
    // A null domain keeps nothing after "dep.", so the source is "log".
    g_log(nullptr, G_LOG_LEVEL_WARNING, "no domain");
    // GLib message and debug records map to info and debug, which the forwarder drops.
    g_log("Gtk", G_LOG_LEVEL_MESSAGE, "a message stays with GLib");
    g_log("Gtk", G_LOG_LEVEL_DEBUG, "debug stays with GLib");
    std::string mirrored = ::testing::internal::GetCapturedStderr();

    std::vector<std::string> stored;
    for (const auto& line : lines_of(file)) stored.push_back(without_time(line));
    EXPECT_EQ(stored, (std::vector<std::string>{
                          "warn dep.reader slow read",
                          "error dep.store disk full",
                          "warn dep.Gtk widget gone",
                          "error dep.GLib-GObject assertion failed",
                          "warn log no domain",
                      }));
    // Stored lines are also mirrored to standard error, with the time before the level.
    EXPECT_NE(mirrored.find(" warn dep.Gtk widget gone\n"), std::string::npos) << mirrored;
    EXPECT_FALSE(fs::exists(folder.path / "other.log"));
}

} // namespace
} // namespace pendra::app_log
