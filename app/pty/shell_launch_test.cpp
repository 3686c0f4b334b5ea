/*
 * Checks the launch pieces against hand-built hosts, so the tests do not depend on the machine's
 * shells, locales or environment. Table-driven cases cover the order of shell choice, names and
 * arguments, threshold text, and the terminal environment. A fixture gives each folder test its
 * own temporary root, where build_shell_launch writes real integration folders. Those tests check
 * the files, their modes, and the error text of each failing step.
 */
#include "pty/shell_launch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <set>

#include "pty/integration_scripts.hpp"

namespace pendra::pty {
namespace {
namespace fs = std::filesystem;

// The host's executable probe accepts only the listed paths and its locale probe accepts every
// name. By default only /bin/bash and /bin/sh exist.
HostEnvironment host_with(std::map<std::string, std::string> variables,
                          std::optional<LoginUser> user = std::nullopt,
                          std::set<std::string> executables = {"/bin/bash", "/bin/sh"}) {
    HostEnvironment host;
    host.variables = std::move(variables);
    host.login_user = std::move(user);
    // The set is captured by value, so the probe stays valid after the argument is gone.
    host.is_executable = [executables](const std::string &path) {
        return executables.count(path) > 0;
    };
    host.has_locale = [](const std::string &) { return true; };
    return host;
}

TEST(ShellLaunch, ChoosesAnExistingShell) {
    const LoginUser user{"ada", "/usr/bin/fish", "/home/ada"};
    struct Case {
        const char *name;
        HostEnvironment host;
        std::string shell;
    };
    // The order under test: the password database's shell if executable, then SHELL, then
    // /bin/bash, then /bin/sh with no check at all.
    const Case cases[] = {
        // Regression: $SHELL came before the password database's login shell.
        {"the password database first",
         host_with({{"SHELL", "/usr/bin/zsh"}}, user, {"/usr/bin/zsh", "/usr/bin/fish"}),
         "/usr/bin/fish"},
        {"login shell missing on disk: SHELL",
         host_with({{"SHELL", "/usr/bin/zsh"}}, user, {"/usr/bin/zsh"}), "/usr/bin/zsh"},
        {"no password entry: SHELL",
         host_with({{"SHELL", "/usr/bin/zsh"}}, std::nullopt, {"/usr/bin/zsh"}), "/usr/bin/zsh"},
        {"SHELL relative: bash",
         host_with({{"SHELL", "zsh"}}, std::nullopt, {"zsh", "/bin/bash"}), "/bin/bash"},
        {"SHELL not UTF-8: bash",
         host_with({{"SHELL", "/bin/\xff"}}, std::nullopt, {"/bin/\xff", "/bin/bash"}),
         "/bin/bash"},
        {"nothing known: bash", host_with({}), "/bin/bash"},
        {"no bash: sh, never a missing zsh", host_with({}, std::nullopt, {}), "/bin/sh"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_shell(c.host), c.shell);
    }
}

TEST(ShellLaunch, NamesAndArguments) {
    // Nothing is created at this path; it only shapes the expected bash and fish arguments.
    const fs::path dir = "/run/user/1/pendra/pendra-x-1";
    struct Case {
        const char *path;
        std::string name;
        std::vector<std::string> args;
    };
    // Names match exactly and case-sensitively, so zsh-5.9 and Zsh get no integration and only -l.
    const Case cases[] = {
        {"/bin/zsh", "zsh", {"-l"}},
        {"/usr/local/bin/fish",
         "fish",
         {"-l", "--init-command=source '" + dir.string() + "/init.fish'"}},
        {"/bin/bash", "bash", {"--rcfile", dir.string() + "/bashrc"}},
        {"/bin/zsh-5.9", "zsh-5.9", {"-l"}},
        {"/bin/Zsh", "Zsh", {"-l"}},
        {"/bin/sh", "sh", {"-l"}},
        {"/", "", {"-l"}},
        {"/bin/..", "", {"-l"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(shell_name(c.path), c.name);
        EXPECT_EQ(shell_arguments(c.name, dir), c.args);
    }
    // fish reads the path back through its own quoting.
    EXPECT_EQ(scripts::fish_quoted("/tmp/it's a \\ dir"), "'/tmp/it\\'s a \\\\ dir'");
    // POSIX single quoting closes the quote, writes the quote character inside double quotes, then
    // reopens.
    EXPECT_EQ(scripts::single_quoted("/Users/o'neil"), "'/Users/o'\"'\"'neil'");
}

TEST(ShellLaunch, DurationThresholdText) {
    struct Case {
        std::optional<double> value;
        const char *text;
    };
    // Covers the default, the clamps (negative and NaN to 0, 1e21 and infinity to 1e15), and small
    // values written without an exponent.
    const Case cases[] = {
        {std::nullopt, "2"},
        {2.0, "2"},
        {1.5, "1.5"},
        {0.25, "0.25"},
        {0.5, "0.5"},
        {-5.0, "0"},
        {0.0, "0"},
        {std::nan(""), "0"},
        {1e-7, "0.0000001"},
        {1e21, "1000000000000000"},
        {std::numeric_limits<double>::infinity(), "1000000000000000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(duration_threshold_text(c.value), c.text);
    }
}

TEST(ShellLaunch, TerminalEnvironment) {
    // LANG=C is valid UTF-8 text and so is kept, while the host's TERM is replaced.
    auto host = host_with({{"PATH", "/usr/bin"}, {"LANG", "C"}, {"TERM", "dumb"}});
    auto env = terminal_environment(host, "/bin/bash", 0.5);
    EXPECT_EQ(env["PATH"], "/usr/bin");
    EXPECT_EQ(env["LANG"], "C");
    EXPECT_EQ(env["TERM"], "xterm-256color");
    EXPECT_EQ(env["COLORTERM"], "truecolor");
    EXPECT_EQ(env["TERM_PROGRAM"], "pendra");
    EXPECT_EQ(env["TERM_PROGRAM_VERSION"], "0.6.2");
    EXPECT_EQ(env["PENDRA_DURATION_THRESHOLD"], "0.5");
    EXPECT_EQ(env["SHELL"], "/bin/bash");

    // No LANG, or one that is not UTF-8: a UTF-8 locale the system has.
    for (auto variables : {std::map<std::string, std::string>{},
                           std::map<std::string, std::string>{{"LANG", "\xc3("}}}) {
        auto with_locale = host_with(variables);
        EXPECT_EQ(terminal_environment(with_locale, "/bin/sh", std::nullopt)["LANG"],
                  "en_US.UTF-8");
        // Without the preferred locale on the system, the fallback is chosen.
        with_locale.has_locale = [](const std::string &) { return false; };
        EXPECT_EQ(terminal_environment(with_locale, "/bin/sh", std::nullopt)["LANG"], "C.UTF-8");
    }

    EXPECT_EQ(user_zdotdir(host_with({{"ZDOTDIR", "/custom"}, {"HOME", "/home/a"}})), "/custom");
    EXPECT_EQ(user_zdotdir(host_with({{"HOME", "/home/a"}})), "/home/a");
    // With neither variable set, the literal tilde is returned.
    EXPECT_EQ(user_zdotdir(host_with({})), "~");
}

class LaunchFolders : public ::testing::Test {
  protected:
    // mkdtemp fills in the Xs in place and creates the folder with owner-only access. Each test
    // gets its own root, which TearDown removes.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "pendra-launch-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(LaunchFolders, IntegrationFilesPerShell) {
    struct Case {
        const char *shell;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"/usr/bin/zsh", {".zshenv", ".zprofile", ".zlogin", ".zlogout", ".zshrc"}},
        {"/usr/bin/bash", {"bashrc"}},
        {"/usr/bin/fish", {"init.fish"}},
        {"/usr/bin/dash", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shell);
        // TMPDIR points the private base into the test root, and a HOME containing a single quote
        // exercises quoting in zshenv. Only the tested shell is executable and there is no
        // password entry, so SHELL is the one chosen.
        auto host =
            host_with({{"SHELL", c.shell}, {"HOME", "/home/o'neil"}, {"TMPDIR", root_.string()}},
                      std::nullopt, {c.shell});
        // Session id-1 and the working folder /nowhere, which is never checked on disk. The
        // threshold 3.0 formats as 3.
        auto launch = build_shell_launch(host, {"id-1", "/nowhere", 3.0});
        ASSERT_TRUE(launch) << launch.error();
        EXPECT_EQ(launch->command.program, c.shell);
        EXPECT_EQ(launch->command.working_folder, "/nowhere");
        EXPECT_EQ(launch->command.home_folder, "/home/o'neil");
        EXPECT_EQ(launch->command.environment.at("PENDRA_DURATION_THRESHOLD"), "3");
        // A shell with no integration, such as dash, gets no folder and only -l.
        if (c.files.empty()) {
            EXPECT_FALSE(launch->integration_dir);
            EXPECT_EQ(launch->command.args, std::vector<std::string>{"-l"});
            continue;
        }
        ASSERT_TRUE(launch->integration_dir);
        fs::path dir = *launch->integration_dir;
        EXPECT_EQ(dir.filename().string(), "pendra-" + shell_name(c.shell) + "-id-1");
        // The session folder sits inside the private base, which itself sits directly under
        // TMPDIR.
        EXPECT_EQ(dir.parent_path().parent_path(), root_);
        for (const auto &file : c.files) {
            struct stat info {};
            // lstat reports a symlink in place of a script as a link, without following it. Each
            // script must have mode 0600.
            ASSERT_EQ(::lstat((dir / file).c_str(), &info), 0) << file;
            EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
        }
        if (shell_name(c.shell) == "zsh") {
            EXPECT_EQ(launch->command.environment.at("ZDOTDIR"), dir.string());
            std::ifstream zshenv(dir / ".zshenv");
            std::string first;
            std::getline(zshenv, first);
            // The first zshenv line records the user's own folder, single-quoted.
            EXPECT_EQ(first, "export PENDRA_ORIG_ZDOTDIR='/home/o'\"'\"'neil'");
        }
    }
}

TEST_F(LaunchFolders, FailuresNameTheStep) {
    // The private base folder is open to others: the folder step fails and nothing is written.
    fs::path base = root_ / ("pendra-" + std::to_string(::geteuid()));
    fs::create_directory(base);
    // perms::all makes it mode 0777, open to everyone.
    fs::permissions(base, fs::perms::all);
    auto host = host_with({{"SHELL", "/usr/bin/zsh"}, {"TMPDIR", root_.string()}}, std::nullopt,
                          {"/usr/bin/zsh"});
    auto launch = build_shell_launch(host, {"id-2", std::nullopt, std::nullopt});
    ASSERT_FALSE(launch);
    EXPECT_EQ(launch.error().rfind("Failed to create zsh integration dir: ", 0), 0u)
        << launch.error();

    // A folder where .zshrc should go: the write of that file fails with its own text.
    fs::permissions(base, fs::perms::owner_all);
    // A directory named .zshrc makes the last of the five writes fail after the first four
    // succeed.
    fs::create_directories(base / "pendra-zsh-id-3" / ".zshrc");
    // The session folder is narrowed to owner-only access so the folder step accepts it.
    fs::permissions(base / "pendra-zsh-id-3", fs::perms::owner_all);
    launch = build_shell_launch(host, {"id-3", std::nullopt, std::nullopt});
    ASSERT_FALSE(launch);
    // The error text names the failed file, not the folder step.
    EXPECT_EQ(launch.error().rfind("Failed to write zshrc: ", 0), 0u) << launch.error();
}

} // namespace
} // namespace pendra::pty
