/*
 * Starts an agent program on a pseudo-terminal and keeps it registered in state.agents under its
 * workspace id until it ends. agent_command picks one of three forms (ssh, tmux, or the program
 * run directly), and agent_environment builds the variables the process gets. agent_spawn opens
 * the terminal, starts the process, registers a RunningAgent with its writer and kill handle, then
 * starts a reader thread and a detached waiter thread. The reader writes each output chunk to the
 * transcript and sends it as an event. The waiter waits for the process to end, marks the kill
 * handle, joins the reader, flushes the transcript, emits the exit event, and removes the
 * registration only if it still belongs to this launch.
 */
#include "core/signal_stack.hpp"
#include "agent/agent_process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "agent/events.hpp"
#include "agent/output_decoder.hpp"
#include "agent/transcript.hpp"
#include "config/context.hpp"
#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/utf8.hpp"
#include "hosts/host_place.hpp"
#include "hosts/process_run.hpp"

// The POSIX process environment, which agent_environment copies as the base for the agent's
// variables.
extern char **environ;

namespace pendra::agents {
namespace {

// The remote side of the ssh form: change to the worktree, then run the program through env
// with the terminal variables and the request's variables in front of it. Its words arrive
// through the base64 decoder of hosts::remote_command_line, so no login shell re-reads them.
constexpr std::string_view kRemoteStartScript = "cd -- \"$1\" && shift && exec env \"$@\"";

// The agent works in its worktree or not at all: a missing folder is refused before anything
// is looked up or started, rather than starting the agent somewhere else.
Result<void> check_working_folder(const std::string &path) {
    // An empty path is reported as ENOENT, a failed stat as its errno, and anything other than a
    // folder as ENOTDIR; stat follows symbolic links, so a link to a folder passes.
    struct stat info {};
    int error = 0;
    if (path.empty())
        error = ENOENT;
    else if (::stat(path.c_str(), &info) != 0)
        error = errno;
    else if (!S_ISDIR(info.st_mode))
        error = ENOTDIR;
    if (error != 0)
        return make_error("Failed to spawn agent: " + path + ": " + os_error_text(error));
    return ok();
}

// These four variables go both into the local process environment and into the env words of the
// ssh form.
std::vector<std::string> terminal_variables() {
    return {"TERM=xterm-256color", "COLORTERM=truecolor", "TERM_PROGRAM=pendra",
            "TERM_PROGRAM_VERSION=" + std::string(config::product_version())};
}

// Only ASCII letters, digits and '_'; request variables with other names are left off the ssh and
// tmux command lines.
bool is_portable_name(const std::string &name) {
    if (name.empty())
        return false;
    for (char c : name) {
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && !(c >= '0' && c <= '9') && c != '_')
            return false;
    }
    return true;
}

} // namespace

// At most 64 bytes of valid UTF-8, each code point alphanumeric or one of '-', '.' and '_'; this
// keeps out '/', '=' and white space, for example.
Result<void> validate_runtime_binary(const std::string &name) {
    auto refused = [] { return make_error("Invalid runtime binary name"); };
    if (name.empty() || name.size() > 64)
        return refused();
    for (std::size_t at = 0; at < name.size();) {
        utf8::Step step = utf8::decode(name, at);
        char32_t c = step.code_point;
        if (!step.valid || (c != '-' && c != '.' && c != '_' && !utf8::is_alphanumeric(c)))
            return refused();
        at += step.length;
    }
    return ok();
}

// Asks a login shell, so the lookup uses the user's login PATH. A nonzero exit or empty output
// both give "`<name>` not found on PATH", and the answer is trimmed of its newline.
Result<std::string> resolve_binary(const std::string &name) {
    if (!validate_runtime_binary(name))
        return make_error("Invalid runtime binary name");
    auto outcome =
        hosts::run_process({"/bin/sh", {"-lc", "command -v " + hosts::shell_quote(name)}},
                           hosts::RunOptions{.time_limit = std::chrono::seconds(30)});
    if (!outcome)
        return make_error("Failed to resolve binary: " + outcome.error());
    std::string not_found = "`" + name + "` not found on PATH";
    if (!outcome->success())
        return make_error(not_found);
    std::string path = hosts::trim_white_space(utf8::decode_lossy(outcome->out));
    if (path.empty())
        return make_error(not_found);
    return path;
}

