// Which window may call which of the shell's own commands ("plugin:<facility>|<command>").
// The shell's facilities come with stock permission tables (one per facility: an allow and a
// deny permission per command, and a default set); the application grants its windows one
// capability, kept as data in capability.json. Resolution turns the two into the tables the
// access check reads: allowed and denied command keys with their window patterns, and the
// numbered scopes (allow and deny lists) that facilities check arguments against.
// The application's own commands have no table here and are never checked.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/platform.hpp"

namespace pendra::acl {

using Json = nlohmann::ordered_json;

// A facility's stock table: its commands and the members of its default set. Members are
// permission identifiers: "allow-<command>" within the table, or "<table>:<permission>".
struct PermissionTable {
    std::string name; // "core:window", "http", ...
    std::vector<std::string> commands;
    std::vector<std::string> default_set;
};

struct Entry {
    std::vector<std::string> windows;  // glob patterns over window labels
    std::vector<std::string> webviews; // glob patterns over webview labels
    bool local = true;                 // the grant holds for the application's own pages only
    std::optional<int> scope;
};

struct ResolvedAcl {
    std::map<std::string, std::vector<Entry>, std::less<>> allowed;
    std::map<std::string, std::vector<Entry>, std::less<>> denied;
    std::map<int, platform::ScopeLists> scopes;
};

// The thirteen stock tables of the shell's facilities.
const std::vector<PermissionTable>& stock_tables();

// The capability the application grants its windows (capability.json, stored in the
// executable).
std::string_view capability_document();

Result<ResolvedAcl> resolve(const Json& capability, const std::vector<PermissionTable>& tables);

// The application's resolved tables, built once from the stored capability.
const ResolvedAcl& application_acl();

// `*` matches any run of characters, every other character itself; the whole text must match.
bool glob_match(std::string_view pattern, std::string_view text);

// The access check for one call: the scopes of the entries that grant it, or the refusal
// "Command <key> not allowed by ACL". Keys that do not begin "plugin:" are not for this check.
Result<platform::ScopeLists> check(const ResolvedAcl& acl, std::string_view key, std::string_view window_label,
                                   std::string_view webview_label, bool local_page);

} // namespace pendra::acl
