/*
 * Two command rows hand man_page and command_help to ipc::blocking_command. Each takes one text
 * argument named command and answers a JSON string or rejects with the helper's error text.
 */
#include "help/help_commands.hpp"

#include "ipc/blocking_command.hpp"

namespace pendra::help {

ipc::CommandRow get_man_page_row(HelpOptions options) {
    return ipc::blocking_command(
        "get_man_page", "text",
        [options = std::move(options)](std::string command) -> Result<ipc::Json> {
            auto text = man_page(command, options);
            if (!text)
                return std::move(text).take_error();
            return ipc::Json(std::move(text).value());
        },
        ipc::text("command"));
}

ipc::CommandRow get_command_help_row(HelpOptions options) {
    return ipc::blocking_command(
        "get_command_help", "text",
        [options = std::move(options)](std::string command) -> Result<ipc::Json> {
            auto text = command_help(command, options);
            if (!text)
                return std::move(text).take_error();
            return ipc::Json(std::move(text).value());
        },
        ipc::text("command"));
}

} // namespace pendra::help
