#include "pty/session_service.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/excerpt.hpp"
#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/random_token.hpp"
#include "pty/private_folder.hpp"
#include "runtime/runtime.hpp"

namespace pendra::pty {

void ServiceContext::run_blocking(std::function<void()> task) const {
    if (spawn_blocking) spawn_blocking(std::move(task));
    else runtime::Runtime::shared().spawn_blocking(std::move(task));
}

Spawner ServiceContext::blocking_spawner() const {
    if (spawn_blocking) return spawn_blocking;
    return [](std::function<void()> task) {
        runtime::Runtime::shared().spawn_blocking(std::move(task));
    };
}

std::shared_ptr<const ServiceContext> ServiceContext::process() {
    static const auto context = std::make_shared<const ServiceContext>();
    return context;
}

std::string make_session_id() { return random_uuid_v4(); }

namespace {

std::shared_ptr<TerminalSession> find_session(state::AppState &app, const std::string &id) {
    auto it = app.sessions->value.find(id);
    return it == app.sessions->value.end() ? nullptr : it->second;
}

Error session_not_found(const std::string &id) { return make_error("Session not found: " + excerpt(id)); }

} // namespace

Result<std::string> create_pty(state::AppState &app, const CreateRequest &request,
                               std::shared_ptr<ipc::ChannelSender> channel,
                               const ServiceContext &context) {
    std::string id = make_session_id();

    auto pair = open_pty(request.size);
    if (!pair) return make_error("Failed to open PTY: " + pair.error());

    auto launch = build_shell_launch(context.host(),
                                     LaunchRequest{id, request.cwd, request.duration_threshold});
    if (!launch) return std::move(launch).take_error();

    auto child = pair->device.spawn(launch->command);
    if (!child) {
        return make_error("Failed to spawn shell " + launch->shell_path + ": " + child.error());
    }
    std::uint32_t child_pid = (*child)->pid();
    // The shell holds the device side now; keeping it open here would keep the terminal
    // alive after the shell has ended.
    { DeviceSide released = std::move(pair->device); }

    // From here on a failure must still reap the started shell, which ends on the hang-up
    // that releasing the controller side causes.
    auto reap = [&](std::unique_ptr<ChildProcess> started) {
        std::shared_ptr<ChildProcess> shared(std::move(started));
        context.run_blocking([shared] { (void)shared->wait(); });
    };

    auto controller = std::make_unique<ControllerSide>(std::move(pair->controller));
    auto reader_fd = controller->clone_reader();
    if (!reader_fd) {
        controller.reset();
        reap(std::move(*child));
        return make_error("Failed to clone PTY reader: " + reader_fd.error());
    }
    auto control = ReaderControl::make();
    if (!control) {
        controller.reset();
        reader_fd->reset();
        reap(std::move(*child));
        return make_error("Failed to clone PTY reader: " + control.error());
    }
    auto writer = controller->take_writer();
    if (!writer) {
        controller.reset();
        reader_fd->reset();
        reap(std::move(*child));
        return make_error("Failed to take PTY writer: " + writer.error());
    }

    auto shared_writer = std::make_shared<SharedWriter>(std::move(*writer));
    auto stamp = std::make_shared<std::atomic<std::uint64_t>>(0);

    ReaderParts parts;
    parts.source = std::make_unique<TerminalByteSource>(std::move(*reader_fd), *control, child_pid,
                                                        context.hangup_grace);
    parts.sender = channel;
    parts.interrupt_until_ms = stamp;
    parts.child = std::move(*child);
    parts.now_ms = context.now_ms;
    parts.coalesce_wait = context.coalesce_wait;
    parts.control = *control;
    // std::function needs a copyable callable: the parts travel in a shared box.
    auto box = std::make_shared<ReaderParts>(std::move(parts));
    context.run_blocking([box] { terminal_reader_task(std::move(*box)); });

    auto session = std::make_shared<TerminalSession>();
    session->cwd = request.cwd;
    session->integration_dir = launch->integration_dir;
    session->master = std::move(controller);
    session->writer = shared_writer;
    session->interrupt_until_ms = stamp;
    session->reader_task = ReaderHandle{*control, channel};
    session->child_pid = child_pid;
    session->writes = std::make_shared<WriteQueue>(shared_writer, context.blocking_spawner());

    {
        std::lock_guard guard(app.sessions->mutex);
        app.sessions->value.emplace(id, std::move(session));
    }
    // Ends with the page that opened it. A page that unloaded while this command ran has its
    // session closed at once.
    auto hold = ipc::PageResources::shared().hold(request.page, [app = &app, id] { (void)close_pty(*app, id); });
    if (hold != 0) {
        std::lock_guard guard(app.sessions->mutex);
        if (auto made = find_session(app, id)) made->page_hold = hold;
        else ipc::PageResources::shared().release(hold);
    }
    return id;
}

void write_pty(state::AppState &app, const std::string &session_id, std::vector<std::uint8_t> data,
               WriteQueue::Done done, const ServiceContext &context) {
    std::shared_ptr<WriteQueue> writes;
    std::shared_ptr<std::atomic<std::uint64_t>> stamp;
    {
        std::lock_guard guard(app.sessions->mutex);
        auto session = find_session(app, session_id);
        if (session) {
            writes = session->writes;
            stamp = session->interrupt_until_ms;
        }
    }
    if (!writes) {
        done(session_not_found(session_id));
        return;
    }
    if (std::find(data.begin(), data.end(), std::uint8_t{0x03}) != data.end()) {
        stamp->store(context.now_ms() + kInterruptWindowMs, std::memory_order_relaxed);
        writes->drop_unwritten();
    }
    writes->push(std::move(data), std::move(done));
}

Result<void> resize_pty(state::AppState &app, const std::string &session_id,
                        const TerminalSize &size) {
    std::lock_guard guard(app.sessions->mutex);
    auto session = find_session(app, session_id);
    if (!session) return session_not_found(session_id);
    auto resized = session->master->resize(size);
    if (!resized) return make_error("Resize error: " + resized.error());
    return ok();
}

Result<void> close_pty(state::AppState &app, const std::string &session_id) {
    std::shared_ptr<TerminalSession> session;
    {
        // Only the erase under the lock: the teardown below touches the disk and the writer's
        // queue, and every other session's write_pty waits on this lock.
        std::lock_guard guard(app.sessions->mutex);
        auto it = app.sessions->value.find(session_id);
        if (it == app.sessions->value.end()) return ok();
        session = std::move(it->second);
        app.sessions->value.erase(it);
    }
    ipc::PageResources::shared().release(session->page_hold);
    // Pending writes fail now and a write to a program that does not read gives up, so the
    // writer's descriptor is let go with the session.
    session->writes->close();
    session->reader_task.stop();
    if (session->integration_dir) remove_folder_tree(*session->integration_dir);
    // Releasing the last share of the writer types the end-of-file character; a write still
    // queued keeps its share until it is done.
    session.reset();
    return ok();
}

std::size_t close_all_sessions(state::AppState &app) {
    std::vector<std::string> ids;
    {
        std::lock_guard guard(app.sessions->mutex);
        for (const auto &[id, session] : app.sessions->value) ids.push_back(id);
    }
    for (const auto &id : ids) (void)close_pty(app, id);
    return ids.size();
}

Result<void> update_session_cwd(state::AppState &app, const std::string &session_id,
                                std::string cwd) {
    std::lock_guard guard(app.sessions->mutex);
    if (auto session = find_session(app, session_id)) session->cwd = std::move(cwd);
    return ok();
}

Result<std::optional<std::string>> get_session_cwd(state::AppState &app,
                                                   const std::string &session_id) {
    std::lock_guard guard(app.sessions->mutex);
    auto session = find_session(app, session_id);
    if (!session) return std::optional<std::string>{};
    return session->cwd;
}

} // namespace pendra::pty
