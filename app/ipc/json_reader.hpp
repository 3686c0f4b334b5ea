// The one checked reader of page values: conversions from JSON values to the argument types of
// commands and facilities, and of the fields of record arguments. Nothing here throws; a
// mismatch is described the way the page will read it: what was found (a string quoted to at
// most 200 characters) and what was expected. Code that takes values out of a page's JSON uses
// these instead of nlohmann's value(), get<>() or operator[], which throw or assert on a value
// of the wrong type.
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
// Text that is handed on as a C string (paths, addresses, header lines): a NUL would silently
// cut it short there, so it is refused here.
Result<std::string> read_plain_text(const Json& value);
Result<bool> read_bool(const Json& value);
Result<double> read_f64(const Json& value);
Result<std::vector<std::uint8_t>> read_bytes(const Json& value);
Result<std::vector<std::string>> read_text_list(const Json& value);
Result<std::map<std::string, std::string>> read_text_map(const Json& value);
// Any JSON value, unchanged (for fields whose shape is checked by a reader of its own).
inline Result<Json> read_any_value(const Json& value) { return value; }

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

// Reads the fields of one record in declared order and keeps the first failure. A missing
// required field is named ("missing field `x`"); a wrong value is described as for an
// argument, and with name_fields also named ("width: invalid type: ...").
class RecordReader {
  public:
    explicit RecordReader(const Json& object, bool name_fields = false)
        : object_(object), name_fields_(name_fields) {}

    template <typename T>
    void required(std::string_view name, Result<T> (*reader)(const Json&), T& out) {
        if (error_) return;
        auto value = field<T>(object_, name, reader);
        if (!value) error_ = named(name, value.error());
        else out = std::move(value).value();
    }

    template <typename T>
    void optional(std::string_view name, Result<T> (*reader)(const Json&), std::optional<T>& out) {
        if (error_) return;
        auto value = optional_field<T>(object_, name, reader);
        if (!value) error_ = named(name, value.error());
        else out = std::move(value).value();
    }

    // An optional field that keeps `out` as it is when the field is missing or null.
    template <typename T>
    void optional_into(std::string_view name, Result<T> (*reader)(const Json&), T& out) {
        std::optional<T> value;
        optional(name, reader, value);
        if (value) out = std::move(*value);
    }

    void fail(std::string message) {
        if (!error_) error_ = std::move(message);
    }
    bool failed() const { return error_.has_value(); }

    template <typename Record>
    Result<Record> finish(Record record) {
        if (error_) return make_error(*error_);
        return record;
    }

  private:
    std::string named(std::string_view name, const std::string& cause) const {
        if (!name_fields_ || cause.starts_with("missing field")) return cause;
        return std::string(name) + ": " + cause;
    }

    const Json& object_;
    bool name_fields_;
    std::optional<std::string> error_;
};

} // namespace pendra::ipc::json_reader
