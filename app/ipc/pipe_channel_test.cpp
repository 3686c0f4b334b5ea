#include "ipc/pipe_channel.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <atomic>
#include <future>
#include <thread>
#include <unistd.h>

namespace pendra::ipc {
namespace {

struct Frame {
    FrameKind kind;
    std::vector<std::uint8_t> payload;
};

// Reads frames from the page's end of a channel until it ends, acknowledging what it read as
// the page's bridge does.
std::vector<Frame> read_frames(int fd, ChannelHub* hub = nullptr, std::uint64_t id = 0) {
    std::vector<std::uint8_t> all;
    std::uint8_t buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        all.insert(all.end(), buffer, buffer + n);
        if (hub != nullptr && all.size() > kFrameHeader) hub->acknowledge(id, all.size() - kFrameHeader);
    }
    std::vector<Frame> frames;
    std::size_t at = 0;
    while (at + kFrameHeader <= all.size()) {
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i) size |= std::uint32_t(all[at + 1 + i]) << (8 * i);
        frames.push_back({FrameKind(all[at]), {all.begin() + long(at + kFrameHeader), all.begin() + long(at + kFrameHeader + size)}});
        at += kFrameHeader + size;
    }
    EXPECT_EQ(at, all.size()) << "a frame was cut";
    return frames;
}

class PipeChannel : public ::testing::Test {
  protected:
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
};

TEST_F(PipeChannel, MessagesArriveInOrderWhicheverSideComesFirst) {
    for (bool page_first : {false, true}) {
        SCOPED_TRACE(page_first ? "page first" : "command first");
        ChannelHub hub;
        int fd = -1;
        if (page_first) fd = *hub.take_stream(7);
        auto sender = *hub.bind(7);
        if (!page_first) fd = *hub.take_stream(7);
        EXPECT_FALSE(hub.bind(7)) << "a channel binds once";
        EXPECT_FALSE(hub.take_stream(7)) << "and is read once";

        auto reader = std::async(std::launch::async, [fd, &hub] { return read_frames(fd, &hub, 7); });
        std::vector<std::uint8_t> big(200000);
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = std::uint8_t(i);
        for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(sender->send_data(std::span(big).first(std::size_t(i) * 4000)));
            ASSERT_TRUE(sender->send({{"seq", i}}));
        }
        sender.reset(); // the command lets go: the stream ends
        auto frames = reader.get();
        ::close(fd);
        ASSERT_EQ(frames.size(), 101u);
        EXPECT_EQ(frames[0].kind, FrameKind::preamble);
        for (int i = 0; i < 50; ++i) {
            const auto& data = frames[std::size_t(1 + 2 * i)];
            const auto& json = frames[std::size_t(2 + 2 * i)];
            EXPECT_EQ(data.kind, FrameKind::data);
            EXPECT_EQ(data.payload, std::vector<std::uint8_t>(big.begin(), big.begin() + i * 4000));
            EXPECT_EQ(json.kind, FrameKind::json);
            EXPECT_EQ(std::string(json.payload.begin(), json.payload.end()), "{\"seq\":" + std::to_string(i) + "}");
        }
        EXPECT_EQ(hub.size(), 0u);
    }
}

TEST_F(PipeChannel, FullStreamHoldsTheSenderBackUntilClosed) {
    ChannelHub hub;
    auto sender = *hub.bind(1);
    int fd = *hub.take_stream(1); // never read: the page is busy
    std::vector<std::uint8_t> chunk(65536, 'x');
    auto writer = std::async(std::launch::async, [&] {
        int sent = 0;
        while (sender->send_data(chunk)) ++sent;
        return sent;
    });
    // The writer fills the pipe and then waits instead of queueing without bound.
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    hub.close_all(); // the page reloads
    int sent = writer.get();
    EXPECT_LT(sent, 40) << "about one pipe's worth, not everything";
    EXPECT_FALSE(sender->send({{"late", true}}));
    ::close(fd);
}

TEST_F(PipeChannel, APageThatReadsButDoesNotAcknowledgeHoldsTheSenderBack) {
    ChannelHub hub;
    auto sender = *hub.bind(2);
    int fd = *hub.take_stream(2);
    // The webview drains the stream at once, whatever the page does with it.
    auto drain = std::async(std::launch::async, [fd] {
        std::uint64_t total = 0;
        std::uint8_t buffer[65536];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) total += std::uint64_t(n);
        return total;
    });
    std::vector<std::uint8_t> chunk(65536, 'y');
    std::atomic<int> sent{0};
    auto writer = std::async(std::launch::async, [&] {
        while (sender->send_data(chunk)) ++sent;
    });
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    int held_at = sent.load();
    EXPECT_LE(std::uint64_t(held_at) * (chunk.size() + kFrameHeader), kAcknowledgeWindow + 2 * chunk.size());
    // The page catches up: the sender goes on.
    hub.acknowledge(2, std::uint64_t(held_at) * (chunk.size() + kFrameHeader));
    for (int i = 0; i < 100 && sent.load() <= held_at; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(sent.load(), held_at);
    hub.close_all();
    writer.get();
    sender.reset();
    drain.get();
    ::close(fd);
}

TEST_F(PipeChannel, PageGoneEndsTheSender) {
    ChannelHub hub;
    auto sender = *hub.bind(3);
    int fd = *hub.take_stream(3);
    ::close(fd);
    EXPECT_FALSE(sender->send({{"x", 1}}));
    EXPECT_TRUE(sender->closed());
}

// Regression: a channel id fetched but never bound (or bound and never fetched) held a pipe
// until the page reloaded; 2,000 such fetches held 2,007 descriptors.
TEST_F(PipeChannel, UnpairedChannelsExpireAndAreCapped) {
    auto now = std::chrono::steady_clock::now();
    ChannelHub hub([&now] { return now; });
    auto fetched = hub.take_stream(1); // the page asked, no command bound it
    ASSERT_TRUE(fetched);
    auto bound = hub.bind(2);          // a command bound it, the page never asked
    ASSERT_TRUE(bound);
    // The cap: the rest of the unpaired room is filled, one more is refused.
    for (std::uint64_t id = 3; id < 3 + kMaxUnpairedChannels - 2; ++id) {
        auto stream = hub.take_stream(id);
        ASSERT_TRUE(stream) << stream.error();
        ::close(*stream);
    }
    auto refused = hub.take_stream(1000);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "open channel: too many channels wait for their other side");
    EXPECT_EQ(hub.size(), kMaxUnpairedChannels);

    // A pair made in time is not touched by the expiry.
    now += kUnpairedChannelLifetime - std::chrono::seconds(1);
    auto paired_sender = hub.bind(1);
    ASSERT_TRUE(paired_sender);
    now += std::chrono::seconds(1);
    EXPECT_EQ(hub.size(), 1u) << "only the paired channel stays";
    // The bound-but-unread channel's sends fail now instead of filling a pipe nobody reads.
    EXPECT_FALSE((*bound)->send_data(std::vector<std::uint8_t>(8, 1)));
    EXPECT_TRUE((*paired_sender)->send({{"still", "open"}}));
    (*paired_sender)->close();
    auto frames = read_frames(*fetched);
    ::close(*fetched);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].kind, FrameKind::json);
    // Room again once the unpaired ones have gone.
    auto again = hub.take_stream(1000);
    ASSERT_TRUE(again) << again.error();
    ::close(*again);
}

} // namespace
} // namespace pendra::ipc
