/*
 * Runs the three updater commands and registers each as an IPC command row. Every call resolves
 * the configuration afresh from the context's sources. Check and install then validate the
 * endpoints, build an Updater from the context's options and ask the feed, while status stops
 * after resolving. A configuration that does not resolve gives an answer with configured false for
 * status and check, but an error for install.
 */
#include "updater/updater_commands.hpp"

#include <memory>

#include "ipc/blocking_command.hpp"

namespace pendra::updater {
namespace {

using ipc::Json;
using ShellRef = std::reference_wrapper<platform::Shell>;

// An absent optional becomes JSON null rather than an empty string, so the interface can tell a
// release without notes or date from one whose texts are empty.
Json text_or_null(const std::optional<std::string> &text) {
    return text ? Json(*text) : Json(nullptr);
}

// Resolves and builds, failing with the texts the interface shows for each step.
Result<Updater> make_updater(const UpdateCommandContext &context, const UpdaterConfig &config) {
    // Endpoints are checked before building, so each failure carries the prefix of the step that
    // refused it.
    auto endpoints = Updater::check_endpoints(config.endpoints);
    if (!endpoints)
        return make_error("Updater endpoints error: " + endpoints.error());
    auto updater = Updater::build(context.options(), config);
    if (!updater)
        return make_error("Failed to build updater: " + updater.error());
    return updater;
}

} // namespace

// Never fails and never builds an Updater. A resolution error only sets configured to false,
// empties endpoints, nulls source and puts the reason in message.
Json updater_status(const UpdateCommandContext &context) {
    Json status = Json::object();
    status["currentVersion"] = context.options().program.version;
    auto config = resolve_updater_config(context.sources());
    status["configured"] = config.ok();
    status["endpoints"] = config ? Json(config->endpoints) : Json::array();
    status["source"] = config ? Json(config->source) : Json(nullptr);
    status["message"] = config ? Json(nullptr) : Json(config.error());
    return status;
}

Result<Json> check_for_updates(const UpdateCommandContext &context) {
    Json result = Json::object();
    result["currentVersion"] = context.options().program.version;
    auto config = resolve_updater_config(context.sources());
    // Fills the shared result and returns a copy of it. Here an unconfigured updater is an
    // ordinary answer with available false, not an error.
    auto answer = [&](bool configured, const std::optional<Release> &release, std::string message) {
        result["configured"] = configured;
        result["available"] = release.has_value();
        result["version"] = release ? Json(release->version) : Json(nullptr);
        result["body"] = release ? text_or_null(release->notes) : Json(nullptr);
        result["date"] = release ? text_or_null(release->date) : Json(nullptr);
        result["message"] = std::move(message);
        return result;
    };
    if (!config)
        return answer(false, std::nullopt, config.error());
    auto updater = make_updater(context, *config);
    if (!updater)
        return std::move(updater).take_error();
    // The result nests an optional: the outer one fails on check errors, and an empty inner one
    // means no release is offered, which is answered as up to date.
    auto release = updater->check();
    if (!release)
        return make_error("Failed to check for updates: " + release.error());
    if (!*release)
        return answer(true, std::nullopt, std::string(kUpToDate));
    return answer(true, *release, std::string(kUpdateAvailable));
}

Result<Json> install_update(const UpdateCommandContext &context) {
    auto config = resolve_updater_config(context.sources());
    // Unlike check_for_updates, an unresolved configuration fails this command instead of
    // answering configured false.
    if (!config)
        return std::move(config).take_error();
    auto updater = make_updater(context, *config);
    if (!updater)
        return std::move(updater).take_error();
    // Its own check: what is installed is what the feed offers now, never an earlier answer.
    auto release = updater->check();
    if (!release)
        return make_error("Failed to check for updates: " + release.error());
    Json result = Json::object();
    if (!*release) {
        result["installed"] = false;
        result["version"] = nullptr;
        result["message"] = kNoUpdate;
        return result;
    }
    if (auto installed = updater->download_and_install(**release); !installed)
        return make_error("Failed to download or install update: " + installed.error());
    result["installed"] = true;
    result["version"] = (*release)->version;
    result["message"] = kInstalled;
    return result;
}

// Status only reads configuration, so it runs as an ordinary async command off the blocking pool.
// The context is moved into the closure, and its functions are called again on each invocation.
ipc::CommandRow get_updater_status_row(UpdateCommandContext context) {
    return ipc::command(
        "get_updater_status", ipc::Kind::async, "record UpdaterStatus",
        [context = std::move(context)](ShellRef) -> Result<Json> {
            return updater_status(context);
        },
        ipc::application());
}

// A check or a download may wait on the network for minutes: both run on the blocking pool.
ipc::CommandRow check_for_updates_row(UpdateCommandContext context) {
    return ipc::blocking_command(
        "check_for_updates", "record UpdateCheck",
        [context = std::move(context)](ShellRef) { return check_for_updates(context); },
        ipc::application());
}

ipc::CommandRow install_update_row(UpdateCommandContext context) {
    return ipc::blocking_command(
        "install_update", "record UpdateInstall",
        [context = std::move(context)](ShellRef) { return install_update(context); },
        ipc::application());
}

} // namespace pendra::updater
