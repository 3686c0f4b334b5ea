// The worktree bootstrap with real processes: detection on real folders, stand-in package
// managers (found by the login shell through the test home's profile) that print to both
// streams, leave a last line open, fail or kill themselves, the lines reaching the transcript
// and the agent:output events, and the same on an ssh host on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>

#include "agent/transcript.hpp"
#include "agent_store/bootstrap.hpp"
#include "agent_store/bootstrap_commands.hpp"
#include "agent_store/test_support.hpp"
#include "core/app_data_folder.hpp"
#include "hosts/loopback_sshd.hpp"
#include "ipc/test_support.hpp"
#include "platform/headless/headless_shell.hpp"

namespace pendra::agent_store {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempHome;

// Creates the file empty, or truncates it if it exists.
void touch(const fs::path &file) {
    std::ofstream(file) << "";
}

struct Line {
    std::string stream, text;
    bool operator==(const Line &) const = default;
};

// Collects what a run hands its sink, from any thread.
struct Recorder {
    std::mutex lock;
    std::vector<Line> lines;
    std::function<LineSink()> maker() {
        return [this] {
            return [this](std::string_view stream, const std::string &line) {
                std::lock_guard guard(lock);
                lines.push_back({std::string(stream), line});
            };
        };
    }
    // Reads without the lock, so it is called only after the run has returned.
    std::vector<std::string> of(const std::string &stream) {
        std::vector<std::string> out;
        for (auto &line : lines)
            if (line.stream == stream)
                out.push_back(line.text);
        return out;
    }
};

class Bootstrap : public ::testing::Test {
  protected:
    Bootstrap() {
        // The quote, double quotes, space and $ in the name break any unquoted use of the path in
        // the cd command.
        worktree_ = home_.home() / "it's a \"work\" tree $x";
        fs::create_directories(worktree_);
        bin_ = home_.home() / "bin";
        fs::create_directory(bin_);
        // The profile puts bin_ first on PATH for the login shell that runs each step, so the
        // scripts written by stand_in are the ones found.
        std::ofstream(home_.home() / ".profile")
            << "PATH='" << bin_.string() << "':/usr/bin:/bin\n";
        saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", home_.home().c_str(), 1);
    }
    ~Bootstrap() override { ::setenv("HOME", saved_home_.c_str(), 1); }

    // Writes an sh script under bin_ with owner read, write and execute permission, so the shell
    // can run it.
    void stand_in(const std::string &name, const std::string &body) {
        std::ofstream(bin_ / name) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(bin_ / name, fs::perms::owner_all);
    }
    std::vector<BootstrapStep> detect() {
        // No host means this machine.
        auto steps = bootstrap_detect(std::nullopt, worktree_.string());
        EXPECT_TRUE(steps) << steps.error();
        return steps ? *steps : std::vector<BootstrapStep>{};
    }

