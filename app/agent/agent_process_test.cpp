// The agent launch, its threads and its control on real programs: stand-in agents on the
// login shell's PATH, real tmux on a server of the test's own, and sshd on loopback.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "agent/agent_control.hpp"
#include "agent/agent_process.hpp"
#include "agent/agent_test_support.hpp"
#include "agent/transcript.hpp"
#include "hosts/loopback_sshd.hpp"

namespace pendra::agents {
namespace {

using namespace testing;

const std::vector<std::string> kAwkwardArgs = {"it's", "two words", "$x", "`echo hi`",
                                               "back\\slash", "", "-dash", "line\nbreak"};
// The folder name has the same traps, so a working folder that is quoted wrongly ends up somewhere
// else and the recorded cwd no longer matches.
constexpr const char *kAwkwardFolder = "it's a $x `q` dir";

// Every key byte is 9, and the same source is passed to agent_spawn and to read_transcript_text,
// so a transcript sealed at launch can be opened again in the test.
DataKeySource fixed_key() {
    return [] {
        secrets::DataKey key;
        key.fill(9);
        return Result<secrets::DataKey>(key);
    };
}

SpawnRequest stand_in(const std::string &id, const fs::path &record,
                      std::map<std::string, std::string> env = {}) {
    SpawnRequest request;
    request.workspace_id = id;
    request.binary = "claude";
    request.args = kAwkwardArgs;
    request.cwd = record.string();
    env["STANDIN_RECORD"] = record.string();
    request.env = std::move(env);
    return request;
}

// A probe that failed counts as neither answer, so `answers(r, false)` is not satisfied by an
// error.
bool answers(const Result<bool> &result, bool expected) { return result && *result == expected; }

// Children of this process that ended and were never reaped.
int zombie_children() {
    // Each /proc entry is tried. Entries that are not processes have no stat file, so getline
    // fails and they are skipped.
    int zombies = 0;
    DIR *proc = ::opendir("/proc");
    std::string me = std::to_string(::getpid());
    while (dirent *entry = ::readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // The command name sits in parentheses and may itself contain spaces or ')', so the last
        // ')' marks its end. close + 2 skips ") " and lands on the state letter, which is followed
        // by the parent id.
        auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state, parent;
        rest >> state >> parent;
        if (state == "Z" && parent == me)
            ++zombies;
    }
    ::closedir(proc);
    return zombies;
}

// Processes whose command line holds the word.
int processes_with(const std::string &word) {
    // Every argument equal to `word` is counted, so a process that passes the marker twice counts
    // twice, and only exact matches count.
    int found = 0;
    DIR *proc = ::opendir("/proc");
    while (dirent *entry = ::readdir(proc)) {
        std::string cmdline = read_file(std::string("/proc/") + entry->d_name + "/cmdline");
        for (const auto &part : words_of(cmdline)) {
            if (part == word)
                ++found;
        }
    }
    ::closedir(proc);
    return found;
}

TEST(AgentLaunch, AwkwardArgumentsFoldersAndVariablesArriveUnchanged) {
    AgentWorld world;
    // "LOCAL" is not "local", and the test expects it to behave like the local launch, as any
    // unknown mode does. Its id is spelled "words-upper", so each pass gets its own workspace and
    // record folder.
    for (const std::string execution : {"local", "tmux", "LOCAL"}) {
        SCOPED_TRACE(execution);
        std::string id = "words-" + std::string(execution == "LOCAL" ? "upper" : execution);
        fs::path record = world.root() / (id + " " + kAwkwardFolder);
        fs::create_directories(record);
        auto request = stand_in(id, record, {{"OPENCODE_CONFIG", "/a b"}, {"BAD-NAME", "x"},
                                             {"STANDIN_EXIT", "3"}});
        request.execution = execution;
        auto pid = agent_spawn(world.shell, world.state, request, fixed_key());
        ASSERT_TRUE(pid) << pid.error();
        EXPECT_GT(*pid, 0u);
        auto exit = world.wait_for_exit(id);
        ASSERT_TRUE(exit);
        std::vector<std::string> expected = {"claude"};
        expected.insert(expected.end(), kAwkwardArgs.begin(), kAwkwardArgs.end());
        EXPECT_EQ(words_of(read_file(record / "argv")), expected);
        EXPECT_EQ(read_file(record / "cwd"), record.string() + "\n");
        std::string env = read_file(record / "env");
        // Inside tmux, tmux names the terminal, and the shell it starts the agent with drops
        // names a shell cannot hold; the tmux client itself got them.
        if (execution != "tmux") {
            EXPECT_EQ(variable_in(env, "TERM"), "xterm-256color");
            EXPECT_EQ(variable_in(env, "TERM_PROGRAM"), "pendra");
            EXPECT_EQ(variable_in(env, "BAD-NAME"), "x");
        }
        EXPECT_EQ(variable_in(env, "COLORTERM"), "truecolor");
        EXPECT_EQ(variable_in(env, "OPENCODE_CONFIG"), "/a b");
        // The output events must all come before the exit event. The waiter lets the reader finish
        // before it sends agent:exit.
        EXPECT_TRUE(world.output_before_exit(id));
        if (execution != "tmux") { // the tmux client's status is tmux's own
            EXPECT_EQ((*exit)["code"], 3);
            EXPECT_EQ((*exit)["error"], nullptr);
        }
        EXPECT_NE(world.output_of(id).find("stand-in claude ran"), std::string::npos);
    }
}

TEST(AgentLaunch, OutputAndTranscriptAreWholeAndComeBeforeTheExit) {
    AgentWorld world;
    std::string expected;
    for (int i = 0; i < 3000; ++i)
        expected += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    for (bool sealed : {false, true}) {
        SCOPED_TRACE(sealed ? "sealed" : "plain");
        std::string id = sealed ? "utf8-sealed" : "utf8-plain";
        auto request = stand_in(id, world.root(), {{"STANDIN_MODE", "utf8"}});
        request.args = {};
        // The plain pass and the sealed pass use different ids, so each has its own transcript
        // file.
        request.encrypt_transcripts = sealed;
        ASSERT_TRUE(agent_spawn(world.shell, world.state, request, fixed_key()));
        auto exit = world.wait_for_exit(id);
        ASSERT_TRUE(exit);
        EXPECT_EQ((*exit)["code"], 0);
        EXPECT_TRUE(world.output_before_exit(id));
        // Reads cut the output anywhere; no character may arrive as two replacement halves.
        std::string text = world.output_of(id);
        EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos);
        EXPECT_NE(text.find(expected), std::string::npos);
        auto path = transcript_path(id);
        ASSERT_TRUE(path);
        // The transcript is on disk, whole, when the exit event is out.
        std::string file = read_file(*path);
        // The test expects only the sealed file to begin with PDE1. A plain transcript holds the
        // output itself.
        EXPECT_EQ(file.starts_with("PDE1"), sealed);
        auto transcript = read_transcript_text(*path, fixed_key());
        ASSERT_TRUE(transcript);
        // After reading back, sealed or plain, the transcript must equal the text the output
        // events carried, byte for byte.
        EXPECT_EQ(*transcript, text);
    }
}

TEST(AgentControl, WriteKillAndTheEndOfAnAgent) {
    AgentWorld world;
    auto echo = stand_in("echo", world.root(), {{"STANDIN_MODE", "echo"}});
    // An empty DataKeySource is passed here because the request does not ask for a sealed
    // transcript, so the key is never requested.
    ASSERT_TRUE(agent_spawn(world.shell, world.state, echo, {}));
    std::string line = "hello \xC3\xA9\r";
    auto written = agent_write(world.state, "echo",
                               std::span(reinterpret_cast<const std::uint8_t *>(line.data()), line.size()));
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(world.wait_for_output("echo", "got:hello \xC3\xA9"));
    ASSERT_TRUE(world.wait_for_exit("echo"));
    // Once the waiter has forgotten the agent, a write finds no entry, even an empty one.
    auto after = agent_write(world.state, "echo", {});
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), "No active agent for echo");

    auto sleeper = stand_in("sleeper", world.root(), {{"STANDIN_MODE", "sleep"}});
    ASSERT_TRUE(agent_spawn(world.shell, world.state, sleeper, {}));
    ASSERT_TRUE(world.wait_for_output("sleeper", "ready"));
    // The request is the same and the first sleeper still runs, so the second launch is refused
    // before anything starts and the running one is untouched.
    auto again = agent_spawn(world.shell, world.state, sleeper, {});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "An agent is already running for workspace sleeper. Stop it before "
                             "launching a new one.");
    // An empty write to a live agent succeeds and sends nothing.
    EXPECT_TRUE(agent_write(world.state, "sleeper", {}));
    EXPECT_TRUE(agent_kill(world.state, "sleeper"));
    EXPECT_TRUE(agent_kill(world.state, "sleeper")); // the handle is gone: nothing to do
    auto exit = world.wait_for_exit("sleeper");
    ASSERT_TRUE(exit);
    EXPECT_EQ((*exit)["code"], 1); // ended by the hang-up signal
    EXPECT_EQ((*exit)["error"], nullptr);
    EXPECT_FALSE(agent_is_running(world.state, "sleeper"));
    // Killing a finished or unknown workspace is also a success, so callers need not check first.
    EXPECT_TRUE(agent_kill(world.state, "sleeper"));
    EXPECT_TRUE(agent_kill(world.state, "never-started"));
    // The two kills and the later ones still produced a single exit event.
    EXPECT_EQ(world.exits_of("sleeper").size(), 1u);
    // Once its entry is gone the workspace can be launched again.
    sleeper.env["STANDIN_MODE"] = "";
    ASSERT_TRUE(agent_spawn(world.shell, world.state, sleeper, {}));
    ASSERT_TRUE(world.wait_for_exit("sleeper"));
    // Every process this test started has been reaped by a waiter, so none is left as a zombie.
    EXPECT_EQ(zombie_children(), 0);
}

