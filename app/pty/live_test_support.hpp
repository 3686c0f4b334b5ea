// Helpers for tests that run real shells on real pseudo-terminals: a channel sender that
// records what the reader sends (and can be held shut to play a page that stopped reading),
// a temporary home, and waits with deadlines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ipc/channel.hpp"
#include "pty/session_service.hpp"

namespace pendra::pty::testing {

using namespace std::chrono_literals;

// How long a test waits for a shell to do something before it fails.
inline constexpr std::chrono::seconds kDeadline{20};

class RecordingSender : public ipc::ChannelSender {
  public:
    bool send(const nlohmann::ordered_json &message) override;
    bool send_data(std::span<const std::uint8_t> bytes) override;
    bool closed() const override;
    void close() override;

    // While shut, send_data blocks, as a full channel does.
    void set_open(bool open);
    // Waits until a send_data is blocked on the shut gate.
    bool wait_blocked(std::chrono::milliseconds timeout = kDeadline);

    std::string output() const;
    std::vector<std::size_t> message_sizes() const;
    std::optional<nlohmann::ordered_json> exit_message() const;

    // Waits until the output from `from` on contains `needle`; answers its position.
    std::optional<std::size_t> wait_for(std::string_view needle, std::size_t from = 0,
                                        std::chrono::milliseconds timeout = kDeadline) const;
    std::optional<nlohmann::ordered_json> wait_exit(std::chrono::milliseconds timeout = kDeadline) const;

  private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::string output_;
    std::vector<std::size_t> sizes_;
    std::optional<nlohmann::ordered_json> exit_;
    bool open_ = true;
    bool closed_ = false;
    int blocked_ = 0;
};

// A temporary folder removed with everything in it at the end of the test.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path &path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A host with a temporary home: the given shell, a plain PATH, a UTF-8 LANG and TMPDIR
// inside the home, so nothing of the developer's own set-up leaks in.
HostEnvironment test_host(const std::filesystem::path &home, const std::string &shell);

// The first executable of the names under /usr/bin and /bin, or nothing.
std::optional<std::string> find_program(const std::string &name);

// Writes input and waits until it has been written.
Result<void> write_and_wait(state::AppState &app, const std::string &id, std::string_view text,
                            const ServiceContext &context);

// Whether the process is blocked in write(2) (as /proc reports it).
bool blocked_in_write(int pid);
// Whether a process of this id still exists (a zombie counts).
bool process_exists(int pid);

} // namespace pendra::pty::testing
