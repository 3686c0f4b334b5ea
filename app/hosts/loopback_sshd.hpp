// An sshd on loopback for tests that reach a host through ssh: host and client keys made for
// the run, a free port, and an ssh configuration with the aliases pendra-root (root, bash, with an
// empty home of its own), pendra-fish (a throw-away account whose login shell is fish, when fish is
// installed) and pendra-down (a port nobody listens on). `bin` holds an `ssh` that is the real
// client reading that configuration; tests put it first on PATH (or in a login shell's profile).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

namespace pendra::hosts::testing {

class LoopbackSshd {
  public:
    // `session_environment`: "NAME=value" words for sshd's SetEnv, given to every session.
    // Check skip_reason(): empty when the daemon runs.
    explicit LoopbackSshd(const std::string &session_environment = "");
    ~LoopbackSshd();
    LoopbackSshd(const LoopbackSshd &) = delete;
    LoopbackSshd &operator=(const LoopbackSshd &) = delete;

    const std::string &skip_reason() const { return skip_reason_; }
    const std::filesystem::path &folder() const { return folder_; }
    std::filesystem::path bin() const { return folder_ / "bin"; }
    // The fish account's name; empty when fish is not installed.
    const std::string &fish_user() const { return fish_user_; }
    // A folder inside folder() that the fish account owns.
    std::filesystem::path fish_work() const { return folder_ / "fishwork"; }

  private:
    std::string skip_reason_;
    std::filesystem::path folder_;
    std::string fish_user_;
    bool made_fish_user_ = false;
    pid_t sshd_ = -1;
};

} // namespace pendra::hosts::testing
