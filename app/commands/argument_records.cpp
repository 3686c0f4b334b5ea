/*
 * Reads the three command argument records from JSON. Each reader rejects a non-object with an
 * error naming the record, then reads its fields through a RecordReader in declaration order.
 * finish then returns either the filled record or the error from that reading. The order of the
 * required calls decides which missing field is reported first; the tests expect startLine ahead
 * of the others.
 */
#include "commands/argument_records.hpp"

namespace pendra::commands {
namespace {

using ipc::Json;
namespace jr = ipc::json_reader;

using Fields = jr::RecordReader;

// These are integer readers for each unsigned width. A value outside the width, such as 256 for u8
// or -1 for u64, is refused with an "invalid value" message.
constexpr auto u8 = jr::read_int<std::uint8_t>;
constexpr auto u16 = jr::read_int<std::uint16_t>;
constexpr auto u32 = jr::read_int<std::uint32_t>;
constexpr auto u64 = jr::read_int<std::uint64_t>;

} // namespace

Result<Edit> read_edit(const Json& value) {
    if (!value.is_object()) return jr::invalid_type(value, "struct Edit");
    Edit edit;
    Fields fields(value);
    fields.required("startLine", +u64, edit.start_line);
    fields.required("startCh", +u64, edit.start_ch);
    fields.required("endLine", +u64, edit.end_line);
    fields.required("endCh", +u64, edit.end_ch);
    fields.required("text", jr::read_text, edit.text);
    return fields.finish(std::move(edit));
}

Result<PreviewPointerInput> read_preview_pointer_input(const Json& value) {
    if (!value.is_object()) return jr::invalid_type(value, "struct PreviewPointerInput");
    PreviewPointerInput input;
    Fields fields(value);
    fields.required("windowId", +u32, input.window_id);
    fields.required("action", jr::read_text, input.action);
    fields.required("x", jr::read_f64, input.x);
    fields.required("y", jr::read_f64, input.y);
    // Optional fields that are missing or null stay empty, so a move event needs no button, wheel
    // or modifier values.
    fields.optional("button", +u8, input.button);
    fields.optional("wheelX", jr::read_f64, input.wheel_x);
    fields.optional("wheelY", jr::read_f64, input.wheel_y);
    fields.optional("modifiers", +u64, input.modifiers);
    return fields.finish(std::move(input));
}

Result<PreviewKeyInput> read_preview_key_input(const Json& value) {
    if (!value.is_object()) return jr::invalid_type(value, "struct PreviewKeyInput");
    PreviewKeyInput input;
    Fields fields(value);
    fields.required("windowId", +u32, input.window_id);
    fields.required("action", jr::read_text, input.action);
    fields.required("keyCode", +u16, input.key_code);
    fields.required("key", jr::read_text, input.key);
    fields.optional("text", jr::read_text, input.text);
    fields.optional("modifiers", +u64, input.modifiers);
    return fields.finish(std::move(input));
}

} // namespace pendra::commands
