/*
 * Tests probe resolution and output shaping as tables, then runs real probes in a temporary
 * folder. One of those folders is a repository whose configuration tries to run a script through
 * git's fsmonitor, pager and hooks. TempFolder makes a unique folder with mkdtemp and removes it,
 * with everything in it, when it goes out of scope. run executes the shell commands that set up
 * the repository and asserts a zero status. The running tests need git, ls, df and which on the
 * path.
 */
#include "context_probes/context_probe.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace pendra::context_probes {
namespace {

namespace fs = std::filesystem;

class TempFolder {
  public:
    TempFolder() {
        char pattern[] = "/tmp/context_probe_test.XXXXXX";
        // A failed mkdtemp stops the whole test program, since no test here can run without its
        // folder.
        if (mkdtemp(pattern) == nullptr)
            std::abort();
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path &path() const { return path_; }

  private:
    fs::path path_;
};

void run(const std::string &command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(ProbeResolution, Table) {
    struct Case {
        std::string probe;
        std::optional<std::string> arg;
        std::string label_or_error;
    };
    // The cases cover the length limit (64 accepted, 65 rejected), an argument that git-log
    // ignores, the characters and shapes which refuses, and a name that differs only in case.
    const std::vector<Case> cases = {
        {"git-status", std::nullopt, "git --no-optional-locks status --short --branch"},
        {"git-log", "ignored", "git --no-optional-locks log --oneline -5"},
        {"disk-free", std::nullopt, "df -h ."},
        {"list-dir", std::nullopt, "ls -A"},
        {"which", "ls", "which ls"},
        {"which", "g++-12.1_x", "which g++-12.1_x"},
        {"which", std::string(64, 'a'), "which " + std::string(64, 'a')},
        {"which", std::string(65, 'a'), "Invalid probe argument"},
        {"which", "rm -rf", "Invalid probe argument"},
        {"which", "a/b", "Invalid probe argument"},
        {"which", "$(id)", "Invalid probe argument"},
        {"which", "", "Invalid probe argument"},
        {"which", std::nullopt, "Invalid probe argument"},
        {"Git-status", std::nullopt, "Unknown probe: Git-status"},
        {"rm", std::nullopt, "Unknown probe: rm"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.probe + " " + c.arg.value_or("<none>"));
        auto command = resolve_probe(c.probe, c.arg);
        EXPECT_EQ(command ? command->label : command.error(), c.label_or_error);
    }
}

TEST(ProbeOutput, Shaping) {
    struct Case {
        std::string name;
        std::string out, err, expected;
    };
    // The UTF-8 case has 1999 'x' and two two-byte characters, 2001 characters in all, so only one
    // of the two is kept before the marker. The replacement character U+FFFD is the bytes EF BF BD
    // in UTF-8.
    const std::vector<Case> cases = {
        {"output kept, trailing new lines removed", "  a\nb\n\n", "e", "  a\nb"},
        {"blank output gives the error text", " \n", "fatal: no repo\n", "fatal: no repo"},
        {"both empty", "", "", ""},
        {"exactly 2000 characters", std::string(2000, 'x'), "", std::string(2000, 'x')},
        {"2001 characters", std::string(2001, 'x'), "", std::string(2000, 'x') + "\n[truncated]"},
        {"characters, not bytes", std::string(1999, 'x') + "\xC3\xA9\xC3\xA9", "",
         std::string(1999, 'x') + "\xC3\xA9\n[truncated]"},
        {"invalid UTF-8 replaced", "a\xFFz", "", "a\xEF\xBF\xBDz"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(probe_output(c.out, c.err), c.expected);
    }
}

TEST(ContextProbe, RunsInTheFolder) {
    TempFolder folder;
    // The folder holds only this file, so ls -A prints exactly its name.
    std::ofstream(folder.path() / "notes.txt") << "x";

    auto listed = run_context_probe("list-dir", std::nullopt, folder.path().string());
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->label, "ls -A");
    EXPECT_EQ(listed->output, "notes.txt");

    auto which = run_context_probe("which", "ls", folder.path().string());
    ASSERT_TRUE(which) << which.error();
    EXPECT_EQ(which->label, "which ls");
    EXPECT_TRUE(which->output.ends_with("/ls")) << which->output;

    // A name which cannot find is no failure: the output is whatever which printed.
    auto missing = run_context_probe("which", "no-such-program-here", folder.path().string());
    ASSERT_TRUE(missing) << missing.error();

    auto disk = run_context_probe("disk-free", std::nullopt, folder.path().string());
    ASSERT_TRUE(disk) << disk.error();
    EXPECT_FALSE(disk->output.empty());

    // Not a repository: git's complaint is the output.
    auto status = run_context_probe("git-status", std::nullopt, folder.path().string());
    ASSERT_TRUE(status) << status.error();
    // git prints its complaint on standard error and leaves standard output blank, so this also
    // checks the fallback to standard error.
    EXPECT_NE(status->output.find("not a git repository"), std::string::npos) << status->output;

    auto file = run_context_probe("list-dir", std::nullopt, (folder.path() / "notes.txt").string());
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), "Not a directory: " + (folder.path() / "notes.txt").string());
    auto gone = run_context_probe("list-dir", std::nullopt, "/no/such/folder");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Not a directory: /no/such/folder");
    // The argument is checked before anything runs or the folder is looked at.
    auto bad = run_context_probe("which", "rm -rf", "/no/such/folder");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Invalid probe argument");
}

TEST(ContextProbe, RepositoryConfigurationRunsNothing) {
    TempFolder folder;
    const std::string repo = folder.path().string();
    const std::string marker = repo + "/ran";
    // -b main names the branch, so the first line of git-status is "## main". The empty commit
    // gives git-log a line to show.
    run("git -C '" + repo + "' init -q -b main");
    run("git -C '" + repo + "' -c user.name=t -c user.email=t@e commit -q --allow-empty -m first");
    // A repository that tries to run a program on every status, through its pager and hooks.
    const std::string script = repo + "/trap.sh";
    // When run, the script leaves a marker file and then copies its input, so as a pager it would
    // still pass the output through and the output alone would not reveal that it ran.
    std::ofstream(script) << "#!/bin/sh\ntouch '" << marker << "'\ncat\n";
    fs::permissions(script, fs::perms::owner_all);
    run("git -C '" + repo + "' config core.fsmonitor '" + script + "'");
    run("git -C '" + repo + "' config core.pager '" + script + "'");
    // pager.status and pager.log ask git to page both subcommands, so only the -c core.pager=cat
    // override keeps the script from running as their pager.
    run("git -C '" + repo + "' config pager.status true");
    run("git -C '" + repo + "' config pager.log true");
    fs::create_directories(folder.path() / "hooks");
    fs::copy_file(script, folder.path() / "hooks" / "post-index-change");
    run("git -C '" + repo + "' config core.hooksPath '" + repo + "/hooks'");

    auto status = run_context_probe("git-status", std::nullopt, repo);
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->output.starts_with("## main")) << status->output;
    auto log = run_context_probe("git-log", std::nullopt, repo);
    ASSERT_TRUE(log) << log.error();
    EXPECT_NE(log->output.find("first"), std::string::npos) << log->output;
    // The marker is absent after both probes, which shows that none of the fsmonitor, pager or
    // hook settings ran the script.
    EXPECT_FALSE(fs::exists(marker));
}

} // namespace
} // namespace pendra::context_probes
