// The git commands against worktrees over ssh, to an sshd on loopback that the test starts
// with keys made for it on a free port and stops at the end. One remote account logs in with
// bash (root), another with fish, whose quoting differs from sh's.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "git/git_test_support.hpp"
#include "git/github.hpp"
#include "git/remotes.hpp"
#include "git/shipping.hpp"
#include "git/status.hpp"
#include "git/worktrees.hpp"
#include "hosts/host_place.hpp"

namespace pendra::git {
namespace {

using namespace testing;

// One account per test process: ctest runs each test in a process of its own, and a process that
// removed a shared account at its end pulled it from under a test still logging in with it.
const std::string kFishUserName = "pendra-fish-" + std::to_string(::getpid());
// Points into kFishUserName's buffer. Both are namespace-scope constants initialised in this
// order, so the pointer stays valid for the whole program.
const char *const kFishUser = kFishUserName.c_str();

// Binds to port 0 on loopback (address{} leaves the port zero), so the kernel picks a free port.
// It reads that port back and closes the socket, leaving the port for sshd or for an alias where
// nothing listens.
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// True once something accepts a TCP connection on the loopback port; used to wait until sshd
// listens.
bool port_open(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool open = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return open;
}

// One sshd serves every test of the suite. SetUpTestSuite either starts it or records skip_reason,
// and SetUp turns that reason into a skip for each test. The static members carry state to
// TearDownTestSuite, which undoes only what setup did.
class LoopbackSsh : public ::testing::Test {
  protected:
    // Made on the heap so the folder lasts from suite setup to suite teardown, where it is
    // deleted.
    static inline TempDir *dir = nullptr;
    static inline pid_t sshd = -1;
    // Set only when this process created the account, so teardown never deletes an account it did
    // not make.
    static inline bool made_fish_user = false;
    static inline std::string saved_path;
    static inline std::string skip_reason;