    TempHome home_;
    fs::path worktree_, bin_;
    std::string saved_home_;
};

TEST_F(Bootstrap, DetectionFollowsTheLockFilesInOrder) {
    const BootstrapStep npm{"Install JS dependencies", "npm install"};
    const BootstrapStep bun{"Install JS dependencies", "bun install"};
    const BootstrapStep pnpm{"Install JS dependencies", "pnpm install --frozen-lockfile"};
    const BootstrapStep yarn{"Install JS dependencies", "yarn install --frozen-lockfile"};
    const BootstrapStep uv{"Sync Python env (uv)", "uv sync"};
    const BootstrapStep poetry{"Install Python deps (poetry)", "poetry install"};
    struct Case {
        const char *name;
        std::vector<std::string> files; // a trailing "/" makes a folder
        std::vector<BootstrapStep> steps;
    } cases[] = {
        {"nothing", {}, {}},
        {"package.json alone", {"package.json"}, {npm}},
        {"bun.lockb before yarn.lock", {"package.json", "bun.lockb", "yarn.lock"}, {bun}},
        {"bun.lock before pnpm-lock.yaml", {"package.json", "bun.lock", "pnpm-lock.yaml"}, {bun}},
        {"pnpm-lock.yaml before yarn.lock",
         {"package.json", "pnpm-lock.yaml", "yarn.lock"},
         {pnpm}},
        {"yarn.lock", {"package.json", "yarn.lock"}, {yarn}},
        {"a lock file that is a folder does not count",
         {"package.json", "bun.lockb/", "yarn.lock"},
         {yarn}},
        {"node_modules suppresses the JS step", {"package.json", "node_modules/", "bun.lockb"}, {}},
        {"a folder named package.json", {"package.json/"}, {}},
        {"uv before poetry", {"pyproject.toml", "uv.lock", "poetry.lock"}, {uv}},
        {"poetry", {"pyproject.toml", "poetry.lock"}, {poetry}},
        {"pyproject.toml without a lock", {"pyproject.toml"}, {}},
        {"JS first, then Python", {"pyproject.toml", "poetry.lock", "package.json"}, {npm, poetry}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty worktree.
        for (const auto &entry : fs::directory_iterator(worktree_))
            fs::remove_all(entry.path());
        for (const auto &file : c.files) {
            if (file.ends_with('/'))
                fs::create_directory(worktree_ / file.substr(0, file.size() - 1));
            else
                touch(worktree_ / file);
        }
        EXPECT_EQ(detect(), c.steps);
    }
    // A host of only spaces counts as this machine, so the error comes from the missing folder.
    auto missing = bootstrap_detect("   ", (worktree_ / "gone").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Not a directory: " + (worktree_ / "gone").string());
}

TEST_F(Bootstrap, StepsRunInTheWorktreeAndEveryLineArrives) {
    touch(worktree_ / "package.json");
    touch(worktree_ / "pyproject.toml");
    touch(worktree_ / "poetry.lock");
    // Both streams, a CR LF line, bytes that are not UTF-8, and a last line without LF; then
    // a pause long enough to show the whole seconds are cut, not rounded.
    stand_in("npm", "echo \"npm $* in $(pwd)\"; printf 'warn one\\r\\nbad \\377 byte\\n' >&2; "
                    "printf 'tail'; sleep 1.6");
    // The exit code 1 must produce the red line, and the run must still finish.
    stand_in("poetry", "echo installing; exit 1");
    Recorder recorder;
    auto started = std::chrono::steady_clock::now();
    auto steps = bootstrap_run(std::nullopt, worktree_.string(), recorder.maker());
    auto took =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    ASSERT_TRUE(steps) << steps.error();
    EXPECT_EQ(steps->size(), 2u);
    // A busy machine makes the steps take longer: the seconds shown are checked apart, the
    // lines with them written as N.
    std::vector<long> seconds;
    std::vector<std::string> shown;
    // Captures the whole seconds in "(Ns)".
    static const std::regex duration(R"(\((\d+)s\))");
    for (const auto &line : recorder.of("stdout")) {
        std::smatch found;
        if (std::regex_search(line, found, duration))
            seconds.push_back(std::stol(found[1].str()));
        // The seconds are masked as N so the line comparison does not depend on timing.
        shown.push_back(std::regex_replace(line, duration, "(Ns)"));
    }
    // Whole seconds are cut, not rounded: 1.6 s shows as 1 when the whole run took less than 2.
    ASSERT_EQ(seconds.size(), 2u);
    // The first step slept 1.6 s, so it shows at least 1, and neither step can show more than the
    // whole run took.
    EXPECT_GE(seconds[0], 1);
    EXPECT_LE(seconds[0], took);
    EXPECT_LE(seconds[1], took);
    EXPECT_EQ(shown,
              (std::vector<std::string>{
                  "\x1b[36m▸ pendra bootstrap (2 step(s))\x1b[0m",
                  "\x1b[36m▸ Install JS dependencies → npm install\x1b[0m",
                  "npm install in " + worktree_.string(),
                  "tail",
                  "\x1b[32m▸ Install JS dependencies ✓ (Ns)\x1b[0m",
                  "\x1b[36m▸ Install Python deps (poetry) → poetry install\x1b[0m",
                  "installing",
                  "\x1b[31m▸ Install Python deps (poetry) ✗ exit 1 (Ns) — continuing anyway\x1b[0m",
                  "\x1b[36m▸ bootstrap complete — starting agent\x1b[0m",
              }));
    // The CR before LF is gone, and \377 arrives as the UTF-8 bytes of U+FFFD.
    EXPECT_EQ(recorder.of("stderr"),
              (std::vector<std::string>{"warn one", "bad \xEF\xBF\xBD byte"}));
    // Each step's result follows all of its output.
    auto &lines = recorder.lines;
    // Index of the first line with exactly this text, or lines.size() when none matches.
    auto at = [&](const std::string &text) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const Line &l) { return l.text == text; }) -
               lines.begin();
    };
    auto js_result =
        std::find_if(lines.begin(), lines.end(),
                     [](const Line &l) {
                         return l.text.find("Install JS dependencies ✓") != std::string::npos;
                     }) -
        lines.begin();
    // The stderr line comes before the JS result line, which proves the readers are joined before
    // the result is printed.
    EXPECT_LT(at("bad \xEF\xBF\xBD byte"), js_result);
}

TEST_F(Bootstrap, AStepKilledBySignalReportsMinusOneAndNoStepsMeansNothingHappens) {
    touch(worktree_ / "pyproject.toml");
    touch(worktree_ / "uv.lock");
    // The step's process is the shell that runs the line; it is the one killed here.
    stand_in("uv", "echo before; kill -9 $PPID");
    Recorder recorder;
    auto steps = bootstrap_run(std::nullopt, worktree_.string(), recorder.maker());
    ASSERT_TRUE(steps) << steps.error();
    // The stdout lines in order are the header, the step start, "before" and then the result at
    // index 3.
    EXPECT_TRUE(std::regex_match(recorder.of("stdout").at(3),
                                 std::regex("\x1b\\[31m▸ Sync Python env \\(uv\\) ✗ exit -1 "
                                            "\\(\\d+s\\) — continuing anyway\x1b\\[0m")))
        << recorder.of("stdout").at(3);

    fs::create_directory(worktree_ / "empty");
    bool made = false;
    // An empty folder has no steps, so the run succeeds with an empty list and never calls the
    // sink factory.
    auto none = bootstrap_run(std::nullopt, (worktree_ / "empty").string(), [&] {
        made = true;
        return LineSink();
    });
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(made);
}

