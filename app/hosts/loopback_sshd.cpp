#include "hosts/loopback_sshd.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "hosts/process_run.hpp"

namespace pendra::hosts::testing {
namespace {

namespace fs = std::filesystem;

// Binding to port 0 lets the kernel pick an unused port, which getsockname reads back. The socket
// is closed before returning, so the caller binds that number afresh.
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

// Serves as the readiness probe: it is true only when a TCP connect to that loopback port
// succeeds.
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

bool run_sh(const fs::path &dir, const std::string &script) {
    // With -e, the first failing command ends the script with a non-zero status. The folder is
    // passed as $0, so `cd "$0"` enters it without splicing the path into the script text. A start
    // failure or a non-zero exit both give false.
    auto outcome = run_process({"/bin/sh", {"-ec", "cd \"$0\"\n" + script, dir.string()}});
    return outcome && outcome->success();
}

void write_text(const fs::path &file, const std::string &text) {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete when the next line reads it.
    std::ofstream(file, std::ios::binary) << text;
}

std::string read_text(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

LoopbackSshd::LoopbackSshd(const std::string &session_environment) {
    // Each early return below leaves skip_reason_ set, and the destructor copes with whatever
    // members were filled before it.
    if (::geteuid() != 0) {
        skip_reason_ = "sshd on loopback needs root here to log in as test accounts";
        return;
    }
    if (!fs::exists("/usr/sbin/sshd") || !fs::exists("/usr/bin/ssh")) {
        skip_reason_ = "openssh-server and openssh-client are not installed (scripts/setup.sh "
                       "installs them)";
        return;
    }
    std::string pattern = (fs::temp_directory_path() / "pendra-sshd-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, which is why it gets the string's writable buffer.
    if (::mkdtemp(pattern.data()) == nullptr) {
        skip_reason_ = "no temporary folder";
        return;
    }
    // canonical resolves any symlinks in the temporary path, so every path written into the
    // configurations is absolute and real.
    folder_ = fs::canonical(pattern);
    const fs::path &d = folder_;
    // mkdtemp makes the folder owner-only; rwxr-xr-x lets other accounts, such as the fish
    // account, pass through it to fishwork.
    fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
    // One account per test process: ctest runs each test in a process of its own, and a
    // process that removed a shared account at its end pulled it from under a test still
    // logging in with it.
    std::string fish = "pendra-fish-" + std::to_string(::getpid());
    // The account is made only when the name is free and fish exists. The `*` password allows no
    // password login, so only the key works. made_fish_user_ limits deletion to an account this
    // object created.
    if (::getpwnam(fish.c_str()) == nullptr && fs::exists("/usr/bin/fish"))
        made_fish_user_ = run_sh(d, "useradd -m -s /usr/bin/fish -p '*' " + fish);
    // fish_user_ is set whenever the account exists, whether it was made here or was already
    // present.
    if (::getpwnam(fish.c_str()) != nullptr)
        fish_user_ = fish;
    int port = free_port();
    // hostkey is the server's key and client is the login key. authorized_keys holds client.pub
    // and serves every account, because AuthorizedKeysFile is one absolute path.
    if (!run_sh(d, "ssh-keygen -q -t ed25519 -N '' -f hostkey && ssh-keygen -q -t ed25519 -N '' "
                   "-f client && cp client.pub authorized_keys && mkdir -p bin fishwork "
                   "roothome && chmod 755 fishwork && chmod 700 roothome")) {
        skip_reason_ = "ssh-keygen failed";
        return;
    }
    if (!fish_user_.empty())
        run_sh(d, "chown " + fish_user_ + " fishwork");
    const std::string p = std::to_string(port);
    // StrictModes is off so that sshd accepts the key files with their temporary-folder ownership.
    // AllowUsers lists the per-process name even when no such account exists.
    std::string config = "Port " + p + "\nListenAddress 127.0.0.1\nHostKey " +
                         (d / "hostkey").string() + "\nAuthorizedKeysFile " +
                         (d / "authorized_keys").string() +
                         "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM "
                         "no\nStrictModes no\nPermitRootLogin prohibit-password\nPidFile " +
                         (d / "sshd.pid").string() + "\nAllowUsers root " +
                         (fish_user_.empty() ? fish : fish_user_) + "\n";
    // No login file of this machine's root takes part: bash run by sshd reads ~/.bashrc, and
    // whatever /root's holds (a tool that waits on a lock left by a killed session, say) would
    // stall every root session. Root's sessions get a fresh empty home; the rc file under
    // ~/.ssh is not run either. A SetEnv under Match replaces the one before it, so root's
    // block repeats the session's variables.
    config += "PermitUserRC no\n";
    std::string root_environment = "HOME=" + (d / "roothome").string();
    if (!session_environment.empty()) {
        config += "SetEnv " + session_environment + "\n";
        root_environment += " " + session_environment;
    }
    // Example: with "A=1", the global block gets "SetEnv A=1" and root's block gets "SetEnv
    // HOME=<folder>/roothome A=1".
    config += "Match User root\n  SetEnv " + root_environment + "\n";
    write_text(d / "sshd_config", config);
    write_text(d / "known_hosts", "[127.0.0.1]:" + p + " " + read_text(d / "hostkey.pub"));
    // Each stanza pins the client key with IdentitiesOnly, so ssh offers no other keys.
    auto host_block = [&](const std::string &alias, const std::string &user,
                          const std::string &port_text) {
        return "Host " + alias + "\n  HostName 127.0.0.1\n  Port " + port_text + "\n  User " +
               user + "\n  IdentityFile " + (d / "client").string() +
               "\n  IdentitiesOnly yes\n  UserKnownHostsFile " + (d / "known_hosts").string() +
               "\n  StrictHostKeyChecking yes\n";
    };
    // The third alias gets a second free port that no server is started on, so connections to it
    // are refused.
    write_text(d / "ssh_config",
               host_block("pendra-root", "root", p) + host_block("pendra-fish", fish, p) +
                   host_block("pendra-down", "root", std::to_string(free_port())));
    // The wrapper execs the real client with -F and passes every argument through unchanged.
    write_text(d / "bin/ssh",
               "#!/bin/sh\nexec /usr/bin/ssh -F '" + (d / "ssh_config").string() + "' \"$@\"\n");
    fs::permissions(d / "bin/ssh", fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);

    std::string config_path = (d / "sshd_config").string();
    // In the child, output goes to /dev/null. Running sshd with -D keeps it in the foreground, so
    // this pid is sshd itself, which kill and waitpid then reach. Exit status 127 marks a failed
    // exec.
    sshd_ = ::fork();
    if (sshd_ == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", config_path.c_str(),
                static_cast<char *>(nullptr));
        ::_exit(127);
    }
    // sshd expects this directory for privilege separation.
    fs::create_directories("/run/sshd");
    // Waits until sshd listens or has ended; the outer limit only ends a hung start.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    bool ended = false;
    // Polls every 50 ms. A WNOHANG wait that returns the pid means sshd exited, for example on a
    // bad configuration. It is then reaped, and sshd_ is reset so the destructor signals nothing.
    while (!port_open(port) && std::chrono::steady_clock::now() < give_up) {
        if (::waitpid(sshd_, nullptr, WNOHANG) == sshd_) {
            ended = true;
            sshd_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The repeated probe covers the case where the three-minute limit ran out.
    if (ended || !port_open(port))
        skip_reason_ = "sshd did not start";
}

LoopbackSshd::~LoopbackSshd() {
    // SIGTERM is followed by a blocking wait, so no zombie is left behind.
    if (sshd_ > 0) {
        ::kill(sshd_, SIGTERM);
        ::waitpid(sshd_, nullptr, 0);
    }
    if (made_fish_user_)
        run_sh("/", "userdel -r " + fish_user_ + " 2>/dev/null || true");
    if (!folder_.empty()) {
        // The error_code overload keeps remove_all from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

} // namespace pendra::hosts::testing
