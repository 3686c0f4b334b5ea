#include "commands/command_table.hpp"

#include "commands/dispatcher_commands.hpp"
#include "commands/log_commands.hpp"

namespace pendra::commands {

const ipc::CommandTable& command_table() {
    static const ipc::CommandTable table = [] {
        ipc::CommandTable t;
        t.add(set_secure_keyboard_entry_row());
        t.add(application_log_write_row());
        t.add(application_log_path_row());
        t.add(application_log_tail_row());
        t.add(application_heartbeat_row());
        t.add(dev_preview_capabilities_row());
        t.add(is_secure_keyboard_entry_active_row());
        return t;
    }();
    return table;
}

} // namespace pendra::commands
