// The three update commands: get_updater_status (how the updater is configured, never fails,
// never touches the network), check_for_updates and install_update. Each resolves the updater
// configuration afresh and runs its network work on the blocking pool.
#pragma once

#include <functional>

#include "ipc/command_table.hpp"
#include "ipc/json_reader.hpp"
#include "updater/updater.hpp"

namespace pendra::updater {

inline constexpr std::string_view kUpToDate = "You\u2019re up to date.";
inline constexpr std::string_view kUpdateAvailable = "Update available";
inline constexpr std::string_view kInstalled =
    "Update installed. Restart pendra to finish applying it.";
inline constexpr std::string_view kNoUpdate = "No update available.";

// What the commands read and how they build their updater; tests hand in their own.
struct UpdateCommandContext {
    std::function<ConfigSources()> sources = process_config_sources;
    std::function<UpdaterOptions()> options = [] { return UpdaterOptions{}; };
};

// The command bodies, answering the records the interface reads.
ipc::Json updater_status(const UpdateCommandContext &context);
Result<ipc::Json> check_for_updates(const UpdateCommandContext &context);
Result<ipc::Json> install_update(const UpdateCommandContext &context);

ipc::CommandRow get_updater_status_row(UpdateCommandContext context = {});
ipc::CommandRow check_for_updates_row(UpdateCommandContext context = {});
ipc::CommandRow install_update_row(UpdateCommandContext context = {});

} // namespace pendra::updater
