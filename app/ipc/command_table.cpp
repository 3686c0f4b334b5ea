/*
 * Holds command rows in registration order plus, for each name length, the positions of rows with
 * that length, so find compares only names of the same length. add validates a name before
 * indexing it, and dump emits every row with its argument descriptors.
 */
#include "ipc/command_table.hpp"

#include <cstdlib>
#include <cstdio>

namespace pendra::ipc {

void CommandTable::add(CommandRow row) {
    // An invalid or repeated name aborts the process; the duplicate check runs before the push, so
    // it compares against rows already added.
    if (row.name.empty() || row.name.size() > kMaxName || find(row.name) != nullptr) {
        std::fprintf(stderr, "pendra: invalid or duplicate command name in the table: %.*s\n",
                     static_cast<int>(row.name.size()), row.name.data());
        std::abort();
    }
    // rows_.size() before the push is the new row's index; for example, the first row added with a
    // nine-byte name stores 0 in bucket 9.
    by_length_[row.name.size()].push_back(rows_.size());
    rows_.push_back(std::move(row));
}

const CommandRow* CommandTable::find(std::string_view name) const noexcept {
    // The length check also keeps the bucket index in range, because by_length_ has only kMaxName
    // + 1 buckets, indexed 0 to 48.
    if (name.empty() || name.size() > kMaxName) return nullptr;
    for (std::size_t index : by_length_[name.size()]) {
        if (rows_[index].name == name) return &rows_[index];
    }
    return nullptr;
}

Json CommandTable::dump() const {
    Json list = Json::array();
    for (const auto& row : rows_) {
        Json args = Json::array();
        for (const auto& arg : row.args) {
            args.push_back({{"key", arg.key},
                            {"type", arg.type},
                            {"optional", arg.optional},
                            {"fromShell", arg.from_shell}});
        }
        list.push_back({{"name", row.name},
                        {"kind", row.kind == Kind::sync ? "sync" : "async"},
                        {"args", std::move(args)},
                        {"result", row.result}});
    }
    return list;
}

} // namespace pendra::ipc