// "ssh" and "tmux" select those forms, and any other value runs the program directly; only the
// forms that run locally check the working folder first.
Result<AgentCommand> agent_command(const SpawnRequest &request) {
    if (request.execution == "ssh") {
        if (!request.host)
            return make_error("SSH host is required for ssh execution");
        if (auto checked = hosts::validate_ssh_host(*request.host); !checked)
            return std::move(checked).take_error();
        auto place = hosts::host_target(request.host);
        if (!place)
            return std::move(place).take_error();
        // A host that host_target resolves to the local machine is refused, since this form needs
        // a remote destination.
        if (place->local())
            return make_error("Invalid SSH host");
        // The name goes to env on the remote side: a name with '=' or a leading '-' would be
        // read as a variable or an option there.
        if (auto checked = validate_runtime_binary(request.binary); !checked)
            return std::move(checked).take_error();
        auto ssh = resolve_binary("ssh");
        if (!ssh)
            return make_error("ssh is not installed or not on PATH");
        // With cwd "/w", binary "prog" and arguments "--x", the remote shell runs sh -c <script>
        // sh /w TERM=… prog --x: "sh" becomes $0, "/w" becomes $1 for cd, and shift leaves env
        // with the variables, the program and its arguments.
        std::vector<std::string> words = {"-c", std::string(kRemoteStartScript), "sh", request.cwd};
        for (auto &variable : terminal_variables())
            words.push_back(std::move(variable));
        for (const auto &[name, value] : request.env) {
            if (is_portable_name(name))
                words.push_back(name + "=" + value);
        }
        words.push_back(request.binary);
        words.insert(words.end(), request.args.begin(), request.args.end());
        // "-tt" makes ssh allocate a remote terminal even without a local one, and "--" ends ssh's
        // options before the host. No local working folder is set for this form.
        return AgentCommand{
            *ssh,
            {"-tt", "--", *place->ssh_host, hosts::remote_command_line("sh", words)},
            std::nullopt};
    }
    if (request.execution == "tmux") {
        if (auto checked = validate_runtime_binary(request.binary); !checked)
            return std::move(checked).take_error();
        if (auto folder = check_working_folder(request.cwd); !folder)
            return std::move(folder).take_error();
        auto tmux = resolve_binary("tmux");
        if (!tmux)
            return make_error("tmux is not installed or not on PATH");
        auto program = resolve_binary(request.binary);
        if (!program)
            return std::move(program).take_error();
        // With -A, tmux attaches to an existing session of that name instead of creating one, and
        // the line is not run.
        std::string session = request.tmux_session.value_or("pendra-" + request.workspace_id);
        // tmux hands the line to the user's own shell; the decoder keeps every argument
        // byte-exact whatever that shell is (fish reads backslashes in quotes differently).
        // A tmux server that already runs gives its sessions its own environment, not this
        // client's, so the request's variables travel on the line too.
        std::vector<std::string> words;
        for (const auto &[name, value] : request.env) {
            if (is_portable_name(name))
                words.push_back(name + "=" + value);
        }
        std::string line;
        // Without portable variables the program is exec'd directly; with them it runs through env
        // so the variables are set for it.
        if (words.empty()) {
            line = "exec " + hosts::remote_command_line(*program, request.args);
        } else {
            words.push_back(*program);
            words.insert(words.end(), request.args.begin(), request.args.end());
            line = "exec " + hosts::remote_command_line("env", words);
        }
        return AgentCommand{*tmux,
                            {"new-session", "-A", "-s", session, "-x",
                             std::to_string(kAgentColumns), "-y", std::to_string(kAgentRows), "-c",
                             request.cwd, line},
                            request.cwd};
    }
    // Direct form: the resolved program path, the arguments unchanged, and the checked worktree as
    // the working folder.
    if (auto checked = validate_runtime_binary(request.binary); !checked)
        return std::move(checked).take_error();
    if (auto folder = check_working_folder(request.cwd); !folder)
        return std::move(folder).take_error();
    auto program = resolve_binary(request.binary);
    if (!program)
        return std::move(program).take_error();
    return AgentCommand{*program, request.args, request.cwd};
}

// Precedence, lowest first: inherited variables (entries with no '=' or an empty name are skipped,
// and for a repeated name the first one wins), then the terminal variables, then LANG set to
// en_US.UTF-8 when missing or not valid UTF-8, then the request's variables. The first bad request
// variable fails the whole call.
Result<std::map<std::string, std::string>>
agent_environment(const std::map<std::string, std::string> &request_env) {
    std::map<std::string, std::string> environment;
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0)
            continue;
        environment.emplace(std::string(text.substr(0, equals)),
                            std::string(text.substr(equals + 1)));
    }
    for (const auto &variable : terminal_variables()) {
        auto equals = variable.find('=');
        environment[variable.substr(0, equals)] = variable.substr(equals + 1);
    }
    auto lang = environment.find("LANG");
    if (lang == environment.end() || !utf8::is_valid(lang->second))
        environment["LANG"] = "en_US.UTF-8";
    for (const auto &[name, value] : request_env) {
        if (name.empty() || name.find('=') != std::string::npos ||
            name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
            return make_error("Invalid environment variable name: " + utf8::decode_lossy(name));
        }
        // These names are refused outright, failing the launch, rather than dropped.
        if (name == "PATH" || name.starts_with("LD_") || name.starts_with("SSH_")) {
            return make_error("Environment variable " + name +
                              " cannot be set for an agent: PATH, LD_* and SSH_* choose which "
                              "programs run and where ssh connects");
        }
        environment[name] = value;
    }
    return environment;
}