TEST(AgentLaunch, OnlyOneOfOverlappingLaunchesRunsAndTheOthersLeaveNothing) {
    AgentWorld world;
    const std::string marker = "race-marker-" + std::to_string(::getpid());
    auto request = stand_in("race", world.root(), {{"STANDIN_MODE", "sleep"}});
    request.args = {marker};
    // Each thread fills only its own slot, and the slots are read only after every join, so no
    // lock is needed.
    std::vector<std::optional<Result<std::uint32_t>>> results(6);
    std::vector<std::thread> launches;
    for (auto &result : results) {
        launches.emplace_back(
            [&] { result.emplace(agent_spawn(world.shell, world.state, request, {})); });
    }
    for (auto &launch : launches)
        launch.join();
    int started = 0;
    for (auto &result : results) {
        if (result->ok()) {
            ++started;
            continue;
        }
        const std::string &error = result->error();
        // The test accepts both wordings, because a loser may be refused at either of two points
        // in the launch.
        EXPECT_TRUE(error == "An agent is already running for workspace race." ||
                    error == "An agent is already running for workspace race. Stop it before "
                             "launching a new one.")
            << error;
    }
    EXPECT_EQ(started, 1);
    ASSERT_TRUE(world.wait_for_output("race", "ready"));
    // The losers were killed and reaped: one stand-in runs, and no child is a zombie.
    EXPECT_EQ(processes_with(marker), 1);
    EXPECT_EQ(zombie_children(), 0);
    ASSERT_TRUE(agent_kill(world.state, "race"));
    ASSERT_TRUE(world.wait_for_exit("race"));
    // Only the winner reports an exit. A loser that was refused sends no agent:exit for the
    // workspace.
    EXPECT_EQ(world.exits_of("race").size(), 1u);
}