// The row: lines with CR LF in the transcript and as agent:output events, and the answer.
TEST_F(Bootstrap, TheRunRowWritesTheTranscriptAndSendsEvents) {
    // The app data folder is moved into the test home so the transcript is written there. No
    // encryptTranscripts is passed, so lines are written unsealed.
    set_app_data_folder(home_.data_folder());
    touch(worktree_ / "package.json");
    stand_in("npm", "echo fetched; echo oops >&2");
    platform::headless::HeadlessShell shell;
    auto answer = std::make_shared<ipc::testing::Answer>();
    {
        ipc::Invocation invocation(
            "agent_bootstrap_run", {"main", "main"},
            ipc::Json{{"workspaceId", "ws1"}, {"worktreePath", worktree_.string()}},
            std::make_unique<ipc::testing::RecordingAnswerer>(answer), {}, &shell);
        agent_bootstrap_run_row().run(invocation);
    }
    // The command runs on the blocking pool, so the test waits for its answer.
    ipc::testing::wait_for_answer(answer);
    ASSERT_TRUE(answer->ok) << answer->value;
    EXPECT_EQ(answer->value,
              ipc::Json::parse(R"([{"label":"Install JS dependencies","command":"npm install"}])"));
    std::string transcript = read_text(home_.data_folder() / "agent-transcripts/ws1.log");
    EXPECT_TRUE(transcript.starts_with("\x1b[36m▸ pendra bootstrap (1 step(s))\x1b[0m\r\n"))
        << transcript;
    EXPECT_NE(transcript.find("fetched\r\n"), std::string::npos);
    EXPECT_NE(transcript.find("oops\r\n"), std::string::npos);
    EXPECT_TRUE(transcript.ends_with("\x1b[36m▸ bootstrap complete — starting agent\x1b[0m\r\n"));
    std::vector<std::string> events;
    for (const auto &emitted : shell.emitted()) {
        ASSERT_EQ(emitted.event, "agent:output");
        EXPECT_EQ(emitted.payload["workspaceId"], "ws1");
        events.push_back(emitted.payload["stream"].get<std::string>() + ":" +
                         emitted.payload["data"].get<std::string>());
    }
    // Six events: header, step start, "fetched", "oops", result and completion. Each is checked as
    // agent:output for ws1.
    EXPECT_EQ(events.size(), 6u);
    EXPECT_NE(std::find(events.begin(), events.end(), "stderr:oops\r\n"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "stdout:fetched\r\n"), events.end());
}

// Over ssh the tests and the step run on the host, in the quoted worktree: `uv` is not
// installed there, so the step fails with the shell's 127 after cd went into the folder.
TEST_F(Bootstrap, OverSshTheStepsRunOnTheHost) {
    hosts::testing::LoopbackSshd sshd;
    // Skipped when a loopback sshd cannot be run here.
    if (!sshd.skip_reason().empty())
        GTEST_SKIP() << sshd.skip_reason();
    std::string saved_path = std::getenv("PATH");
    ::setenv("PATH", (sshd.bin().string() + ":" + saved_path).c_str(), 1);
    fs::path remote = sshd.folder() / "it's remote";
    fs::create_directory(remote);
    touch(remote / "pyproject.toml");
    touch(remote / "uv.lock");
    // package.json is a folder on the host too, so it yields no JS step there.
    fs::create_directory(remote / "package.json");
    // The name padded with spaces still reaches the host and detects the uv step.
    auto detected = bootstrap_detect(" pendra-root ", remote.string());
    Recorder recorder;
    auto ran = bootstrap_run("pendra-root", remote.string(), recorder.maker());
    // A failed folder test on this host is reported the same way as a missing folder.
    auto down = bootstrap_detect("pendra-down", remote.string());
    ::setenv("PATH", saved_path.c_str(), 1);
    ASSERT_TRUE(detected) << detected.error();
    EXPECT_EQ(*detected, (std::vector<BootstrapStep>{{"Sync Python env (uv)", "uv sync"}}));
    ASSERT_TRUE(ran) << ran.error();
    auto stdout_lines = recorder.of("stdout");
    // Header, step start, the red result with 127 and the completion line. The command's own
    // output went to stderr.
    ASSERT_EQ(stdout_lines.size(), 4u);
    EXPECT_TRUE(stdout_lines[2].starts_with("\x1b[31m▸ Sync Python env (uv) ✗ exit 127 ("))
        << stdout_lines[2];
    auto errors = recorder.of("stderr");
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                            [](auto &l) { return l.find("uv: not found") != std::string::npos; }));
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error(), "Not a directory: " + remote.string());
}

} // namespace
} // namespace pendra::agent_store
