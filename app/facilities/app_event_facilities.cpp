// The app and event facilities.
#include "config/context.hpp"
#include "core/excerpt.hpp"
#include "facilities/facilities.hpp"
#include "facilities/facility_table.hpp"
#include "platform/event_listeners.hpp"

namespace pendra::facilities {
namespace {

Result<std::string> event_name(std::string event) {
    if (!platform::valid_event_name(event)) {
        return make_error("invalid event name `" + excerpt(event) +
                          "`: use letters, digits and the characters -, /, : and _");
    }
    return event;
}

// A target window: its label as text, or a record {label}.
Result<std::string> read_target(const Json& value) {
    namespace jr = ipc::json_reader;
    if (value.is_string()) return jr::read_text(value);
    if (!value.is_object()) return jr::invalid_type(value, "a window label or a record {label}");
    std::string label;
    jr::RecordReader fields(value, true);
    fields.required("label", jr::read_text, label);
    return fields.finish(std::move(label));
}

ipc::arg::Payload<std::string> target_arg() { return {"target", "target", read_target}; }

void listen(ipc::Invocation& inv, const platform::ScopeLists&) {
    auto args = extract(inv, ipc::text("event"), ipc::application(), ipc::window());
    if (!args) return;
    auto& [event, shell, window] = *args;
    auto name = event_name(event);
    if (!name) return inv.reject(name.error());
    inv.resolve(shell.get().listen(window.label, *name));
}

void unlisten(ipc::Invocation& inv, const platform::ScopeLists&) {
    auto args = extract(inv, ipc::text("event"), ipc::u64("eventId"), ipc::application(), ipc::window());
    if (!args) return;
    auto& [event, id, shell, window] = *args;
    shell.get().unlisten(window.label, event, id);
    inv.resolve(nullptr);
}

void emit(ipc::Invocation& inv, const platform::ScopeLists&) {
    auto args = extract(inv, ipc::text("event"), ipc::opt_any("payload"), ipc::application());
    if (!args) return;
    auto& [event, payload, shell] = *args;
    auto name = event_name(event);
    if (!name) return inv.reject(name.error());
    shell.get().emit(platform::kAllWindows, *name, payload.value_or(nullptr));
    inv.resolve(nullptr);
}

void emit_to(ipc::Invocation& inv, const platform::ScopeLists&) {
    auto args = extract(inv, target_arg(), ipc::text("event"), ipc::opt_any("payload"), ipc::application());
    if (!args) return;
    auto& [target, event, payload, shell] = *args;
    auto name = event_name(event);
    if (!name) return inv.reject(name.error());
    shell.get().emit(target, *name, payload.value_or(nullptr));
    inv.resolve(nullptr);
}

// A constant answer.
TableFacility::Handler constant(Json value) {
    return [value](ipc::Invocation& inv, const platform::ScopeLists&) { inv.resolve(value); };
}

} // namespace

std::shared_ptr<platform::Facility> make_event_facility() {
    return std::make_shared<TableFacility>(
        "event", std::vector<std::pair<std::string, TableFacility::Handler>>{
                     {"listen", listen}, {"unlisten", unlisten}, {"emit", emit}, {"emit_to", emit_to}});
}

std::shared_ptr<platform::Facility> make_app_facility() {
    using H = TableFacility::Handler;
    return std::make_shared<TableFacility>(
        "app",
        std::vector<std::pair<std::string, H>>{
            {"name", constant(std::string(config::product_name()))},
            {"version", constant(std::string(config::product_version()))},
            {"identifier", constant(std::string(config::product_identifier()))},
            {"shell_version",
             [](ipc::Invocation& inv, const platform::ScopeLists&) {
                 auto args = extract(inv, ipc::application());
                 if (args) inv.resolve(std::get<0>(*args).get().engine_version());
             }},
            // How the application was installed; a build run from its folder has no bundle.
            {"bundle_type", constant(nullptr)},
            // Application-wide events (such as a back button) are listened to like window
            // events; this desktop application sends none.
            {"register_listener", listen},
            {"remove_listener", unlisten},
        });
}

} // namespace pendra::facilities