TEST(AgentLaunch, RefusedRequestsStartNothing) {
    AgentWorld world;
    struct Case {
        const char *name;
        std::string binary, execution;
        std::optional<std::string> host;
        std::map<std::string, std::string> env;
        std::string error;
    };
    // Every case must fail with its message before any process starts. Case order and execution
    // mode do not matter: the binary name is checked for tmux too, and the environment is checked
    // for each mode.
    const std::vector<Case> cases = {
        {"path as program", "../bin/agent", "local", {}, {}, "Invalid runtime binary name"},
        {"65-byte program", std::string(65, 'a'), "tmux", {}, {}, "Invalid runtime binary name"},
        {"missing program", "pendra-no-such-agent", "local", {}, {},
         "`pendra-no-such-agent` not found on PATH"},
        {"ssh without host", "claude", "ssh", {}, {}, "SSH host is required for ssh execution"},
        {"host with a shell character", "claude", "ssh", "a;b", {},
         "SSH host contains invalid characters"},
        {"host read as an option", "claude", "ssh", "-oProxyCommand=x", {},
         "Invalid SSH host: -oProxyCommand=x: a host may not start with \"-\""},
        {"PATH from the page", "claude", "local", {}, {{"PATH", "/tmp"}},
         "Environment variable PATH cannot be set for an agent: PATH, LD_* and SSH_* choose "
         "which programs run and where ssh connects"},
        {"LD_PRELOAD from the page", "claude", "tmux", {}, {{"LD_PRELOAD", "/tmp/x.so"}},
         "Environment variable LD_PRELOAD cannot be set for an agent: PATH, LD_* and SSH_* "
         "choose which programs run and where ssh connects"},
        {"SSH_AUTH_SOCK from the page", "claude", "ssh", "pendra-root", {{"SSH_AUTH_SOCK", "/x"}},
         "Environment variable SSH_AUTH_SOCK cannot be set for an agent: PATH, LD_* and SSH_* "
         "choose which programs run and where ssh connects"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SpawnRequest request;
        request.workspace_id = "refused";
        request.binary = c.binary;
        request.cwd = world.root().string();
        request.execution = c.execution;
        request.host = c.host;
        request.env = c.env;
        auto result = agent_spawn(world.shell, world.state, request, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        // A refused request leaves no entry behind, so the shared id "refused" can be used by the
        // next case.
        EXPECT_FALSE(agent_is_running(world.state, "refused"));
    }
    // No event of any kind was emitted across all the refused cases.
    EXPECT_TRUE(world.shell.emitted().empty());
}

TEST(AgentTmux, AnAgentOutlivesItsClientAndIsAttachedAgain) {
    AgentWorld world;
    auto request = stand_in("tmuxed", world.root(), {{"STANDIN_MODE", "sleep"}});
    request.execution = "tmux";
    request.args = {};
    ASSERT_TRUE(agent_spawn(world.shell, world.state, request, {}));
    ASSERT_TRUE(world.wait_for_output("tmuxed", "ready"));
    // The session name is "pendra-" followed by the workspace id.
    EXPECT_TRUE(answers(tmux_session_alive("pendra-tmuxed"), true));
    // A name that only begins an existing one names no session.
    EXPECT_TRUE(answers(tmux_session_alive("pendra-tmux"), false));

    // Stopping the client ends this launch, not the agent in its session.
    ASSERT_TRUE(agent_kill(world.state, "tmuxed"));
    ASSERT_TRUE(world.wait_for_exit("tmuxed"));
    EXPECT_TRUE(answers(tmux_session_alive("pendra-tmuxed"), true));

    // The same call attaches to the session, whose screen still shows the agent.
    std::size_t before = world.output_of("tmuxed").size();
    ASSERT_TRUE(agent_spawn(world.shell, world.state, request, {}));
    auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
    while (world.output_of("tmuxed").find("ready", before) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(world.output_of("tmuxed").find("ready", before), std::string::npos);
    EXPECT_EQ(read_file(world.root() / "starts"), "started\n"); // the agent was started once
    ASSERT_TRUE(agent_kill(world.state, "tmuxed"));
    ASSERT_TRUE(world.wait_for_exit("tmuxed"));
}

TEST(AgentProbes, SessionNamesRuntimesAndTheWorktreeRootLocally) {
    AgentWorld world;
    // The refused names are empty, with a dot, with a colon, with a space, with a non-ASCII
    // character, and 129 bytes long. All are refused before tmux is asked.
    for (const std::string &bad : std::vector<std::string>{"", "a.b", "a:b", "a b", "a\xC2\xA0" "b", std::string(129, 'a')}) {
        SCOPED_TRACE(bad);
        auto alive = tmux_session_alive(bad);
        ASSERT_FALSE(alive);
        EXPECT_EQ(alive.error(), "Invalid tmux session name");
    }
    EXPECT_TRUE(answers(tmux_session_alive("pendra-none"), false));

    // A host made only of spaces is taken as no host, so the check runs locally and finds the
    // program on the login PATH.
    EXPECT_TRUE(answers(agent_runtime_detect("codex", std::string("   ")), true));
    EXPECT_TRUE(answers(agent_runtime_detect("pendra-no-such-agent", std::nullopt), false));
    auto slash = agent_runtime_detect("../codex", std::nullopt);
    ASSERT_FALSE(slash);
    EXPECT_EQ(slash.error(), "Invalid runtime binary name");
    // A host that starts with '-', one with a shell character and one 256 bytes long are each
    // refused by both probes, before any ssh runs.
    for (const std::string &host : std::vector<std::string>{"-oProxyCommand=touch x", "a|b", std::string(256, 'h')}) {
        SCOPED_TRACE(host);
        EXPECT_FALSE(agent_runtime_detect("codex", host));
        EXPECT_FALSE(agent_default_worktree_root(world.root(), host));
    }

    // An empty host means local. The folder agent-worktrees is made under the given data folder
    // and its path is returned.
    auto root = agent_default_worktree_root(world.root() / "data", std::string(""));
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(*root, (world.root() / "data" / "agent-worktrees").string());
    EXPECT_TRUE(fs::is_directory(*root));
    // With no data folder and no host, nothing can be made, and the error names the data folder.
    auto no_folder = agent_default_worktree_root(std::nullopt, std::nullopt);
    ASSERT_FALSE(no_folder);
    EXPECT_TRUE(no_folder.error().starts_with("App data dir error: "));

    // A remote side that fails without a word still gives a message.
    fs::create_directories(world.root() / "quiet");
    // This fake ssh prints nothing and exits 7. Placed first on PATH, it stands in for a remote
    // side that fails silently.
    std::ofstream(world.root() / "quiet" / "ssh") << "#!/bin/sh\nexit 7\n";
    fs::permissions(world.root() / "quiet" / "ssh", fs::perms::owner_all);
    std::string saved_path = std::getenv("PATH");
    ::setenv("PATH", ((world.root() / "quiet").string() + ":" + saved_path).c_str(), 1);
    auto quiet = agent_default_worktree_root(world.root(), std::string("quiet-host"));
    ::setenv("PATH", saved_path.c_str(), 1);
    ASSERT_FALSE(quiet);
    // With no stderr to quote, the message is built from the exit status alone.
    EXPECT_EQ(quiet.error(), "Remote command failed (exit 7)");
}

class AgentOverSsh : public ::testing::Test {
  protected:
    // The stand-ins must be reachable by the fish account too, and on the PATH of every ssh
    // session.
    static fs::path stand_ins() {
        return fs::path("/tmp") / ("pendra-agent-stand-ins-" + std::to_string(::getpid()));
    }
    static void SetUpTestSuite() {
        fs::create_directories(stand_ins());
        fs::permissions(stand_ins(), fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
        sshd = new hosts::testing::LoopbackSshd("PATH=" + stand_ins().string() +
                                                ":/usr/local/bin:/usr/bin:/bin");
    }
    static void TearDownTestSuite() {
        // The server lives as long as the suite and is shared by its tests, so it is deleted only
        // here.
        delete sshd;
        sshd = nullptr;
        std::error_code ignored;
        fs::remove_all(stand_ins(), ignored);
    }
    void SetUp() override {
        // Without a usable server every test in the suite is skipped, and saved_path stays empty.
        if (!sshd->skip_reason().empty())
            GTEST_SKIP() << sshd->skip_reason();
        world = std::make_unique<AgentWorld>(stand_ins());
        world->add_to_login_path(sshd->bin());
        // The probes run "ssh" from this process's PATH, as the git commands do.
        saved_path = std::getenv("PATH");
        ::setenv("PATH", (sshd->bin().string() + ":" + saved_path).c_str(), 1);
    }
    void TearDown() override {
        // An empty saved_path means SetUp skipped before changing PATH, so there is nothing to
        // restore.
        if (!saved_path.empty())
            ::setenv("PATH", saved_path.c_str(), 1);
        world.reset();
    }
    std::string saved_path;

    static inline hosts::testing::LoopbackSshd *sshd = nullptr;
    std::unique_ptr<AgentWorld> world;
};

TEST_F(AgentOverSsh, AwkwardWordsReachTheRemoteAgentUnchanged) {
    struct Target {
        std::string host;
        fs::path folder;
    };
    // The test always targets root. The second account is used only when the server could create
    // it.
    std::vector<Target> targets = {{"pendra-root", world->root()}};
    if (!sshd->fish_user().empty())
        targets.push_back({"pendra-fish", sshd->fish_work()});
    for (const auto &target : targets) {
        SCOPED_TRACE(target.host);
        std::string id = "remote-" + target.host;
        fs::path record = target.folder / (id + " " + kAwkwardFolder);
        fs::create_directories(record);
        // Full rights let the second account write its records into a folder this process created.
        fs::permissions(record, fs::perms::all);
        auto request = stand_in(id, record, {{"OPENCODE_CONFIG", "/a b"}, {"BAD-NAME", "x"},
                                             {"STANDIN_EXIT", "4"}});
        request.execution = "ssh";
        // The spaces around the host are expected to be trimmed, since the launch must still
        // succeed.
        request.host = " " + target.host + " ";
        ASSERT_TRUE(agent_spawn(world->shell, world->state, request, fixed_key()));
        auto exit = world->wait_for_exit(id);
        ASSERT_TRUE(exit);
        // The remote status 4 comes back as the exit code, unlike tmux, where the client's own
        // status is reported.
        EXPECT_EQ((*exit)["code"], 4);
        std::vector<std::string> expected = {"claude"};
        expected.insert(expected.end(), kAwkwardArgs.begin(), kAwkwardArgs.end());
        EXPECT_EQ(words_of(read_file(record / "argv")), expected);
        EXPECT_EQ(read_file(record / "cwd"), record.string() + "\n");
        std::string env = read_file(record / "env");
        // The terminal variables reached the remote agent, not just the local ssh client.
        EXPECT_EQ(variable_in(env, "TERM"), "xterm-256color");
        EXPECT_EQ(variable_in(env, "TERM_PROGRAM"), "pendra");
        EXPECT_EQ(variable_in(env, "OPENCODE_CONFIG"), "/a b");
        EXPECT_EQ(variable_in(env, "BAD-NAME"), std::nullopt); // no portable name, not sent
        EXPECT_TRUE(world->output_before_exit(id));
    }

    // A program the host lacks is the remote shell's message and its status, not a failure of
    // the launch.
    auto missing = stand_in("remote-missing", world->root());
    missing.binary = "pendra-no-such-agent";
    missing.execution = "ssh";
    missing.host = "pendra-root";
    ASSERT_TRUE(agent_spawn(world->shell, world->state, missing, {}));
    auto exit = world->wait_for_exit("remote-missing");
    ASSERT_TRUE(exit);
    // 127 is the status a POSIX shell gives for a command it cannot find. The host lacks the
    // program, and the name appears in the output the agent printed.
    EXPECT_EQ((*exit)["code"], 127);
    EXPECT_NE(world->output_of("remote-missing").find("pendra-no-such-agent"), std::string::npos);
}

TEST_F(AgentOverSsh, ProbesAndTheWorktreeRootOnTheHost) {
    // sh exists on the loopback host, so detection there answers true. It answers false for a name
    // the host lacks.
    EXPECT_TRUE(answers(agent_runtime_detect("sh", std::string("pendra-root")), true));
    EXPECT_TRUE(answers(agent_runtime_detect("pendra-no-such-agent", std::string("pendra-root")), false));
    auto down = agent_default_worktree_root(world->root(), std::string("pendra-down"));
    ASSERT_FALSE(down);
    // pendra-down is expected to refuse connections, and ssh's own message is carried in the
    // error.
    EXPECT_NE(down.error().find("Connection refused"), std::string::npos) << down.error();
    if (sshd->fish_user().empty())
        GTEST_SKIP() << "no throw-away account to make the remote folder in";
    // The throw-away account's home, not root's, receives the folder.
    auto root = agent_default_worktree_root(world->root(), std::string("pendra-fish"));
    ASSERT_TRUE(root) << root.error();
    // The folder is made under the remote account's home as .pendra/agent-worktrees, not under the
    // local data folder passed in.
    EXPECT_EQ(*root, "/home/" + sshd->fish_user() + "/.pendra/agent-worktrees");
    EXPECT_TRUE(fs::is_directory(*root));
}

} // namespace
} // namespace pendra::agents