    static void SetUpTestSuite() {
        if (::geteuid() != 0) {
            skip_reason = "sshd on loopback needs root here to log in as test accounts";
            return;
        }
        if (!fs::exists("/usr/sbin/sshd") || !fs::exists("/usr/bin/ssh")) {
            skip_reason = "openssh-server and openssh-client are not installed (scripts/setup.sh "
                          "installs them)";
            return;
        }
        dir = new TempDir;
        const fs::path &d = dir->path;
        // Group and others may read and enter the folder, so the fish account can reach fishwork
        // inside it.
        fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
        // The account is made only when it is missing and fish is installed. -p '*' gives it no
        // usable password, so key login is its only way in.
        if (::getpwnam(kFishUser) == nullptr && fs::exists("/usr/bin/fish")) {
            made_fish_user =
                sh_status(d, std::string("useradd -m -s /usr/bin/fish -p '*' ") + kFishUser) == 0;
        }
        int port = free_port();
        // Host and client key pairs with no passphrase. The client's public key is the only
        // authorized key, shared by root and the fish account through one AuthorizedKeysFile.
        sh(d, "ssh-keygen -q -t ed25519 -N '' -f hostkey && ssh-keygen -q -t ed25519 -N '' -f "
              "client && "
              "cp client.pub authorized_keys && mkdir -p bin fishwork && chmod 755 fishwork");
        // Runs whenever the account exists, even when an earlier process made it, so it owns the
        // folder it works in.
        if (::getpwnam(kFishUser) != nullptr)
            sh(d, std::string("chown ") + kFishUser + " fishwork");
        const std::string p = std::to_string(port);
        // Key-only login on loopback without PAM. StrictModes no lets sshd use key files in this
        // test folder, and AllowUsers limits logins to the two accounts. SetEnv fixes the git
        // identity and keeps global and system git settings out, which is why remote commits show
        // the author Remote.
        write_file(d / "sshd_config",
                   "Port " + p + "\nListenAddress 127.0.0.1\nHostKey " + (d / "hostkey").string() +
                       "\nAuthorizedKeysFile " + (d / "authorized_keys").string() +
                       "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
                       "StrictModes no\nPermitRootLogin prohibit-password\nPidFile " +
                       (d / "sshd.pid").string() + "\nAllowUsers root " + kFishUser +
                       "\nSetEnv GIT_AUTHOR_NAME=Remote GIT_AUTHOR_EMAIL=remote@test.invalid "
                       "GIT_COMMITTER_NAME=Remote GIT_COMMITTER_EMAIL=remote@test.invalid "
                       "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1\n");
        std::string host_key = read_file(d / "hostkey.pub");
        // Pins the generated host key for the bracketed host and port, so StrictHostKeyChecking
        // yes passes without a prompt.
        write_file(d / "known_hosts", "[127.0.0.1]:" + p + " " + host_key);
        auto host_block = [&](const std::string &alias, const std::string &user,
                              const std::string &port_text) {
            return "Host " + alias + "\n  HostName 127.0.0.1\n  Port " + port_text + "\n  User " +
                   user + "\n  IdentityFile " + (d / "client").string() +
                   "\n  IdentitiesOnly yes\n  UserKnownHostsFile " + (d / "known_hosts").string() +
                   "\n  StrictHostKeyChecking yes\n";
        };
        write_file(d / "ssh_config",
                   host_block("pendra-root", "root", p) + host_block("pendra-fish", kFishUser, p) +
                       host_block("pendra-down", "root", std::to_string(free_port())));
        // The commands run the program "ssh" from PATH, as they do for users; this one reads
        // the test's configuration and is otherwise the real client.
        write_file(d / "bin/ssh", "#!/bin/sh\nexec /usr/bin/ssh -F '" +
                                      (d / "ssh_config").string() + "' \"$@\"\n");
        fs::permissions(d / "bin/ssh", fs::perms::owner_all);
        // Saved so teardown can restore it. Prefixing bin makes the wrapper the first ssh found.
        saved_path = std::getenv("PATH");
        ::setenv("PATH", ((d / "bin").string() + ":" + saved_path).c_str(), 1);

        std::string config = (d / "sshd_config").string();
        // -D keeps sshd in the foreground, so the child pid is sshd itself and kill and waitpid
        // reach it. Its output goes to /dev/null, and _exit(127) ends the child if execl fails.
        sshd = ::fork();
        if (sshd == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", config.c_str(),
                    static_cast<char *>(nullptr));
            ::_exit(127);
        }
        fs::create_directories("/run/sshd");
        // Waits until sshd listens or has ended; the outer limit only ends a hung start.
        auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        bool ended = false;
        while (!port_open(port) && std::chrono::steady_clock::now() < give_up) {
            // WNOHANG reaps sshd only if it has already exited. sshd is then set to -1 so teardown
            // sends no signal to a reused pid.
            if (::waitpid(sshd, nullptr, WNOHANG) == sshd) {
                ended = true;
                sshd = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The second port check covers the case where the loop stopped at the time limit.
        if (ended || !port_open(port))
            skip_reason = "sshd did not start";
    }

    static void TearDownTestSuite() {
        // SIGTERM stops sshd, and waitpid reaps it so no zombie is left.
        if (sshd > 0) {
            ::kill(sshd, SIGTERM);
            ::waitpid(sshd, nullptr, 0);
        }
        // Empty when setup returned before changing PATH, in which case there is nothing to
        // restore.
        if (!saved_path.empty())
            ::setenv("PATH", saved_path.c_str(), 1);
        if (made_fish_user)
            (void)sh_status("/", std::string("userdel -r ") + kFishUser + " 2>/dev/null");
        delete dir;
        dir = nullptr;
    }

    void SetUp() override {
        if (!skip_reason.empty())
            GTEST_SKIP() << skip_reason;
    }
};

// A repository whose folder name holds a quote, $HOME, backticks and a semicolon is driven as root
// over ssh through each command. Results are checked from this computer, since the loopback host
// shares its files.
TEST_F(LoopbackSsh, GitCommandsRunOnTheHostWithWordsUnchanged) {
    const Place root{"pendra-root"};
    TempDir tmp;
    // A folder name that a careless remote line would split or expand.
    auto repo = tmp.path / "it's a $HOME `dir`; x";
    make_repo(repo);
    sh(tmp.path, "git init -q --bare remote.git");
    sh(repo, "git remote add origin ../remote.git && echo m > m.txt && git add m.txt && git commit "
             "-qm m");
    const std::string r = repo.string();

    auto top = repo_root(root, r);
    ASSERT_TRUE(top) << top.error();
    EXPECT_EQ(*top, r);

    auto wt = tmp.path / "wt";
    // Starting at main~1 puts agent one commit behind main, which the ahead and behind counts
    // below rely on.
    ASSERT_TRUE(worktree_add(root, r, wt.string(), "agent", std::string("main~1"), "/opt/p"));
    EXPECT_FALSE(fs::exists(wt / ".mcp.json")); // only local worktrees get the file
    EXPECT_EQ(worktree_list(root, r)->size(), 2u);

    // Blanks at both ends of a file name must reach the commit unchanged.
    write_file(wt / " spaced name ", "new\n");
    const std::string message =
        "Subject with 'quotes' and \"doubles\"\n\nBody with \\ backslash, $HOME and `x`\n";
    auto commit = commit_all(root, wt.string(), message);
    ASSERT_TRUE(commit) << commit.error();
    EXPECT_EQ(sh(wt, "git log -1 --format=%B"), message + "\n");
    // Remote is the identity set by sshd's SetEnv, so the commit ran on the far side of ssh.
    EXPECT_EQ(sh(wt, "git log -1 --format=%an"), "Remote\n");

    write_file(wt / "tab\tname", "x\n");
    auto status = worktree_status(root, wt.string(), std::string("main"));
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->untracked, 1u);
    EXPECT_EQ(status->ahead, 1u);
    EXPECT_EQ(status->behind, 1u);
    auto diff = worktree_diff(root, wt.string(), "main");
    ASSERT_TRUE(diff) << diff.error();
    // A tab in a path is shown by git in quoted form, as a backslash followed by t.
    EXPECT_NE(diff->find("tab\\tname"), std::string::npos);

