/*
 * Wraps corvane_agents and corvane_status as blocking command rows that never reject. Each row
 * moves its environment into the job. Any std::exception thrown while the body runs is turned into
 * the same answer the function gives when the server cannot help: an empty agent list, or a status
 * that is not running and has a null socket path.
 */
#include "corvane/corvane_commands.hpp"

#include "corvane/corvane_client.hpp"
#include "ipc/blocking_command.hpp"

namespace pendra::corvane {

ipc::CommandRow corvane_agents_row(paths::Environment env) {
    return ipc::blocking_command("corvane_agents", "list of record CorvaneAgent",
                                 [env = std::move(env)]() -> Result<ipc::Json> {
                                     // An unexpected failure still gives the empty answer: the
                                     // server is optional.
                                     try {
                                         return corvane_agents(env);
                                     } catch (const std::exception &) {
                                         return ipc::Json::array();
                                     }
                                 });
}

ipc::CommandRow corvane_status_row(paths::Environment env) {
    return ipc::blocking_command("corvane_status", "record CorvaneStatus",
                                 [env = std::move(env)]() -> Result<ipc::Json> {
                                     try {
                                         return corvane_status(env);
                                     } catch (const std::exception &) {
                                         // This is the same object corvane_status gives when no
                                         // socket path can be found.
                                         ipc::Json status = ipc::Json::object();
                                         status["running"] = false;
                                         status["socketPath"] = nullptr;
                                         return status;
                                     }
                                 });
}

} // namespace pendra::corvane
