/*
 * Hands questions from connection threads to the interface and carries the answers back. ask_ui
 * files a PendingAnswer under a fresh id in the bridge's shared map, emits the question, and
 * blocks on that entry. deliver_answer, reached through the `mcp_answer` command, takes the entry
 * out of the map by id and fills it. The map mutex is held only to add, find or erase an entry,
 * and each entry's own mutex only to hand over the reply. Whichever removes the entry first, the
 * waiter or an answer, decides whether a reply arrives.
 */
#include "mcp_bridge/mcp_bridge.hpp"

#include "ipc/args.hpp"

namespace pendra::mcp_bridge {

Result<nlohmann::json> ask_ui(const EmitQuestion &emit, state::McpBridge &bridge,
                              const nlohmann::json &question, std::chrono::milliseconds limit) {
    // The counter is shared by every question on this bridge, so concurrent questions never get
    // the same id.
    std::uint64_t id = bridge.next_id->fetch_add(1);
    auto pending = std::make_shared<PendingAnswer>();
    {
        std::lock_guard lock(bridge.pending->mutex);
        bridge.pending->value[id] = pending;
    }
    // Run on every way out: after a failed emit, after an answer or after a timeout, so no entry
    // outlives its question.
    auto forget = [&] {
        std::lock_guard lock(bridge.pending->mutex);
        bridge.pending->value.erase(id);
    };
    // The id is put first, and the question's own fields follow it in their order.
    nlohmann::ordered_json payload = {{"id", id}};
    for (const auto &[key, value] : question.items())
        payload[key] = value;
    if (!emit(payload)) {
        forget();
        return make_error("pendra's window is not available");
    }
    std::unique_lock lock(pending->mutex);
    // The predicate covers spurious wakeups and an answer that was filled before the wait began;
    // `answered` is the predicate's value when the wait ends.
    bool answered =
        pending->filled.wait_for(lock, limit, [&] { return pending->reply.has_value(); });
    // Taken under the lock so it cannot race with deliver_answer writing the same field.
    std::optional<Result<nlohmann::json>> reply = std::move(pending->reply);
    lock.unlock();
    forget();
    if (!answered || !reply)
        return make_error("pendra did not answer in time; its window may be reloading");
    return std::move(*reply);
}

void deliver_answer(state::McpBridge &bridge, std::uint64_t id,
                    const std::optional<nlohmann::ordered_json> &result,
                    const std::optional<std::string> &error) {
    // An error wins over a result, and with neither the question fails with this text rather than
    // an empty value.
    Result<nlohmann::json> reply = make_error("pendra answered with nothing");
    if (error)
        reply = make_error(*error);
    else if (result)
        reply = nlohmann::json::parse(result->dump());
    std::shared_ptr<PendingAnswer> pending;
    {
        std::lock_guard lock(bridge.pending->mutex);
        auto found = bridge.pending->value.find(id);
        // An unknown id ends here. Erasing a found id means a second answer for the same question
        // also ends here.
        if (found == bridge.pending->value.end())
            return;
        pending = found->second;
        bridge.pending->value.erase(found);
    }
    // Filled under the entry's mutex so the waiter's predicate sees the reply once it wakes.
    std::lock_guard lock(pending->mutex);
    pending->reply = std::move(reply);
    pending->filled.notify_one();
}

ipc::CommandRow mcp_answer_row() {
    // A synchronous command that takes the id, an optional result, an optional error and the
    // McpBridge state, and always returns null to the page.
    return ipc::command(
        "mcp_answer", ipc::Kind::sync, "null",
        [](std::uint64_t id, std::optional<ipc::Json> result, std::optional<std::string> error,
           state::McpBridge &bridge) -> Result<ipc::Json> {
            deliver_answer(bridge, id, result, error);
            return ipc::Json(nullptr);
        },
        ipc::u64("id"), ipc::opt_any("result"), ipc::opt_text("error"),
        ipc::state<state::McpBridge>("McpBridge"));
}

} // namespace pendra::mcp_bridge
