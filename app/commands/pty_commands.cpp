/*
 * Builds the command rows for terminal sessions: create, write, resize and close, plus setting and
 * reading a session's working directory. create_pty and write_pty replace the generic runner with
 * hand-written ones. Create passes along the calling page, and write answers only when its queued
 * write completes. The other rows wrap pty helpers through ipc::command. Every row reads AppState
 * from the state registry, and the two rows taking a ServiceContext also have overloads that use
 * the process-wide one.
 */
#include "commands/pty_commands.hpp"

namespace pendra::commands {

using ipc::Json;
using AppStateRef = std::reference_wrapper<state::AppState>;

namespace {

// Shared so every row names the same state key.
auto app_state() { return ipc::state<state::AppState>("AppState"); }

// Turns a helper's Result<void> into a null answer or that helper's error.
Result<Json> null_or_error(Result<void> outcome) {
    if (!outcome) return std::move(outcome).take_error();
    return Json(nullptr);
}

} // namespace

ipc::CommandRow create_pty_row(std::shared_ptr<const pty::ServiceContext> context) {
    auto row = ipc::command(
        "create_pty", ipc::Kind::async, "text",
        [](std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t, std::optional<std::string>,
           std::optional<double>, std::shared_ptr<ipc::ChannelSender>, AppStateRef) -> Result<Json> {
            // Placeholder body: row.run is replaced below, so only what ipc::command records from
            // these declarations is kept.
            return make_error("create_pty: not reached");
        },
        ipc::u16("rows"), ipc::u16("cols"), ipc::u16("pixelWidth"), ipc::u16("pixelHeight"),
        ipc::opt_plain_text("cwd"), ipc::opt_f64("commandDurationThreshold"), ipc::channel(),
        app_state());
    // The session belongs to the page that asked for it and ends when that page unloads, so
    // the body needs the caller's page as well as the arguments.
    row.run = [context](ipc::Invocation &invocation) {
        // Arguments are read in declared order, and the first one that fails rejects the call and
        // returns. A bad rows value with a bad cwd, for example, reports only the rows error.
        auto rows = ipc::u16("rows").extract(invocation);
        if (!rows) return invocation.reject(rows.error());
        auto cols = ipc::u16("cols").extract(invocation);
        if (!cols) return invocation.reject(cols.error());
        auto width = ipc::u16("pixelWidth").extract(invocation);
        if (!width) return invocation.reject(width.error());
        auto height = ipc::u16("pixelHeight").extract(invocation);
        if (!height) return invocation.reject(height.error());
        auto cwd = ipc::opt_plain_text("cwd").extract(invocation);
        if (!cwd) return invocation.reject(cwd.error());
        auto threshold = ipc::opt_f64("commandDurationThreshold").extract(invocation);
        if (!threshold) return invocation.reject(threshold.error());
        // The channel and the state come last, so a call whose channel cannot be bound is rejected
        // before any session is created.
        auto channel = ipc::channel().extract(invocation);
        if (!channel) return invocation.reject(channel.error());
        auto app = app_state().extract(invocation);
        if (!app) return invocation.reject(app.error());
        // The caller's page ties the session to the page that asked for it.
        pty::CreateRequest request{{*rows, *cols, *width, *height}, std::move(*cwd), *threshold,
                                   invocation.caller().page};
        // The context is dereferenced, so it must not be null.
        auto id = pty::create_pty(app->get(), request, std::move(*channel), *context);
        if (!id) return invocation.reject(id.error());
        // The answer is the new session's id.
        invocation.resolve(Json(*id));
    };
    return row;
}

ipc::CommandRow create_pty_row() { return create_pty_row(pty::ServiceContext::process()); }

ipc::CommandRow write_pty_row(std::shared_ptr<const pty::ServiceContext> context) {
    auto session_arg = ipc::text("sessionId");
    auto data_arg = ipc::bytes("data");
    auto state_arg = app_state();
    ipc::CommandRow row;
    row.name = "write_pty";
    row.kind = ipc::Kind::sync;
    row.result = "null";
    // Argument info is listed by hand so the table describes this row's arguments, just as it does
    // for rows built by ipc::command.
    row.args = {session_arg.info(), data_arg.info(), state_arg.info()};
    row.run = [=](ipc::Invocation &invocation) {
        auto id = session_arg.extract(invocation);
        if (!id) return invocation.reject(id.error());
        auto data = data_arg.extract(invocation);
        if (!data) return invocation.reject(data.error());
        auto app = state_arg.extract(invocation);
        if (!app) return invocation.reject(app.error());
        // The answer waits for the write; the invocation travels with the queued bytes.
        auto owned = std::make_shared<ipc::Invocation>(std::move(invocation));
        pty::write_pty(
            app->get(), *id, std::move(*data),
            [owned](Result<void> outcome) {
                // The caller is answered only here: null once the bytes are written, or the
                // write's error.
                if (outcome) owned->resolve(nullptr);
                else owned->reject(outcome.error());
            },
            *context);
    };
    return row;
}

ipc::CommandRow write_pty_row() { return write_pty_row(pty::ServiceContext::process()); }

ipc::CommandRow resize_pty_row() {
    return ipc::command(
        "resize_pty", ipc::Kind::async, "null",
        [](std::string id, std::uint16_t rows, std::uint16_t cols, std::uint16_t pixel_width,
           std::uint16_t pixel_height, AppStateRef app) -> Result<Json> {
            // The size fields go in the same order as in create: rows, cols, pixel width, pixel
            // height.
            return null_or_error(
                pty::resize_pty(app.get(), id, {rows, cols, pixel_width, pixel_height}));
        },
        ipc::text("sessionId"), ipc::u16("rows"), ipc::u16("cols"), ipc::u16("pixelWidth"),
        ipc::u16("pixelHeight"), app_state());
}

ipc::CommandRow close_pty_row() {
    return ipc::command(
        "close_pty", ipc::Kind::async, "null",
        [](std::string id, AppStateRef app) -> Result<Json> {
            return null_or_error(pty::close_pty(app.get(), id));
        },
        ipc::text("sessionId"), app_state());
}

ipc::CommandRow update_session_cwd_row() {
    return ipc::command(
        "update_session_cwd", ipc::Kind::async, "null",
        [](std::string id, std::string cwd, AppStateRef app) -> Result<Json> {
            return null_or_error(pty::update_session_cwd(app.get(), id, std::move(cwd)));
        },
        ipc::text("sessionId"), ipc::plain_text("cwd"), app_state());
}

ipc::CommandRow get_session_cwd_row() {
    return ipc::command(
        "get_session_cwd", ipc::Kind::async, "text | null",
        [](std::string id, AppStateRef app) -> Result<Json> {
            auto cwd = pty::get_session_cwd(app.get(), id);
            if (!cwd) return std::move(cwd).take_error();
            // There are three outcomes: a lookup error is answered as an error, a session with no
            // recorded directory answers null, and otherwise the directory text is returned.
            return *cwd ? Json(**cwd) : Json(nullptr);
        },
        ipc::text("sessionId"), app_state());
}

} // namespace pendra::commands