    // A rebase that stops is found through file tests on the host, then aborted.
    sh(repo, "echo main > file.txt && git commit -qam conflict");
    sh(wt, "rm 'tab\tname' && echo agent > file.txt && git commit -qam conflict");
    ASSERT_FALSE(rebase_onto_base(root, wt.string(), "main"));
    auto op = worktree_operation(root, wt.string());
    ASSERT_TRUE(op) << op.error();
    EXPECT_EQ(op->kind, "rebasing");
    EXPECT_EQ(op->conflicts, std::vector<std::string>{"file.txt"});
    ASSERT_TRUE(abort_operation(root, wt.string()));
    EXPECT_EQ(worktree_operation(root, wt.string())->kind, "clean");

    // The base is checked out in the main folder: the merge happens there.
    sh(wt, "git reset -q --hard HEAD~1");
    auto merged = merge_into_base(root, r, "agent", "main");
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(merged->kind, "merge-commit");
    EXPECT_EQ(rev(repo, "main"), merged->sha);

    auto pushed = push_branch(root, r, "agent", std::nullopt, false);
    ASSERT_TRUE(pushed) << pushed.error();
    EXPECT_EQ(pushed->kind, "new");
    EXPECT_EQ(rev(tmp.path / "remote.git", "agent"), rev(repo, "agent"));

    // -rf passed as the path must be tested as a path, not read as an option; no such file exists,
    // so the result is false.
    EXPECT_TRUE(hosts::test_path_on_host(root, r, "-d"));
    EXPECT_FALSE(hosts::test_path_on_host(root, r, "-f"));
    EXPECT_TRUE(hosts::test_path_on_host(root, r + "/file.txt", "-f"));
    EXPECT_FALSE(hosts::test_path_on_host(root, "-rf", "-e"));
    // The host is this computer, so gh's presence on it matches the local file check.
    EXPECT_TRUE(*gh_cli_available(root) == fs::exists("/usr/bin/gh"));
}

// Nothing listens on pendra-down's port. The error must carry the refused connection and come back
// well within the 30-second bound.
TEST_F(LoopbackSsh, UnreachableHostFailsWithSshsOwnText) {
    auto start = std::chrono::steady_clock::now();
    auto top = repo_root(Place{"pendra-down"}, "/");
    ASSERT_FALSE(top);
    EXPECT_NE(top.error().find("Connection refused"), std::string::npos) << top.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(LoopbackSsh, FishLoginShellGetsTheSameWords) {
    if (::getpwnam(kFishUser) == nullptr)
        GTEST_SKIP() << "no test account with fish as its login shell";
    const Place fish{"pendra-fish"};
    // The account is another user: everything happens in a folder it owns, through the commands.
    const std::string base = (dir->path / "fishwork").string();
    // A quote, a backslash and $x in the folder name test fish's quoting, which differs from sh's.
    const std::string repo = base + "/new repo 'q' \\ $x";
    auto made = init_repo(fish, repo);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, repo);
    // The repository's first branch is whatever the account's git names it.
    auto first_branch = default_base_branch(fish, repo);
    ASSERT_TRUE(first_branch) << first_branch.error();
    const std::string main = *first_branch;
    ASSERT_TRUE(worktree_add(fish, repo, base + "/wt 1", "agent", std::nullopt, ""));
    // The name and text travel as positional parameters $1 and $2, so sh never parses them; the
    // lone "sh" fills $0.
    auto dot_sh = [&](const std::string &file, const std::string &text) {
        // Written as the account, so its git does not see a folder owned by someone else.
        auto written = hosts::run_process(hosts::command_on_host(
            fish, "sh", {"-c", "printf %s \"$2\" > \"$1\"", "sh", file, text}));
        ASSERT_TRUE(written && written->success());
    };
    // A leading space, a tab and a trailing space in one name.
    dot_sh(base + "/wt 1/ awkward\tname ", "one\n");
    const std::string message = "Fish's turn: 'a' \\ \"b\" $c\n\nend\n";
    auto commit = commit_all(fish, base + "/wt 1", message);
    ASSERT_TRUE(commit) << commit.error();
    EXPECT_EQ(commit->files_changed, 1u);
    auto body = hosts::run_process(
        hosts::command_on_host(fish, "git", {"-C", base + "/wt 1", "log", "-1", "--format=%B"}));
    ASSERT_TRUE(body && body->success());
    EXPECT_EQ(body->out, message + "\n");
    auto status = worktree_status(fish, base + "/wt 1", main);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->ahead, 1u);
    EXPECT_EQ(status->branch, "agent");
    // An untracked non-ASCII name. The diff against main must show both the committed +one and
    // this file's +two.
    dot_sh(base + "/wt 1/ünï", "two\n");
    auto diff = worktree_diff(fish, base + "/wt 1", main);
    ASSERT_TRUE(diff) << diff.error();
    EXPECT_NE(diff->find("+one"), std::string::npos);
    EXPECT_NE(diff->find("+two"), std::string::npos);
    // main has not moved since agent branched, so merging agent is a fast-forward.
    auto merged = merge_into_base(fish, repo, "agent", main);
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(merged->kind, "fast-forward");
}

} // namespace
} // namespace pendra::git
