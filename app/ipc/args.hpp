// Argument descriptors of commands. A command row lists its arguments in extraction order;
// each descriptor knows its key, its type name (for the table dump the interface is checked
// against) and how to take its value out of an invocation. Payload arguments are read by
// camelCase key; shell-supplied ones (state objects, the calling window, the application)
// never come from the payload.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/invocation.hpp"
#include "ipc/json_reader.hpp"
#include "ipc/state_registry.hpp"

namespace pendra::ipc {

struct ArgInfo {
    std::string key;     // payload key, or the shell source ("AppState", "window", ...)
    std::string type;    // "text", "uint16", "record Edit", "channel", ...
    bool optional = false;
    bool from_shell = false;
};

// "invalid args `{}` for command `{}`: {}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause);

// Finds the payload value under key. Fails with the dispatcher's texts for a bytes payload
// or (when required) a missing key. An optional argument that is missing or null, or a payload
// that is no object, gives an empty pointer.
Result<const Json*> payload_value(const Invocation& invocation, std::string_view key,
                                  bool optional);

// The calling window as commands see it.
struct CallingWindow {
    std::string label;
    platform::Shell* shell = nullptr;
};

namespace arg {

// A payload argument converted by Reader (a function Json -> Result<T>).
template <typename T>
struct Payload {
    using value_type = T;
    std::string_view key;
    std::string_view type;
    Result<T> (*reader)(const Json&);

    ArgInfo info() const { return {std::string(key), std::string(type), false, false}; }
    Result<T> extract(const Invocation& invocation) const {
        auto value = payload_value(invocation, key, false);
        if (!value) return make_error(invalid_args(key, invocation.name(), value.error()));
        auto converted = reader(**value);
        if (!converted) return make_error(invalid_args(key, invocation.name(), converted.error()));
        return converted;
    }
};

template <typename T>
struct Optional {
    using value_type = std::optional<T>;
    std::string_view key;
    std::string_view type;
    Result<T> (*reader)(const Json&);

    ArgInfo info() const { return {std::string(key), std::string(type), true, false}; }
    Result<std::optional<T>> extract(const Invocation& invocation) const {
        auto value = payload_value(invocation, key, true);
        if (!value) return make_error(invalid_args(key, invocation.name(), value.error()));
        if (*value == nullptr) return std::optional<T>{};
        auto converted = reader(**value);
        if (!converted) return make_error(invalid_args(key, invocation.name(), converted.error()));
        return std::optional<T>(std::move(converted).value());
    }
};

// One of the state objects registered at start-up.
template <typename T>
struct State {
    using value_type = std::reference_wrapper<T>;
    std::string_view name;

    ArgInfo info() const { return {std::string(name), "state", false, true}; }
    Result<value_type> extract(const Invocation& invocation) const {
        T* object = invocation.states() ? invocation.states()->get<T>() : nullptr;
        if (object == nullptr) return make_error("state not managed for field `" + std::string(name) + "`");
        return std::ref(*object);
    }
};

struct Application {
    using value_type = std::reference_wrapper<platform::Shell>;
    ArgInfo info() const { return {"application", "application", false, true}; }
    Result<value_type> extract(const Invocation& invocation) const;
};

struct Window {
    using value_type = CallingWindow;
    ArgInfo info() const { return {"window", "window", false, true}; }
    Result<CallingWindow> extract(const Invocation& invocation) const;
};

// The calling window taken as a webview window: every webview in it must carry its label.
struct WebviewWindow {
    using value_type = CallingWindow;
    ArgInfo info() const { return {"webviewWindow", "webview window", false, true}; }
    Result<CallingWindow> extract(const Invocation& invocation) const;
};

struct Channel {
    using value_type = std::shared_ptr<ChannelSender>;
    std::string_view key = "channel";
    ArgInfo info() const { return {std::string(key), "channel", false, false}; }
    Result<value_type> extract(const Invocation& invocation) const;
};

} // namespace arg

// Descriptor makers, named after the types of the command table.
inline arg::Payload<std::string> text(std::string_view key) { return {key, "text", json_reader::read_text}; }
inline arg::Optional<std::string> opt_text(std::string_view key) { return {key, "text", json_reader::read_text}; }
// Text handed on as a C string (a folder, a path): a NUL in it is refused.
inline arg::Payload<std::string> plain_text(std::string_view key) { return {key, "text", json_reader::read_plain_text}; }
inline arg::Optional<std::string> opt_plain_text(std::string_view key) { return {key, "text", json_reader::read_plain_text}; }
inline arg::Payload<bool> boolean(std::string_view key) { return {key, "bool", json_reader::read_bool}; }
inline arg::Optional<bool> opt_boolean(std::string_view key) { return {key, "bool", json_reader::read_bool}; }
inline arg::Payload<std::uint8_t> u8(std::string_view key) { return {key, "uint8", json_reader::read_int<std::uint8_t>}; }
inline arg::Optional<std::uint8_t> opt_u8(std::string_view key) { return {key, "uint8", json_reader::read_int<std::uint8_t>}; }
inline arg::Payload<std::uint16_t> u16(std::string_view key) { return {key, "uint16", json_reader::read_int<std::uint16_t>}; }
inline arg::Payload<std::uint32_t> u32(std::string_view key) { return {key, "uint32", json_reader::read_int<std::uint32_t>}; }
inline arg::Optional<std::uint32_t> opt_u32(std::string_view key) { return {key, "uint32", json_reader::read_int<std::uint32_t>}; }
inline arg::Payload<std::uint64_t> u64(std::string_view key) { return {key, "uint64", json_reader::read_int<std::uint64_t>}; }
inline arg::Optional<double> opt_f64(std::string_view key) { return {key, "float64", json_reader::read_f64}; }
inline arg::Payload<Bytes> bytes(std::string_view key) { return {key, "bytes", json_reader::read_bytes}; }
inline arg::Payload<std::vector<std::string>> text_list(std::string_view key) { return {key, "[text]", json_reader::read_text_list}; }
inline arg::Optional<std::vector<std::string>> opt_text_list(std::string_view key) { return {key, "[text]", json_reader::read_text_list}; }
inline arg::Optional<std::map<std::string, std::string>> opt_text_map(std::string_view key) { return {key, "{text: text}", json_reader::read_text_map}; }
inline Result<Json> read_any(const Json& value) { return value; }
inline arg::Payload<Json> any(std::string_view key) { return {key, "JSON", read_any}; }
inline arg::Optional<Json> opt_any(std::string_view key) { return {key, "JSON", read_any}; }
inline arg::Channel channel() { return {}; }
inline arg::Application application() { return {}; }
inline arg::Window window() { return {}; }
inline arg::WebviewWindow webview_window() { return {}; }
template <typename T>
arg::State<T> state(std::string_view name) { return {name}; }

} // namespace pendra::ipc
