// Conversions from JSON values to the argument types of commands. A mismatch is described
// the way the page will read it: what was found and what was expected.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace pendra::ipc::json_reader {

using Json = nlohmann::ordered_json;

// "string \"abc\"", "integer `5`", "boolean `true`", "sequence", "map", "null", ...
std::string describe(const Json& value);
Error invalid_type(const Json& value, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);

Result<std::string> read_text(const Json& value);
Result<bool> read_bool(const Json& value);
Result<double> read_f64(const Json& value);
Result<std::vector<std::uint8_t>> read_bytes(const Json& value);
Result<std::vector<std::string>> read_text_list(const Json& value);
Result<std::map<std::string, std::string>> read_text_map(const Json& value);

template <typename Int>
constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<Int, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<Int, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<Int, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<Int, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<Int, std::int32_t>) return "i32";
    else return "i64";
}

template <typename Int>
Result<Int> read_int(const Json& value) {
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
            return make_error("invalid value: integer `" + std::to_string(n) + "`, expected " +
                              std::string(int_name<Int>()));
        }
        return static_cast<Int>(n);
    }
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
            (n > 0 && static_cast<std::uint64_t>(n) >
                          static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))) {
            return make_error("invalid value: integer `" + std::to_string(n) + "`, expected " +
                              std::string(int_name<Int>()));
        }
        return static_cast<Int>(n);
    }
    return invalid_type(value, int_name<Int>());
}

// Reads a field of a record argument; a missing field is named in the cause.
template <typename T, typename Reader>
Result<T> field(const Json& object, std::string_view name, Reader reader) {
    auto it = object.find(std::string(name));
    if (it == object.end()) return make_error("missing field `" + std::string(name) + "`");
    return reader(*it);
}

// An optional field: missing or null is absent.
template <typename T, typename Reader>
Result<std::optional<T>> optional_field(const Json& object, std::string_view name, Reader reader) {
    auto it = object.find(std::string(name));
    if (it == object.end() || it->is_null()) return std::optional<T>{};
    auto value = reader(*it);
    if (!value) return std::move(value).take_error();
    return std::optional<T>(std::move(value).value());
}

} // namespace pendra::ipc::json_reader
