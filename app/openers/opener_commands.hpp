// Rows of the desktop openers: notify_user, open_notification_settings, open_in_editor and
// open_url. Each checks what the page sent, then hands the work to the platform's desktop on
// the blocking pool (the programs started may take a while to answer).
#pragma once

#include "ipc/command_table.hpp"

namespace pendra::openers {

ipc::CommandRow notify_user_row();
ipc::CommandRow open_notification_settings_row();
ipc::CommandRow open_in_editor_row();
ipc::CommandRow open_url_row();

} // namespace pendra::openers
