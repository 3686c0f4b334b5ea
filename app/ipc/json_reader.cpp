/*
 * Converts JSON values from a page into plain C++ values, returning a Result instead of throwing.
 * Each reader checks the JSON kind first and only then converts, so a mismatch never reaches
 * get<>(). Every type mismatch is worded by invalid_type from describe, as "invalid type: <what
 * was found>, expected <what was wanted>". The sequence and map readers apply read_text or
 * read_int to each element and hand back the first failing element's error unchanged.
 */
#include "ipc/json_reader.hpp"

#include "core/excerpt.hpp"

namespace pendra::ipc::json_reader {

// Signed and unsigned integers read alike: Json(5) gives "integer `5`" and Json(1.5) gives
// "floating point `1.5`". Kinds not listed, such as binary, fall to "value".
std::string describe(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
        // Quoted as JSON, cut to an excerpt first; an ill-formed byte (which the JSON parser
        // never lets through) would be replaced rather than thrown over.
        return "string " + Json(excerpt(value.get_ref<const std::string&>()))
                               .dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

// For read_bool on the string "yes" this gives: invalid type: string "yes", expected a boolean.
Error invalid_type(const Json& value, std::string_view expected) {
    return make_error("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
    return make_error("invalid length " + std::to_string(length) + ", expected " +
                      std::string(expected));
}

Result<std::string> read_text(const Json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

Result<std::string> read_plain_text(const Json& value) {
    auto text = read_text(value);
    // A failed read_text passes through as it is, and only a real string is searched. So "a\0b" is
    // refused here, while a number still gets the invalid-type message.
    if (text && text->find('\0') != std::string::npos) {
        return make_error("invalid value: " + describe(value) + ", expected a string without NUL characters");
    }
    return text;
}

Result<bool> read_bool(const Json& value) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
}

Result<double> read_f64(const Json& value) {
    if (!value.is_number()) return invalid_type(value, "f64");
    return value.get<double>(); // every JSON number converts to a double without throwing
}

Result<std::vector<std::uint8_t>> read_bytes(const Json& value) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(value.size());
    for (const auto& item : value) {
        // Each element must be an integer from 0 to 255. [1, 256] fails with "invalid value:
        // integer `256`, expected u8", and 1.0 fails as a floating point value.
        auto byte = read_int<std::uint8_t>(item);
        if (!byte) return std::move(byte).take_error();
        bytes.push_back(*byte);
    }
    return bytes;
}

Result<std::vector<std::string>> read_text_list(const Json& value) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<std::string> list;
    list.reserve(value.size());
    for (const auto& item : value) {
        auto text = read_text(item);
        if (!text) return std::move(text).take_error();
        list.push_back(std::move(text).value());
    }
    return list;
}

Result<std::map<std::string, std::string>> read_text_map(const Json& value) {
    if (!value.is_object()) return invalid_type(value, "a map");
    std::map<std::string, std::string> map;
    // The resulting std::map is ordered by key, not in the order the page wrote the entries.
    for (const auto& [key, item] : value.items()) {
        auto text = read_text(item);
        if (!text) return std::move(text).take_error();
        map.emplace(key, std::move(text).value());
    }
    return map;
}

} // namespace pendra::ipc::json_reader
