// The Linux desktop with real programs: stand-in editors, xdg-open and control centre on a
// temporary PATH (the editors found through a login shell whose profile sets that PATH) that
// write down the arguments they get, and a notification reaching a notification daemon on a
// private session bus (run by with_notification_bus.sh).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "hosts/process_run.hpp"
#include "platform/linux/linux_desktop.hpp"

namespace pendra::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A home folder whose profile puts only the stand-in folder on the login shell's PATH, and the
// same PATH for this process; both put back afterwards.
class StandIns : public ::testing::Test {
  protected:
    StandIns() {
        std::string pattern = (fs::temp_directory_path() / "pendra-desktop-XXXXXX").string();
        home_ = ::mkdtemp(pattern.data());
        bin_ = home_ / "bin";
        fs::create_directory(bin_);
        log_ = home_ / "argv.log";
        std::ofstream(home_ / ".profile") << "PATH='" << bin_.string() << "'\n";
        saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("HOME", home_.c_str(), 1);
        // Only the stand-ins: a real xdg-open or editor must never start here.
        ::setenv("PATH", bin_.c_str(), 1);
    }
    ~StandIns() override {
        ::setenv("HOME", saved_home_.c_str(), 1);
        ::setenv("PATH", saved_path_.c_str(), 1);
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    // A program that appends "<name>|<argument count>|<each argument>" and exits with the
    // status (or keeps running for "sleep").
    void stand_in(const std::string &name, const std::string &ending = "exit 0") {
        std::ofstream script(bin_ / name);
        script << "#!/bin/sh\n{ printf '%s|%s' '" << name
               << "' \"$#\"; for a in \"$@\"; do printf '|%s' \"$a\"; done; "
               << "printf '\\n'; } >> '" << log_.string() << "'\n"
               << ending << "\n";
        script.close();
        fs::permissions(bin_ / name, fs::perms::owner_all);
    }
    std::string logged() { return read_text(log_); }
    void clear_log() { fs::remove(log_); }

    fs::path home_, bin_, log_;
    std::string saved_home_, saved_path_;
    // Long enough for a stand-in that fails to have ended even on a busy machine.
    LinuxDesktop desktop_{3000ms};
};

TEST_F(StandIns, EditorsAreTriedInOrderWithThePathAsOneWord) {
    const std::string path = (home_ / "it's a \"$HOME\" `x`; dir").string();
    fs::create_directory(path);
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> programs; // name, ending
        std::string answer;                                        // or the error
        bool ok;
        std::string log;
    } cases[] = {
        {"no editor: the system opener",
         {{"xdg-open", "exit 0"}},
         "xdg-open",
         true,
         "xdg-open|1|" + path + "\n"},
        {"cursor missing, code there",
         {{"code", "exit 0"}, {"zed", "exit 0"}},
         "code",
         true,
         "code|1|" + path + "\n"},
        {"an editor that fails is passed over",
         {{"cursor", "exit 3"}, {"code", "exit 0"}},
         "code",
         true,
         "cursor|1|" + path + "\ncode|1|" + path + "\n"},
        {"an editor still running counts as open",
         {{"subl", "exec /bin/sleep 3"}},
         "subl",
         true,
         "subl|1|" + path + "\n"},
        {"nothing takes it",
         {{"zed", "exit 1"}, {"xdg-open", "exit 4"}},
         "No editor found (tried cursor, code, zed, subl, xdg-open)",
         false,
         "zed|1|" + path + "\nxdg-open|1|" + path + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &entry : fs::directory_iterator(bin_))
            fs::remove(entry.path());
        clear_log();
        for (const auto &[name, ending] : c.programs)
            stand_in(name, ending);
        auto opened = desktop_.open_in_editor(path);
        EXPECT_EQ(opened.ok(), c.ok);
        EXPECT_EQ(opened ? *opened : opened.error(), c.answer);
        // A program still running when the answer came may not have written its line yet.
        for (auto waited = 0ms; logged() != c.log && waited < 20s; waited += 50ms)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(logged(), c.log);
    }
}

TEST_F(StandIns, UrlsAndSettingsReachTheirOpenersAndFailuresAreReported) {
    stand_in("xdg-open", "[ \"$1\" != https://fail.example/ ]");
    EXPECT_TRUE(desktop_.open_url("https://example.com/a?b=1&c=$(x);y"));
    auto failed = desktop_.open_url("https://fail.example/");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to open URL: xdg-open exited with status 1");
    EXPECT_EQ(logged(),
              "xdg-open|1|https://example.com/a?b=1&c=$(x);y\nxdg-open|1|https://fail.example/\n");

    clear_log();
    auto missing = desktop_.open_notification_settings();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to open notification settings");
    stand_in("gnome-control-center", "exit 0");
    EXPECT_TRUE(desktop_.open_notification_settings());
    EXPECT_EQ(logged(), "gnome-control-center|1|notifications\n");
    stand_in("gnome-control-center", "exit 1");
    EXPECT_EQ(desktop_.open_notification_settings().error(),
              "Failed to open notification settings");
    fs::remove(bin_ / "xdg-open");
    auto unstartable = desktop_.open_url("https://example.com/");
    ASSERT_FALSE(unstartable);
    EXPECT_TRUE(
        unstartable.error().starts_with("Failed to open URL: xdg-open: No such file or directory"))
        << unstartable.error();
}

// Runs gdbus against the mock notification daemon.
void mock_call(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"call",          "--session",
                                     "--dest",        "org.freedesktop.Notifications",
                                     "--object-path", "/org/freedesktop/Notifications",
                                     "--method"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto ran = hosts::run_process({"gdbus", argv});
    ASSERT_TRUE(ran && ran->success()) << (ran ? ran->err : ran.error());
}

TEST(Notifications, ReachTheSessionBusWithTheBodyShownAsTyped) {
    const char *log = std::getenv("PENDRA_TEST_NOTIFICATION_LOG");
    if (log == nullptr)
        GTEST_SKIP()
            << "runs under with_notification_bus.sh (ctest: linux_desktop_notification_test)";
    LinuxDesktop desktop;
    const std::string title = "Agent \"fix\" 'done'";
    const std::string body = "<b>3 files</b> & more\nsecond line";
    auto shown = desktop.notify(title, body);
    ASSERT_TRUE(shown) << shown.error();
    // The daemon reads markup in bodies, so the body arrives escaped.
    EXPECT_NE(read_text(log).find("Notify \"pendra\" 0 \"\" \"" + title +
                                  "\" \"&lt;b&gt;3 files&lt;/b&gt; &amp; more\nsecond line\""),
              std::string::npos)
        << read_text(log);

    // A daemon that shows bodies as plain text gets the body unchanged.
    mock_call({"org.freedesktop.DBus.Mock.AddMethod", "org.freedesktop.Notifications",
               "GetCapabilities", "", "as", "ret = ['body']"});
    ASSERT_TRUE(desktop.notify("plain", body));
    EXPECT_NE(read_text(log).find("\"plain\" \"" + body + "\""), std::string::npos)
        << read_text(log);
}

} // namespace
} // namespace pendra::platform