namespace {

// Owns the cloned read descriptor of the controller side; the key, when present, is passed to each
// transcript append.
struct ReaderJob {
    platform::Shell *application;
    std::string workspace_id;
    pty::UniqueFd fd;
    std::optional<std::filesystem::path> transcript;
    std::optional<secrets::DataKey> key;
};

// Runs until a read returns end or an error other than EINTR/EAGAIN, or until poll fails other
// than by EINTR. Every raw chunk goes to the transcript before it is decoded, and the decoder's
// final output is sent once the loop ends.
void pty_reader_thread(ReaderJob job) {
    OutputDecoder decoder;
    std::string buffer(kAgentReadBytes, '\0');
    auto send = [&](std::string text) {
        if (!text.empty())
            emit_agent_output(*job.application, {job.workspace_id, "stdout", std::move(text)});
    };
    for (;;) {
        // The controller side is non-blocking (its writer is): wait until there is output.
        pollfd ready{job.fd.get(), POLLIN, 0};
        if (::poll(&ready, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        ssize_t got = ::read(job.fd.get(), buffer.data(), buffer.size());
        // Readiness can be spurious on a non-blocking descriptor, so EAGAIN goes back to poll.
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            break; // EIO: every holder of the terminal's device side is gone
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
        if (job.transcript)
            append_transcript(*job.transcript, chunk, job.key);
        send(decoder.decode(chunk));
    }
    send(decoder.finish());
}

// Owns the child process, the controller side, and the reader thread that it joins; registered is
// the exact RunningAgent this launch put in the map.
struct WaiterJob {
    platform::Shell *application;
    std::string workspace_id;
    std::unique_ptr<pty::ChildProcess> child;
    std::shared_ptr<KillHandle> killer;
    std::optional<pty::ControllerSide> controller;
    std::thread reader;
    std::optional<std::filesystem::path> transcript;
    std::shared_ptr<Locked<state::AgentMap>> agents;
    std::shared_ptr<RunningAgent> registered;
};

// Steps must stay in order: wait without reaping, mark the handle and reap under its lock, release
// the controller, join the reader, flush the transcript, emit the exit event, and only then remove
// the registration, so agent_is_running stays true until the page has heard of the end.
void agent_waiter_thread(WaiterJob job) {
    AgentExit exit{job.workspace_id, std::nullopt, std::nullopt};
    // Waits without reaping: the ended process keeps its id until the kill handle is marked.
    siginfo_t info{};
    int waited;
    do {
        waited = ::waitid(P_PID, static_cast<id_t>(job.child->pid()), &info, WEXITED | WNOWAIT);
    } while (waited != 0 && errno == EINTR);
    int wait_error = waited != 0 ? errno : 0;
    {
        std::lock_guard guard(job.killer->lock);
        // Marked before the reap and under the same lock as agent_kill, so a kill that takes the
        // lock afterwards sees reaped and does not signal an id that may already be reused.
        job.killer->reaped = true;
        if (wait_error == 0) {
            auto status = job.child->wait();
            if (status)
                exit.code = static_cast<std::int32_t>(status->code.value_or(1));
            else
                exit.error = "wait: " + status.error();
        } else {
            exit.error = "wait: " + os_error_text(wait_error);
        }
    }
    // Releases this job's controller side before waiting for the reader thread to finish.
    job.controller.reset();
    if (job.reader.joinable())
        job.reader.join();
    // The transcript on disk is whole when the page hears of the end.
    if (job.transcript)
        flush_transcript(*job.transcript);
    emit_agent_exit(*job.application, exit);
    std::lock_guard guard(job.agents->mutex);
    auto found = job.agents->value.find(job.workspace_id);
    // Removes the entry only when it is still this launch's agent, so an entry some other launch
    // put under the same id is left in place.
    if (found != job.agents->value.end() && found->second == job.registered)
        job.agents->value.erase(found);
}

// Ends a process that was started but will not be registered, and reaps it.
void end_unregistered(pty::ChildProcess &child) {
    ::kill(static_cast<pid_t>(child.pid()), SIGKILL);
    (void)child.wait();
}

// Checked early so a second launch fails before any terminal is opened; agent_spawn checks again
// under the lock before it registers.
bool registered(state::AppState &state, const std::string &workspace_id) {
    std::lock_guard guard(state.agents->mutex);
    return state.agents->value.contains(workspace_id);
}

} // namespace

// Returns the agent's pid. Any failure before registration returns an error, and a process already
// started by then is killed and reaped first. After registration, the process belongs to the
// waiter thread.
Result<std::uint32_t> agent_spawn(platform::Shell &application, state::AppState &state,
                                  const SpawnRequest &request, const DataKeySource &data_key) {
    std::optional<secrets::DataKey> key;
    // The key stays empty unless encrypted transcripts are requested, a key source is given and it
    // yields a key.
    if (request.encrypt_transcripts && data_key) {
        if (auto loaded = data_key())
            key = *loaded;
    }
    if (registered(state, request.workspace_id)) {
        return make_error("An agent is already running for workspace " + request.workspace_id +
                          ". Stop it before launching a new one.");
    }
    auto pair = pty::open_pty({kAgentRows, kAgentColumns, 0, 0});
    if (!pair)
        return make_error("openpty: " + pair.error());
    auto command = agent_command(request);
    if (!command)
        return std::move(command).take_error();
    auto environment = agent_environment(request.env);
    if (!environment)
        return std::move(environment).take_error();
    pty::ShellCommand shell_command;
    shell_command.program = command->program;
    shell_command.args = command->args;
    shell_command.environment = std::move(*environment);
    shell_command.working_folder = command->working_folder;
    const char *home = std::getenv("HOME");
    // The home folder is the working folder when the form has one (direct and tmux), otherwise
    // HOME, or "/" when HOME is unset or empty.
    shell_command.home_folder = command->working_folder.value_or(home && *home ? home : "/");

    std::unique_ptr<pty::ChildProcess> child;
    {
        // Moved into this block so the device side is released when the block ends.
        pty::DeviceSide device = std::move(pair->device);
        auto started = device.spawn(shell_command);
        if (!started)
            return make_error("Failed to spawn agent: " + started.error());
        child = std::move(started).value();
        // The device side is released here: the reader sees the end once the agent (and
        // whatever it started) has closed the terminal.
    }
    pty::ControllerSide controller = std::move(pair->controller);
    // Both the read clone and the writer are taken before registering, so a failure here leaves
    // nothing in the map.
    auto reader_fd = controller.clone_reader();
    if (!reader_fd) {
        end_unregistered(*child);
        return make_error("Failed to clone reader: " + reader_fd.error());
    }
    auto writer = controller.take_writer();
    if (!writer) {
        end_unregistered(*child);
        return make_error("Failed to take writer: " + writer.error());
    }
    auto agent = std::make_shared<RunningAgent>();
    agent->writer = std::make_shared<AgentWriter>(std::move(writer).value());
    agent->killer = std::make_shared<KillHandle>();
    agent->killer->pid = static_cast<int>(child->pid());
    agent->pid = child->pid();
    std::shared_ptr<KillHandle> killer = agent->killer;
    {
        // The lock was released since the early check, so another launch may have registered
        // meanwhile; the check and the emplace happen under one lock.
        std::unique_lock guard(state.agents->mutex);
        if (state.agents->value.contains(request.workspace_id)) {
            guard.unlock();
            // The other launch won: this process must neither run on unregistered nor stay a
            // zombie.
            end_unregistered(*child);
            return make_error("An agent is already running for workspace " + request.workspace_id +
                              ".");
        }
        state.agents->value.emplace(request.workspace_id, agent);
    }

    std::optional<std::filesystem::path> transcript;
    if (auto path = transcript_path(request.workspace_id))
        transcript = *path;

    // Read before the agent moves into the waiter job.
    std::uint32_t pid = agent->pid;
    // The jobs hold descriptors and handles that move but do not copy; the starter takes a
    // copyable body, so each job travels in a shared cell.
    auto reader_job = std::make_shared<ReaderJob>(ReaderJob{
        &application, request.workspace_id, std::move(reader_fd).value(), transcript, key});
    // The reader starts first because its thread object travels into the waiter job, which joins
    // it; the waiter is detached and ends on its own.
    std::thread reader =
        threads::start_thread([reader_job] { pty_reader_thread(std::move(*reader_job)); });
    auto waiter_job = std::make_shared<WaiterJob>(
        WaiterJob{&application, request.workspace_id, std::move(child), std::move(killer),
                  std::move(controller), std::move(reader), transcript, state.agents,
                  std::move(agent)});
    threads::start_thread([waiter_job] { agent_waiter_thread(std::move(*waiter_job)); }).detach();
    return pid;
}

} // namespace pendra::agents
