// The shell facility: open addresses with the desktop's handler, and start and end the
// programs its scope names.

#include "core/excerpt.hpp"
#include "facilities/child_processes.hpp"
#include "facilities/facilities.hpp"
#include "facilities/facility_table.hpp"
#include "ipc/page_resources.hpp"

namespace pendra::facilities {
namespace {

bool word_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

// What open accepts: mail, telephone and web addresses, the addresses the ECMAScript pattern
// ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ finds: one of the schemes, a word character,
// and at least one more character that is not a line break. Matched by hand: std::regex
// matches by recursion, one stack frame per character, and an address of 100 KB overflowed
// the stack of the thread that asked.
bool openable_address(std::string_view address) {
    for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
        if (!address.starts_with(scheme)) continue;
        std::string_view rest = address.substr(scheme.size());
        if (rest.size() >= 2 && word_character(rest[0]) && rest[1] != '\n' && rest[1] != '\r') return true;
    }
    return false;
}

namespace {

// A scope entry names a program as the page asks for it (`name`) and the arguments the page
// must pass (`args`: a list of fixed texts, or true for any). What runs is `cmd` with
// `cmdArgs` when given, else with the page's arguments: on Linux the keep-awake the page
// asks for by its macOS name runs as a systemd-inhibit lock with arguments fixed here.
struct Program {
    std::string cmd;
    std::vector<std::string> args;
};

namespace jr = ipc::json_reader;

// A scope entry as the tables hold it; an entry with a field of the wrong type matches nothing.
struct ScopeEntry {
    std::string name;
    std::optional<std::string> cmd;
    Json args;                                   // null, a boolean or a list of texts
    std::optional<std::vector<std::string>> cmd_args;
    bool sidecar = false;
};

std::optional<ScopeEntry> read_scope_entry(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    ScopeEntry entry;
    jr::RecordReader fields(value);
    fields.required("name", jr::read_text, entry.name);
    fields.optional("cmd", jr::read_text, entry.cmd);
    fields.optional_into("args", jr::read_any_value, entry.args);
    fields.optional("cmdArgs", jr::read_text_list, entry.cmd_args);
    fields.optional_into("sidecar", jr::read_bool, entry.sidecar);
    auto read = fields.finish(std::move(entry));
    if (!read) return std::nullopt;
    return std::move(read).value();
}

bool args_allowed(const Json& allowed, const std::vector<std::string>& args) {
    if (allowed.is_null() || allowed == false) return args.empty();
    if (allowed == true) return true;
    auto texts = jr::read_text_list(allowed);
    return texts && *texts == args;
}

Result<Program> program_in_scope(const platform::ScopeLists& scopes, const std::string& name,
                                 const std::vector<std::string>& args) {
    auto refused = make_error("program not allowed on the configured shell scope: " + excerpt(name));
    for (const auto& value : scopes.deny) {
        auto entry = read_scope_entry(value);
        if (entry && entry->name == name) return refused;
    }
    for (const auto& value : scopes.allow) {
        auto entry = read_scope_entry(value);
        if (!entry || entry->name != name || entry->sidecar || !args_allowed(entry->args, args)) continue;
        Program program{entry->cmd.value_or(name), args};
        if (entry->cmd_args) program.args = *entry->cmd_args;
        return program;
    }
    return refused;
}

class ShellFacility : public platform::Facility {
  public:
    std::string_view name() const override { return "shell"; }

    bool handle(std::string_view command, ipc::Invocation& inv, const platform::ScopeLists& scopes) override {
        if (command == "open") open(inv);
        else if (command == "spawn") spawn(inv, scopes);
        else if (command == "kill") kill(inv);
        else return false;
        return true;
    }

  private:
    static void open(ipc::Invocation& inv) {
        auto args = extract(inv, ipc::text("path"), ipc::opt_text("with"), ipc::application());
        if (!args) return;
        auto& [path, with, shell] = *args;
        if (with) return inv.reject("opening with a chosen program is not allowed");
        if (!openable_address(path) || path.find('\0') != std::string::npos) {
            return inv.reject("open refused: `" + excerpt(path) + "` is not a mail, telephone or web address");
        }
        auto opened = shell.get().open_external(path);
        if (!opened) return inv.reject("failed to open " + excerpt(path) + ": " + opened.error());
        inv.resolve(nullptr);
    }

    void spawn(ipc::Invocation& inv, const platform::ScopeLists& scopes) {
        auto args = extract(inv, ipc::text("program"), ipc::opt_text_list("args"), ipc::opt_any("options"),
                            ipc::arg::Channel{"onEvent"});
        if (!args) return;
        auto& [program, program_args, options, events] = *args;
        // The scope fixes what runs; the page may not change where or with what environment.
        if (options && options->is_object()) {
            for (const char* key : {"cwd", "env"}) {
                auto given = options->find(key);
                if (given != options->end() && !given->is_null()) {
                    return inv.reject(std::string("the shell scope does not allow the option `") + key + "`");
                }
            }
        }
        auto allowed = program_in_scope(scopes, program, program_args.value_or(std::vector<std::string>{}));
        if (!allowed) return inv.reject(allowed.error());
        auto id = children_->spawn(allowed->cmd, allowed->args, std::move(events));
        if (!id) return inv.reject(id.error());
        // The program ends with the page that started it (an ended one is nothing to do).
        std::weak_ptr<ChildProcesses> children = children_;
        ipc::PageResources::shared().hold(inv.caller().page, [children, child = *id] {
            if (auto owner = children.lock()) (void)owner->kill(child);
        });
        inv.resolve(*id);
    }

    void kill(ipc::Invocation& inv) {
        auto args = extract(inv, ipc::u64("pid"));
        if (!args) return;
        auto killed = children_->kill(std::get<0>(*args));
        if (!killed) return inv.reject(killed.error());
        inv.resolve(nullptr);
    }

    std::shared_ptr<ChildProcesses> children_ = std::make_shared<ChildProcesses>();
};

} // namespace

std::shared_ptr<platform::Facility> make_shell_facility() { return std::make_shared<ShellFacility>(); }

} // namespace pendra::facilities
