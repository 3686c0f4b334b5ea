/*
 * Builds the JSON payloads of the two agent events and sends each one to every window through the
 * shell. Workspace ids, and data that is not valid UTF-8, pass through lossy decoding, so every
 * string in the JSON is valid text.
 */
#include "agent/events.hpp"

#include "core/utf8.hpp"
#include "platform/platform.hpp"

namespace pendra::agents {

ipc::Json agent_output_payload(const AgentOutput &output) {
    ipc::Json payload = ipc::Json::object();
    // The id is decoded lossily too, so an id holding invalid bytes still yields a JSON string.
    payload["workspaceId"] = utf8::decode_lossy(output.workspace_id);
    payload["stream"] = output.stream;
    // The page receives JSON text: bytes that are not UTF-8 would not survive it.
    payload["data"] = utf8::is_valid(output.data) ? output.data : utf8::decode_lossy(output.data);
    return payload;
}

ipc::Json agent_exit_payload(const AgentExit &exit) {
    ipc::Json payload = ipc::Json::object();
    payload["workspaceId"] = utf8::decode_lossy(exit.workspace_id);
    // A missing code or error is sent as an explicit null, so both keys are always present.
    payload["code"] = exit.code ? ipc::Json(*exit.code) : ipc::Json(nullptr);
    payload["error"] = exit.error ? ipc::Json(*exit.error) : ipc::Json(nullptr);
    return payload;
}

void emit_agent_output(platform::Shell &application, const AgentOutput &output) {
    application.emit(platform::kAllWindows, kAgentOutputEvent, agent_output_payload(output));
}

void emit_agent_exit(platform::Shell &application, const AgentExit &exit) {
    application.emit(platform::kAllWindows, kAgentExitEvent, agent_exit_payload(exit));
}

} // namespace pendra::agents
