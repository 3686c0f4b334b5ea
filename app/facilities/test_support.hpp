// Helpers for facility tests: calls routed through a headless shell with the application's
// permission tables, and a channel that records what it is sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "acl/acl.hpp"
#include "ipc/test_support.hpp"
#include "platform/headless/headless_shell.hpp"

namespace pendra::facilities::testing {

using ipc::Json;
using ipc::testing::Answer;

struct RecordingChannel : ipc::ChannelSender {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Json> messages;
    std::vector<std::uint8_t> data;
    bool gone = false;

    bool send(const Json& message) override {
        std::lock_guard guard(lock);
        messages.push_back(message);
        changed.notify_all();
        return !gone;
    }
    bool send_data(std::span<const std::uint8_t> bytes) override {
        std::lock_guard guard(lock);
        data.insert(data.end(), bytes.begin(), bytes.end());
        changed.notify_all();
        return !gone;
    }
    bool closed() const override { return gone; }
    void close() override { gone = true; }

    // Waits until a message satisfies pred; false after the time limit.
    template <typename Pred>
    bool wait_for(Pred pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, limit, [&] {
            for (const auto& m : messages) {
                if (pred(m)) return true;
            }
            return false;
        });
    }
};

struct RecordingBinder : ipc::ChannelBinder {
    std::map<std::uint64_t, std::shared_ptr<RecordingChannel>> channels;
    Result<std::shared_ptr<ipc::ChannelSender>> bind(std::uint64_t id) override {
        auto& channel = channels[id];
        if (!channel) channel = std::make_shared<RecordingChannel>();
        return std::shared_ptr<ipc::ChannelSender>(channel);
    }
};

inline WindowOptions window_named(std::string label) {
    WindowOptions options;
    options.label = std::move(label);
    return options;
}

// A headless shell with the given facilities and the application's access check.
struct ShellFixture {
    platform::headless::HeadlessShell shell;
    std::shared_ptr<RecordingBinder> channels = std::make_shared<RecordingBinder>();

    explicit ShellFixture(std::vector<std::shared_ptr<platform::Facility>> facilities) {
        for (auto& facility : facilities) shell.register_facility(std::move(facility));
        shell.set_access_check([](std::string_view key, std::string_view window, std::string_view webview, bool local) {
            return acl::check(acl::application_acl(), key, window, webview, local);
        });
    }

    // Starts a call from the page in window `label`; the answer may come later.
    // `page`: the page load the call comes from (0: none).
    std::shared_ptr<Answer> start(const std::string& name, Json args, const std::string& label = "main",
                                  std::uint64_t page = 0) {
        auto answer = std::make_shared<Answer>();
        ipc::Invocation invocation(name, {label, label, page}, std::move(args),
                                   std::make_unique<ipc::testing::RecordingAnswerer>(answer), channels, &shell);
        shell.invoke(invocation);
        return answer;
    }

    Answer call(const std::string& name, Json args = Json::object(), const std::string& label = "main",
                std::uint64_t page = 0) {
        auto answer = start(name, std::move(args), label, page);
        ipc::testing::wait_for_answer(answer);
        std::lock_guard guard(ipc::testing::RecordingAnswerer::lock());
        return *answer;
    }
};

} // namespace pendra::facilities::testing
