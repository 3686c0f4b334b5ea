// Sessions of real shells on real pseudo-terminals, each in a temporary home.
#include "pty/session_service.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "pty/live_test_support.hpp"
#include "runtime/runtime.hpp"

namespace pendra::pty {
namespace {
namespace fs = std::filesystem;
using namespace testing;

constexpr std::string_view kPromptStart = "\x1b]133;A\x07";

std::size_t count_zeros(const std::string &text, std::size_t from = 0) {
    return static_cast<std::size_t>(
        std::count(text.begin() + static_cast<long>(from), text.end(), '\0'));
}

// Waits until the deadline for a condition that another process brings about.
template <typename Condition> bool eventually(Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

class LiveBase {
  protected:
    void use_shell(const std::string &path) {
        auto host = test_host(home_.path(), path);
        context_.host = [host] { return host; };
    }

    struct Opened {
        std::string id;
        std::shared_ptr<RecordingSender> sender;
    };

    Opened open(std::optional<std::string> cwd = std::nullopt) {
        auto sender = std::make_shared<RecordingSender>();
        auto id =
            create_pty(app_, {{24, 80, 0, 0}, std::move(cwd), std::nullopt}, sender, context_);
        EXPECT_TRUE(id) << id.error();
        if (!id)
            return {};
        EXPECT_TRUE(sender->wait_for(kPromptStart)) << "no prompt: " << sender->output();
        return {*id, sender};
    }

    void write(const Opened &session, std::string_view text) {
        auto written = write_and_wait(app_, session.id, text, context_);
        ASSERT_TRUE(written) << written.error();
    }

    std::shared_ptr<TerminalSession> session(const std::string &id) {
        std::lock_guard guard(app_.sessions->mutex);
        auto it = app_.sessions->value.find(id);
        return it == app_.sessions->value.end() ? nullptr : it->second;
    }

    void close_all() {
        std::vector<std::string> ids;
        {
            std::lock_guard guard(app_.sessions->mutex);
            for (const auto &entry : app_.sessions->value)
                ids.push_back(entry.first);
        }
        for (const auto &id : ids)
            (void)close_pty(app_, id);
    }

    // Runs a command that floods `bytes` zero bytes from a process whose id it leaves in
    // flood.pid, then prints the marker.
    std::string flood_command(std::size_t bytes, std::string_view marker) {
        std::string half(marker.substr(0, marker.size() / 2));
        std::string rest(marker.substr(marker.size() / 2));
        return "sh -c 'echo $$ > \"$HOME/flood.pid\"; exec head -c " + std::to_string(bytes) +
               " /dev/zero'; echo " + half + "''" + rest + "\r";
    }

    // The name of the terminal's foreground process, or "".
    std::string foreground_program(const std::string &id) {
        auto record = session(id);
        if (!record)
            return {};
        pid_t front = ::tcgetpgrp(record->master->fd());
        std::ifstream comm("/proc/" + std::to_string(front) + "/comm");
        std::string name;
        std::getline(comm, name);
        return name;
    }

    int flood_pid() {
        int pid = 0;
        eventually([&] {
            std::ifstream in(home_.path() / "flood.pid");
            return static_cast<bool>(in >> pid);
        });
        return pid;
    }

    TempFolder home_;
    ServiceContext context_;
    state::AppState app_;
};

struct ShellCase {
    const char *name;
    const char *kill_self;    // ends the shell with SIGKILL
    const char *startup_file; // the user's own start-up file, under HOME
};

class LiveShell : public LiveBase, public ::testing::TestWithParam<ShellCase> {
  protected:
    void SetUp() override {
        auto path = find_program(GetParam().name);
        if (!path)
            GTEST_SKIP() << GetParam().name << " is not installed; scripts/setup.sh installs it";
        use_shell(*path);
        fish_ = std::string(GetParam().name) == "fish";
    }
    void TearDown() override { close_all(); }
    bool fish_ = false;
};

TEST_P(LiveShell, PromptMarksExitCodesTitlesAndFolder) {
    auto shell = open();
    ASSERT_FALSE(shell.id.empty());
    std::string first = shell.sender->output();
    // The first prompt already ends a command, with the status start-up left.
    EXPECT_LT(first.find("\x1b]133;D;"), first.find(kPromptStart));

    struct Step {
        const char *input;
        const char *status;
    };
    for (const Step &step :
         {Step{"false\r", "\x1b]133;D;1\x07"}, Step{"true\r", "\x1b]133;D;0\x07"}}) {
        SCOPED_TRACE(step.input);
        std::size_t from = shell.sender->output().size();
        write(shell, step.input);
        auto end = shell.sender->wait_for(step.status, from);
        ASSERT_TRUE(end) << shell.sender->output().substr(from);
        std::string run = shell.sender->output().substr(from, *end - from);
        EXPECT_NE(run.find("\x1b]133;C\x07"), std::string::npos) << run;
        // The command names the title.
        std::string word(step.input, std::string_view(step.input).size() - 1);
        EXPECT_NE(run.find("\x1b]2;" + word + "\x07"), std::string::npos) << run;
        // The next prompt follows the command end.
        EXPECT_TRUE(shell.sender->wait_for(kPromptStart, *end));
    }
    EXPECT_NE(shell.sender->output().find("\x1b]133;B\x07"), std::string::npos);

    // The working folder goes percent-encoded, the title without control characters.
    fs::create_directory(home_.path() / "a b%c");
    fs::create_directory(home_.path() / "e\x1b]2;pwn\x07x");
    const std::string home = home_.path().string(); // mkdtemp names need no encoding
    const std::string title_prefix = fish_ ? "\x1b]2;~/" : "\x1b]2;";
    struct Folder {
        const char *command;
        std::string encoded;
        std::string title;
    };
    const Folder folders[] = {
        {"cd \"$HOME/a b%c\"\r", home + "/a%20b%25c\x07", "a b%c\x07"},
        {"cd \"$HOME\"/e*x\r", home + "/e%1B%5D2%3Bpwn%07x\x07", "e]2;pwnx\x07"},
    };
    for (const auto &folder : folders) {
        SCOPED_TRACE(folder.command);
        std::size_t from = shell.sender->output().size();
        write(shell, folder.command);
        auto osc7 = shell.sender->wait_for("\x1b]7;file://", from);
        ASSERT_TRUE(osc7) << shell.sender->output().substr(from);
        ASSERT_TRUE(shell.sender->wait_for(folder.encoded, *osc7))
            << shell.sender->output().substr(from);
        EXPECT_TRUE(shell.sender->wait_for(title_prefix + folder.title, from, 1s))
            << shell.sender->output().substr(from);
    }
}

TEST_P(LiveShell, UserStartupFilesRunFirst) {
    fs::path file = home_.path() / GetParam().startup_file;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "echo USER-STARTUP-$((6 * 7))\n";
    if (std::string(GetParam().name) == "fish")
        std::ofstream(file) << "echo USER-STARTUP-(math 6 '*' 7)\n";
    auto shell = open();
    std::string output = shell.sender->output();
    auto marker = output.find("USER-STARTUP-42");
    ASSERT_NE(marker, std::string::npos) << output;
    EXPECT_LT(marker, output.find(kPromptStart));
}

TEST_P(LiveShell, DurationLineAfterSlowCommands) {
    struct Case {
        double threshold;
        const char *command;
        bool line;
    };
    const Case cases[] = {
        {0.2, "sleep 0.5\r", true}, {5, "sleep 0.5\r", false}, {0, "sleep 0.5\r", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.threshold);
        auto sender = std::make_shared<RecordingSender>();
        auto id = create_pty(app_, {{24, 80, 0, 0}, std::nullopt, c.threshold}, sender, context_);
        ASSERT_TRUE(id) << id.error();
        ASSERT_TRUE(sender->wait_for(kPromptStart));
        std::size_t from = sender->output().size();
        ASSERT_TRUE(write_and_wait(app_, *id, c.command, context_));
        auto end = sender->wait_for("\x1b]133;D;0\x07", from);
        ASSERT_TRUE(end);
        std::string run = sender->output().substr(from, *end - from);
        std::smatch found;
        bool has_line = std::regex_search(
            run, found, std::regex("\x1b\\[2m\xe2\x80\xa2 0\\.[5-9][0-9]s\x1b\\[0m"));
        EXPECT_EQ(has_line, c.line) << run;
    }
    // The texts of long durations (zsh and bash format them in a function of their own).
    if (std::string(GetParam().name) == "fish")
        return;
    auto shell = open();
    bool zsh = std::string(GetParam().name) == "zsh";
    for (auto [seconds, text] :
         {std::pair{"95", "1m 35s"}, {"3725", "1h 2m"}, {"59.5", "59.50s"}}) {
        std::size_t from = shell.sender->output().size();
        std::string call = zsh ? std::string("__pendra_format_duration ") + seconds
                               : std::string("__pendra_format_duration 0 ") + seconds;
        write(shell, call + "; echo '|'\r");
        EXPECT_TRUE(shell.sender->wait_for(std::string(text) + "|", from))
            << shell.sender->output().substr(from);
    }
}

TEST_P(LiveShell, ResizeReachesTheShell) {
    auto shell = open();
    // The first prompt's mark comes before the shell has finished starting; a command run to
    // its end shows the line editor is up, so the size is read by a shell that is waiting.
    std::size_t ready = shell.sender->output().size();
    write(shell, "true\r");
    ASSERT_TRUE(shell.sender->wait_for("\x1b]133;D;0", ready)) << shell.sender->output();
    ASSERT_TRUE(resize_pty(app_, shell.id, {33, 101, 808, 660}));
    std::size_t from = shell.sender->output().size();
    write(shell, "stty size\r");
    EXPECT_TRUE(shell.sender->wait_for("33 101", from)) << shell.sender->output().substr(from);
}

TEST_P(LiveShell, ExitStatusAndSignal) {
    struct Case {
        std::string input;
        nlohmann::ordered_json message;
    };
    const Case cases[] = {
        {"exit 3\r", {{"exited", true}, {"code", 3}, {"signal", nullptr}, {"success", false}}},
        {std::string(GetParam().kill_self) + "\r",
         {{"exited", true}, {"code", 1}, {"signal", "Killed"}, {"success", false}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        auto shell = open();
        write(shell, c.input);
        auto message = shell.sender->wait_exit();
        ASSERT_TRUE(message) << shell.sender->output();
        EXPECT_EQ(*message, c.message);
    }
}

TEST_P(LiveShell, CloseEndsShellAndReader) {
    struct Case {
        const char *name;
        const char *program; // holds the terminal in front of the shell
        std::string input;
    };
    const Case cases[] = {
        {"idle at the prompt", nullptr, ""},
        {"vim in front", "vim", "vim\r"},
        {"less in front", "less", "less /etc/os-release\r"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.program && !find_program(c.program)) {
            ADD_FAILURE() << c.program << " is not installed; scripts/setup.sh installs it";
            continue;
        }
        auto shell = open();
        if (c.program) {
            std::size_t from = shell.sender->output().size();
            write(shell, c.input);
            ASSERT_TRUE(shell.sender->wait_for("\x1b[?1049h", from)) << shell.sender->output();
        }
        auto record = session(shell.id);
        ASSERT_TRUE(record);
        auto control = record->reader_task.control;
        int pid = static_cast<int>(record->child_pid);
        fs::path folder = *record->integration_dir;
        record.reset();

        ASSERT_TRUE(close_pty(app_, shell.id));
        EXPECT_FALSE(session(shell.id));
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_TRUE(shell.sender->closed());
        EXPECT_TRUE(control->wait_finished(kDeadline)) << "the reader is still running";
        // The reader reaps the shell before it finishes.
        EXPECT_FALSE(process_exists(pid));
        EXPECT_TRUE(close_pty(app_, shell.id)); // a second close is nothing to do
    }
}

INSTANTIATE_TEST_SUITE_P(Shells, LiveShell,
                         ::testing::Values(ShellCase{"zsh", "kill -9 $$", ".zshrc"},
                                           ShellCase{"bash", "kill -9 $$", ".bashrc"},
                                           ShellCase{"fish", "kill -9 $fish_pid",
                                                     ".config/fish/config.fish"}),
                         [](const auto &shell_info) { return std::string(shell_info.param.name); });

class LiveSession : public LiveBase, public ::testing::Test {
  protected:
    void SetUp() override {
        auto bash = find_program("bash");
        if (!bash)
            GTEST_SKIP() << "bash is not installed; scripts/setup.sh installs it";
        use_shell(*bash);
    }
    void TearDown() override { close_all(); }
};

TEST_F(LiveSession, AShutChannelHoldsTheProgramAndAFloodComesIn64KiBMessages) {
    // A generous coalescing wait: the first full message must not depend on the machine's
    // speed.
    context_.coalesce_wait = 200ms;
    auto shell = open();
    shell.sender->set_open(false);
    write(shell, flood_command(1'000'000, "FLOODDONE"));
    ASSERT_TRUE(shell.sender->wait_blocked());
    int pid = flood_pid();
    ASSERT_GT(pid, 0);
    // Flow control: while the page reads nothing, the reader reads nothing and the program
    // blocks on its write instead of the bytes piling up in memory.
    ASSERT_TRUE(eventually([&] { return blocked_in_write(pid) || !process_exists(pid); }));
    ASSERT_TRUE(process_exists(pid)) << "the flood ended while the channel was shut";

    std::size_t before = shell.sender->message_sizes().size();
    std::size_t offset = shell.sender->output().size();
    shell.sender->set_open(true);
    ASSERT_TRUE(shell.sender->wait_for("FLOODDONE", offset));

    auto sizes = shell.sender->message_sizes();
    std::string output = shell.sender->output();
    EXPECT_EQ(count_zeros(output, offset), 1'000'000u);
    std::optional<std::size_t> first_flood;
    std::size_t at = offset;
    for (std::size_t i = before; i < sizes.size(); ++i) {
        EXPECT_LE(sizes[i], kMaxBatch);
        if (!first_flood && sizes[i] > 0 && count_zeros(output.substr(at, sizes[i])) == sizes[i]) {
            first_flood = sizes[i];
        }
        at += sizes[i];
    }
    ASSERT_TRUE(first_flood);
    EXPECT_EQ(*first_flood, kMaxBatch);
}

TEST_F(LiveSession, InterruptWindowDropsBulkAndKeepsShortOutput) {
    // The clock stands still, so the window stays open until the test moves it on.
    auto clock = std::make_shared<std::atomic<std::uint64_t>>(1'000'000);
    context_.now_ms = [clock] { return clock->load(); };
    auto shell = open();
    // Ctrl+C ends a program in front of the shell and opens the window.
    std::size_t from = shell.sender->output().size();
    write(shell, "cat\r");
    // Until cat is the terminal's foreground process, Ctrl+C would reach the shell instead.
    ASSERT_TRUE(eventually([&] { return foreground_program(shell.id) == "cat"; }));
    write(shell, "x\x03");
    ASSERT_TRUE(shell.sender->wait_for("\x1b]133;D;130\x07", from)) << shell.sender->output();

    // The flood waits in the terminal while the channel is shut, then arrives all at once.
    shell.sender->set_open(false);
    write(shell, flood_command(300'000, "FLOODDONE"));
    ASSERT_TRUE(shell.sender->wait_blocked());
    int pid = flood_pid();
    ASSERT_TRUE(eventually([&] { return blocked_in_write(pid) || !process_exists(pid); }));
    std::size_t before = shell.sender->message_sizes().size();
    std::size_t offset = shell.sender->output().size();
    shell.sender->set_open(true);
    ASSERT_TRUE(eventually([&] { return !process_exists(pid); }));
    EXPECT_LT(count_zeros(shell.sender->output(), offset), 300'000u) << "no bulk was dropped";
    // Short output still passes while the window is open.
    write(shell, "echo SHORT''MARK\r");
    EXPECT_TRUE(shell.sender->wait_for("SHORTMARK", offset)) << "short output was dropped";
    auto sizes = shell.sender->message_sizes();
    for (std::size_t i = before; i < sizes.size(); ++i)
        EXPECT_LT(sizes[i], kBulkBurst);

    // Once the window has passed, nothing is dropped.
    clock->store(2'000'000);
    std::size_t mark = shell.sender->output().size();
    write(shell, "head -c 100000 /dev/zero; echo BIG''DONE\r");
    ASSERT_TRUE(shell.sender->wait_for("BIGDONE", mark));
    EXPECT_EQ(count_zeros(shell.sender->output(), mark), 100'000u);
}

TEST_F(LiveSession, ExitIsReportedWhenTheShellEndsWhileAJobHoldsTheTerminal) {
    auto shell = open();
    write(shell, "sleep 1000 & echo $! > \"$HOME/job.pid\"; disown; exit 4\r");
    auto message = shell.sender->wait_exit();
    int job = 0;
    std::ifstream(home_.path() / "job.pid") >> job;
    ASSERT_GT(job, 0);
    EXPECT_TRUE(process_exists(job)) << "the job was expected to outlive the shell";
    ::kill(job, SIGKILL);
    ASSERT_TRUE(message) << "no exit message while the job holds the terminal";
    EXPECT_EQ(*message,
              (nlohmann::ordered_json{
                  {"exited", true}, {"code", 4}, {"signal", nullptr}, {"success", false}}));
}

TEST_F(LiveSession, MissingFolderStartsAtHomeAndSpawnFailuresAreReported) {
    auto shell = open("/does/not/exist");
    std::size_t from = shell.sender->output().size();
    write(shell, "pwd\r");
    EXPECT_TRUE(shell.sender->wait_for(home_.path().string() + "\r\n", from));
    auto cwd = get_session_cwd(app_, shell.id);
    ASSERT_TRUE(cwd);
    EXPECT_EQ(*cwd, "/does/not/exist");

    // A shell that cannot be started: the integration folder stays, the error names it.
    auto host = test_host(home_.path(), "/nowhere/zsh");
    host.is_executable = [](const std::string &) { return true; };
    context_.host = [host] { return host; };
    auto failed = create_pty(app_, {{24, 80, 0, 0}, std::nullopt, std::nullopt},
                             std::make_shared<RecordingSender>(), context_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              "Failed to spawn shell /nowhere/zsh: No such file or directory (os error 2)");
}

} // namespace
} // namespace pendra::pty

namespace pendra::pty {
namespace {

// Folders with quotes and blanks in their names reach the shells intact: the zsh hand-over
// of the user's folder and fish's quoted init path.
// Regression: a write_pty to a program that does not read was never answered, even after
// close_pty, and held a pool thread and the terminal's descriptor for good; the queue of
// writes also grew without bound.
TEST_F(LiveSession, WritesToAProgramThatDoesNotReadAreBoundedAndFailOnClose) {
    auto running = std::make_shared<std::atomic<int>>(0);
    context_.spawn_blocking = [running](std::function<void()> task) {
        ++*running;
        runtime::Runtime::shared().spawn_blocking([running, task = std::move(task)] {
            task();
            --*running;
        });
    };
    auto shell = open();
    // Raw mode: the terminal keeps input for the program instead of dropping what a full line
    // cannot hold, so the writer has to wait for room.
    write(shell, "stty raw -echo; sleep 1000\r");
    ASSERT_TRUE(eventually([&] { return foreground_program(shell.id) == "sleep"; }));
    std::weak_ptr<SharedWriter> writer = session(shell.id)->writer;

    std::promise<Result<void>> big;
    auto big_answer = big.get_future();
    write_pty(
        app_, shell.id, std::vector<std::uint8_t>(WriteQueue::kMaxQueuedBytes, 'a'),
        [&big](Result<void> outcome) { big.set_value(std::move(outcome)); }, context_);
    EXPECT_EQ(big_answer.wait_for(500ms), std::future_status::timeout) << "sleep does not read";
    // Only the reader holds a thread meanwhile; the waiting write does not.
    EXPECT_EQ(running->load(), 1);
    // The queue is full: more input is refused at once instead of piling up.
    auto refused = write_and_wait(app_, shell.id, "more", context_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Write error: too much input is waiting for the terminal");

    ASSERT_TRUE(close_pty(app_, shell.id));
    ASSERT_EQ(big_answer.wait_for(kDeadline), std::future_status::ready) << "never answered";
    auto outcome = big_answer.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Write error: the session was closed");
    EXPECT_TRUE(eventually([&] { return writer.expired(); })) << "the writer's descriptor is held";
    EXPECT_TRUE(eventually([&] { return running->load() == 0; })) << "a pool thread is held";
    // A write after the close is answered as for any unknown session.
    EXPECT_EQ(write_and_wait(app_, shell.id, "x", context_).error(),
              "Session not found: " + shell.id);
}

// A key that the terminal takes at once is written inside the command: it waits for no pool
// thread to wake (on a busy machine that wake cost milliseconds between a key and its echo).
TEST_F(LiveSession, AKeyTheTerminalTakesIsWrittenWithoutAPoolThread) {
    auto spawned = std::make_shared<std::atomic<int>>(0);
    context_.spawn_blocking = [spawned](std::function<void()> task) {
        ++*spawned;
        runtime::Runtime::shared().spawn_blocking(std::move(task));
    };
    auto shell = open();
    int before = spawned->load();
    std::size_t from = shell.sender->output().size();
    std::optional<Result<void>> answer;
    write_pty(
        app_, shell.id, {'e', 'c', 'h', 'o', ' ', 'K', 'E', 'Y', 'E', 'D', '\r'},
        [&answer](Result<void> outcome) { answer = std::move(outcome); }, context_);
    ASSERT_TRUE(answer.has_value()) << "the write was left to another thread";
    EXPECT_TRUE(*answer);
    EXPECT_EQ(spawned->load(), before);
    EXPECT_TRUE(shell.sender->wait_for("KEYED\r\n", from)) << shell.sender->output();
}

// Regression: answers to a flood of terminal queries that the program never read waited in
// the write queue ahead of Ctrl+C; once the program ended, the shell read them all as keys
// before the interrupt and the prompt stayed unusable for minutes.
TEST_F(LiveSession, CtrlCDropsWhatTheTerminalHasNotTakenYet) {
    auto shell = open();
    write(shell, "stty raw -echo; sleep 1000\r");
    ASSERT_TRUE(eventually([&] { return foreground_program(shell.id) == "sleep"; }));

    std::promise<Result<void>> stuck;
    auto stuck_answer = stuck.get_future();
    write_pty(
        app_, shell.id, std::vector<std::uint8_t>(256 * 1024, 'a'),
        [&stuck](Result<void> outcome) { stuck.set_value(std::move(outcome)); }, context_);
    std::promise<Result<void>> waiting;
    auto waiting_answer = waiting.get_future();
    write_pty(
        app_, shell.id, std::vector<std::uint8_t>(100, 'b'),
        [&waiting](Result<void> outcome) { waiting.set_value(std::move(outcome)); }, context_);
    ASSERT_TRUE(eventually([&] { return session(shell.id)->writes->queued_bytes() > 0; }));

    write_pty(
        app_, shell.id, {0x03}, [](Result<void>) {}, context_);
    ASSERT_EQ(stuck_answer.wait_for(kDeadline), std::future_status::ready) << "still writing";
    EXPECT_TRUE(stuck_answer.get());
    ASSERT_EQ(waiting_answer.wait_for(kDeadline), std::future_status::ready) << "still waiting";
    EXPECT_TRUE(waiting_answer.get());
    // Only the interrupt is left for the terminal.
    EXPECT_TRUE(eventually([&] { return session(shell.id)->writes->queued_bytes() <= 1; }));
    ASSERT_TRUE(close_pty(app_, shell.id));
}

// Regression: close_pty removed the integration folder and tore the session down while it held
// the sessions lock, so every other session's write_pty waited on that disk work. A write
// waiting in the closed session's queue is answered from inside the teardown; at that moment
// another thread takes the lock.
TEST_F(LiveSession, CloseTearsTheSessionDownWithoutTheSessionsLock) {
    auto shell = open();
    write(shell, "stty raw -echo; sleep 1000\r");
    ASSERT_TRUE(eventually([&] { return foreground_program(shell.id) == "sleep"; }));
    // sleep reads nothing: the first write fills the terminal and waits, the second queues.
    write_pty(
        app_, shell.id, std::vector<std::uint8_t>(WriteQueue::kMaxQueuedBytes / 2, 'a'),
        [](Result<void>) {}, context_);
    std::promise<bool> lock_was_free;
    write_pty(
        app_, shell.id, {'b'},
        [&](Result<void>) {
            lock_was_free.set_value(std::async(std::launch::async, [&] {
                                        std::unique_lock other(app_.sessions->mutex,
                                                               std::try_to_lock);
                                        return other.owns_lock();
                                    }).get());
        },
        context_);
    ASSERT_TRUE(close_pty(app_, shell.id));
    auto answer = lock_was_free.get_future();
    ASSERT_EQ(answer.wait_for(kDeadline), std::future_status::ready) << "the queued write";
    EXPECT_TRUE(answer.get());
}

// Regression: a page that reloaded left its shells, pseudo-terminals and readers running (three
// reloads with yes running left four shells and yes busy until the application exited).
TEST_F(LiveSession, SessionsEndWithTheirPage) {
    auto &pages = ipc::PageResources::shared();
    ipc::PageId page = pages.begin_page();
    ipc::PageId other = pages.begin_page();
    auto sender = std::make_shared<RecordingSender>();
    auto busy =
        create_pty(app_, {{24, 80, 0, 0}, std::nullopt, std::nullopt, page}, sender, context_);
    ASSERT_TRUE(busy) << busy.error();
    ASSERT_TRUE(sender->wait_for(kPromptStart)) << sender->output();
    auto kept_sender = std::make_shared<RecordingSender>();
    auto kept = create_pty(app_, {{24, 80, 0, 0}, std::nullopt, std::nullopt, other}, kept_sender,
                           context_);
    ASSERT_TRUE(kept) << kept.error();

    // yes in front of the shell: the end-of-file character does not end it, the hang-up does.
    std::size_t from = sender->output().size();
    ASSERT_TRUE(write_and_wait(app_, *busy, "yes\r", context_));
    ASSERT_TRUE(sender->wait_for("y\r\ny", from));
    auto record = session(*busy);
    ASSERT_TRUE(record);
    int pid = static_cast<int>(record->child_pid);
    auto control = record->reader_task.control;
    fs::path folder = *record->integration_dir;
    record.reset();

    pages.end_page(page);
    EXPECT_FALSE(session(*busy));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(control->wait_finished(kDeadline)) << "the reader is still running";
    EXPECT_FALSE(process_exists(pid));
    EXPECT_TRUE(session(*kept)) << "a session of another page was closed";

    // A session made for a page that has already gone is closed at once.
    auto late = create_pty(app_, {{24, 80, 0, 0}, std::nullopt, std::nullopt, page},
                           std::make_shared<RecordingSender>(), context_);
    ASSERT_TRUE(late) << late.error();
    EXPECT_FALSE(session(*late));
    pages.end_page(other);
    EXPECT_FALSE(session(*kept));
    EXPECT_EQ(pages.held(), 0u);
}

TEST(LiveQuoting, ZshFolderHandOverAndFishInitPath) {
    struct Case {
        const char *shell;
        bool own_zdotdir;
    };
    const Case cases[] = {{"zsh", false}, {"zsh", true}, {"fish", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.shell) + (c.own_zdotdir ? " with ZDOTDIR" : ""));
        auto path = testing::find_program(c.shell);
        if (!path) {
            ADD_FAILURE() << c.shell << " is not installed; scripts/setup.sh installs it";
            continue;
        }
        testing::TempFolder root;
        fs::path home = root.path() / "o'neil \"home\"";
        fs::create_directories(home);
        auto host = testing::test_host(home, *path);
        host.variables["TMPDIR"] = (root.path() / "it's tmp").string();
        fs::create_directories(root.path() / "it's tmp");
        fs::path zdotdir = home;
        if (c.own_zdotdir) {
            zdotdir = root.path() / "custom zdot";
            fs::create_directories(zdotdir);
            host.variables["ZDOTDIR"] = zdotdir.string();
        }
        std::ofstream(zdotdir / ".zshrc") << "echo ZSHRC-$((40 + 2))\n";
        ServiceContext context;
        context.host = [host] { return host; };
        state::AppState app;
        auto sender = std::make_shared<testing::RecordingSender>();
        auto id = create_pty(app, {{24, 80, 0, 0}, std::nullopt, std::nullopt}, sender, context);
        ASSERT_TRUE(id) << id.error();
        ASSERT_TRUE(sender->wait_for("\x1b]133;A\x07")) << sender->output();
        if (std::string(c.shell) == "zsh") {
            EXPECT_NE(sender->output().find("ZSHRC-42"), std::string::npos) << sender->output();
            // After start-up the user's own folder is ZDOTDIR again, for programs run later.
            std::size_t from = sender->output().size();
            ASSERT_TRUE(testing::write_and_wait(
                app, *id, "print -r -- \"[$PENDRA_ORIG_ZDOTDIR|$ZDOTDIR]\"\r", context));
            std::string both = "[" + zdotdir.string() + "|" + zdotdir.string() + "]";
            EXPECT_TRUE(sender->wait_for(both, from)) << sender->output().substr(from);
        }
        (void)close_pty(app, *id);
    }
}

} // namespace
} // namespace pendra::pty
