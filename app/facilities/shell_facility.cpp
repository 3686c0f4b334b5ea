// The shell facility: open addresses with the desktop's handler, and start and end the
// programs its scope names.
#include <regex>

#include "facilities/child_processes.hpp"
#include "facilities/facilities.hpp"
#include "facilities/facility_table.hpp"
#include "ipc/page_resources.hpp"

namespace pendra::facilities {
namespace {

// What open accepts: mail, telephone and web addresses.
const std::regex& open_pattern() {
    static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    return pattern;
}

// A scope entry names a program as the page asks for it (`name`) and the arguments the page
// must pass (`args`: a list of fixed texts, or true for any). What runs is `cmd` with
// `cmdArgs` when given, else with the page's arguments: on Linux the keep-awake the page
// asks for by its macOS name runs as a systemd-inhibit lock with arguments fixed here.
struct Program {
    std::string cmd;
    std::vector<std::string> args;
};

bool texts_equal(const Json& list, const std::vector<std::string>& args) {
    if (!list.is_array() || list.size() != args.size()) return false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!list[i].is_string() || list[i].get<std::string>() != args[i]) return false;
    }
    return true;
}

bool args_allowed(const Json& entry, const std::vector<std::string>& args) {
    auto it = entry.find("args");
    if (it == entry.end() || it->is_null() || (it->is_boolean() && !it->get<bool>())) return args.empty();
    if (it->is_boolean()) return true;
    return texts_equal(*it, args);
}

Result<Program> program_in_scope(const platform::ScopeLists& scopes, const std::string& name,
                                 const std::vector<std::string>& args) {
    auto refused = make_error("program not allowed on the configured shell scope: " + name);
    for (const auto& entry : scopes.deny) {
        if (entry.is_object() && entry.value("name", "") == name) return refused;
    }
    for (const auto& entry : scopes.allow) {
        if (!entry.is_object() || entry.value("name", "") != name || entry.value("sidecar", false)) continue;
        if (!args_allowed(entry, args)) continue;
        Program program{entry.value("cmd", name), args};
        if (auto fixed = entry.find("cmdArgs"); fixed != entry.end() && fixed->is_array()) {
            program.args.clear();
            for (const auto& arg : *fixed) program.args.push_back(arg.get<std::string>());
        }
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
        if (!std::regex_search(path, open_pattern())) {
            return inv.reject("open refused: `" + path + "` is not a mail, telephone or web address");
        }
        auto opened = shell.get().open_external(path);
        if (!opened) return inv.reject("failed to open " + path + ": " + opened.error());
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
                if (options->contains(key) && !(*options)[key].is_null()) {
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
