/*
 * Holds the shared lookup of payload keys and the extractors whose values come from the shell or
 * from channel references. Every failure about a payload key is wrapped by invalid_args, adding
 * the key and the command's name. A channel argument must be text made of the prefix and a decimal
 * id, which the invocation's binder turns into a sender.
 */
#include "ipc/args.hpp"

namespace pendra::ipc {

// Example: key "rows", command "create_pty" and cause "x" give "invalid args `rows` for command
// `create_pty`: x".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(cause);
    return text;
}

Result<const Json*> payload_value(const Invocation& invocation, std::string_view key,
                                  bool optional) {
    const auto* json = std::get_if<Json>(&invocation.payload());
    if (json == nullptr) {
        return make_error("command " + invocation.name() + " expected a value for key " +
                          std::string(key) + " but the IPC call used a bytes payload");
    }
    if (json->is_object()) {
        auto it = json->find(std::string(key));
        // A null counts as missing only for optional keys. A required null is returned, so the
        // reader reports its type.
        if (it != json->end() && !(optional && it->is_null())) return &*it;
    }
    // A payload that is not an object falls through to here: an optional key gets a null pointer,
    // and a required one gets the missing-key text.
    if (optional) return static_cast<const Json*>(nullptr);
    return make_error("command " + invocation.name() + " missing required key " +
                      std::string(key));
}

namespace arg {

Result<Application::value_type> Application::extract(const Invocation& invocation) const {
    if (invocation.shell() == nullptr) return make_error("the application is not available");
    return std::ref(*invocation.shell());
}

Result<CallingWindow> Window::extract(const Invocation& invocation) const {
    return CallingWindow{invocation.caller().window_label, invocation.shell()};
}

Result<CallingWindow> WebviewWindow::extract(const Invocation& invocation) const {
    // The calling webview is taken as a webview window only when its label equals its window's
    // label.
    if (invocation.caller().webview_label != invocation.caller().window_label) {
        return make_error("current webview is not a WebviewWindow");
    }
    return CallingWindow{invocation.caller().window_label, invocation.shell()};
}

Result<Channel::value_type> Channel::extract(const Invocation& invocation) const {
    auto value = payload_value(invocation, key, false);
    if (!value) return make_error(invalid_args(key, invocation.name(), value.error()));
    const Json& reference = **value;
    auto read = json_reader::read_text(reference);
    // A value that is not text becomes empty text, which fails the prefix check, so the error
    // describes the original value.
    std::string text = read ? std::move(read).value() : std::string();
    std::uint64_t id = 0;
    // Parsing needs the prefix followed by at least one character.
    bool parsed = text.starts_with(kChannelPrefix) && text.size() > kChannelPrefix.size();
    for (std::size_t i = kChannelPrefix.size(); parsed && i < text.size(); ++i) {
        char c = text[i];
        // Once id passes 1844674407370955160, any further digit is refused, so id * 10 + 9 can
        // never wrap.
        if (c < '0' || c > '9' || id > (UINT64_MAX - 9) / 10) parsed = false;
        else id = id * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!parsed) {
        return make_error(invalid_args(key, invocation.name(),
                                       "invalid type: " + json_reader::describe(reference) +
                                           ", expected a string in the form \"__CHANNEL__:<id>\""));
    }
    // This is checked after parsing, so malformed text is reported before a missing binder.
    if (invocation.channels() == nullptr) {
        return make_error(invalid_args(key, invocation.name(), "channels are not available"));
    }
    auto sender = invocation.channels()->bind(id);
    if (!sender) return make_error(invalid_args(key, invocation.name(), sender.error()));
    return std::move(sender).value();
}

} // namespace arg
} // namespace pendra::ipc
