// What the file tree does to entries: create, rename, duplicate and delete, each answering the
// new path or the one message the user sees. Nothing is ever overwritten: files and folders are
// created only where nothing is, renames refuse an existing target, and a duplicate copies links
// as links without following them. Delete removes a folder tree without following the links in
// it, and never the filesystem root.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "outcome.hpp"

namespace pendra::edit {

// The trimmed name, or why it cannot name an entry inside a folder.
Outcome<std::string> validate_entry_name(std::string_view name);

Outcome<std::string> create_entry(std::string_view parent, std::string_view name, bool is_dir);
Outcome<std::string> rename_path(std::string_view path, std::string_view name);
Outcome<std::string> duplicate_path(std::string_view path);
Outcome<std::nullptr_t> delete_path(std::string_view path);

// The copy's name: "report.pdf" -> "report copy.pdf", then "report copy 2.pdf" … up to 999.
std::string copy_name(std::string_view name, int number);

} // namespace pendra::edit
