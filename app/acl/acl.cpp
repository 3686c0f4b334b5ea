/*
 * Turns a capability (a JSON object of window and webview patterns, a local flag and a list of
 * permissions) and the facilities' permission tables into maps of allowed and denied command keys
 * of the form "plugin:<facility>|<command>", then answers per-call access checks against them. A
 * Resolver walks each permission identifier, expands "default" sets recursively, and records an
 * Entry that carries the capability's patterns and local flag, plus a numbered scope when the
 * permission came as an object with allow and deny lists. application_acl builds these maps once,
 * and ends the program if resolution fails. check looks at deny entries before allow entries and
 * merges the scope lists of every allow entry that matches.
 */
#include "acl/acl.hpp"

#include "core/excerpt.hpp"
#include "core/fatal.hpp"

namespace pendra::acl {
namespace {

constexpr std::string_view kShellPrefix = "plugin:";
constexpr int kMaxSetDepth = 8; // sets nest two deep in the stock tables; more is a loop

// Holds only a reference to the tables, so they must outlive the resolver; next_scope hands out
// scope numbers 1, 2, 3… in the order in which scoped permissions are resolved.
struct Resolver {
    const std::vector<PermissionTable>& tables;
    ResolvedAcl acl;
    int next_scope = 1;

    // Linear search by exact name; with duplicate names the first table wins, and an unknown name
    // gives nullptr.
    const PermissionTable* table(std::string_view name) const {
        for (const auto& t : tables) {
            if (t.name == name) return &t;
        }
        return nullptr;
    }

    // Adds one permission (or the members of a set) with the capability's entry and scope.
    Result<void> add(std::string_view identifier, std::string_view within, const Entry& base,
                     const std::optional<platform::ScopeLists>& scope, int depth) {
        // Top-level calls pass depth 0 and each default-set expansion adds one, so a set that
        // lists itself, directly or through another set, ends here with an error instead of
        // recursing without end.
        if (depth > kMaxSetDepth) return make_error("permission sets nest too deep at " + std::string(identifier));
        std::string table_name(within);
        std::string permission(identifier);
        // The last colon splits the identifier: "core:window:allow-close" gives table
        // "core:window" and permission "allow-close". A bare identifier keeps `within`, which is
        // the table whose default set listed it.
        if (auto colon = identifier.rfind(':'); colon != std::string_view::npos) {
            table_name = std::string(identifier.substr(0, colon));
            permission = std::string(identifier.substr(colon + 1));
        }
        const PermissionTable* t = table(table_name);
        if (t == nullptr) return make_error("unknown permission table `" + table_name + "`");
        // Every member is resolved against this table with the same entry and scope; each scoped
        // member gets its own scope number, so an object naming a default set of five members uses
        // five numbers.
        if (permission == "default") {
            for (const auto& member : t->default_set) {
                auto added = add(member, t->name, base, scope, depth + 1);
                // The first member that fails ends the expansion, and resolve then returns that
                // error for the whole capability.
                if (!added) return added;
            }
            return {};
        }
        bool allow = permission.starts_with("allow-");
        if (!allow && !permission.starts_with("deny-")) {
            return make_error("unknown permission `" + table_name + ":" + permission + "`");
        }
        // Strips "allow-" (6 characters) or "deny-" (5) and maps dashes to underscores so the
        // result compares with the table's command names: "deny-fetch-cancel" becomes
        // "fetch_cancel".
        std::string command = permission.substr(allow ? 6 : 5);
        for (char& c : command) {
            if (c == '-') c = '_';
        }
        bool known = false;
        for (const auto& name : t->commands) known = known || name == command;
        if (!known) return make_error("unknown permission `" + table_name + ":" + permission + "`");

        Entry entry = base;
        // Each scoped add stores its own copy of the lists under a fresh number, even when several
        // permissions came from one object.
        if (scope) {
            entry.scope = next_scope++;
            acl.scopes[*entry.scope] = *scope;
        }
        // "core:window" becomes facility "window", while a table such as "http" keeps its name,
        // giving keys such as "plugin:window|start_dragging", the form check looks up.
        std::string facility = t->name.starts_with("core:") ? t->name.substr(5) : t->name;
        std::string key = std::string(kShellPrefix) + facility + "|" + command;
        (allow ? acl.allowed : acl.denied)[key].push_back(std::move(entry));
        return {};
    }
};

// Anything that is not an array gives an empty list, and items that are not strings are dropped.
std::vector<std::string> texts(const Json& list) {
    std::vector<std::string> out;
    if (list.is_array()) {
        for (const auto& item : list) {
            if (item.is_string()) out.push_back(item.get<std::string>());
        }
    }
    return out;
}

// A missing key or a value that is not an array gives an empty list.
std::vector<Json> json_list(const Json& object, const char* key) {
    std::vector<Json> out;
    if (auto it = object.find(key); it != object.end() && it->is_array()) out.assign(it->begin(), it->end());
    return out;
}

bool any_match(const std::vector<std::string>& patterns, std::string_view label) {
    for (const auto& pattern : patterns) {
        if (glob_match(pattern, label)) return true;
    }
    return false;
}

// A local entry never matches a page that is not local; otherwise a match of either the window
// label or the webview label is enough, and an entry with no patterns matches nothing.
bool entry_matches(const Entry& entry, std::string_view window_label, std::string_view webview_label,
                   bool local_page) {
    if (entry.local && !local_page) return false;
    return any_match(entry.windows, window_label) || any_match(entry.webviews, webview_label);
}

} // namespace

// Only the latest `*` is kept as a back-track point. "a*c" against "abcbc": the `*` first takes
// nothing, 'c' fails against 'b', the `*` takes "b", "c" matches, text remains with the pattern
// used up, so the `*` takes "bcb" and the final 'c' ends both.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matching with one back-track point: linear in practice, no recursion.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Missing "windows", "webviews" or "permissions" act as empty arrays and a missing "local" as
// true; the first permission that cannot be resolved fails the whole capability, and no partial
// tables are returned.
Result<ResolvedAcl> resolve(const Json& capability, const std::vector<PermissionTable>& tables) {
    if (!capability.is_object()) return make_error("the capability is not an object");
    Entry base;
    base.windows = texts(capability.value("windows", Json::array()));
    base.webviews = texts(capability.value("webviews", Json::array()));
    base.local = capability.value("local", true);
    Resolver resolver{tables, {}};
    for (const auto& permission : capability.value("permissions", Json::array())) {
        Result<void> added;
        if (permission.is_string()) {
            added = resolver.add(permission.get<std::string>(), "", base, std::nullopt, 0);
        } else if (permission.is_object() && permission.contains("identifier") &&
                   permission["identifier"].is_string()) {
            // An object with no "allow" or "deny" arrays still gets a scope number, with empty
            // lists.
            platform::ScopeLists scope{json_list(permission, "allow"), json_list(permission, "deny")};
            added = resolver.add(permission["identifier"].get<std::string>(), "", base, scope, 0);
        } else {
            added = make_error("a permission of the capability has no identifier: " + permission.dump());
        }
        if (!added) return make_error("cannot resolve the capability: " + added.error());
    }
    return std::move(resolver.acl);
}

// The function-local static is built once, on the first call, with thread-safe initialization.
// Parsing with exceptions turned off yields a discarded value for malformed JSON; that value is
// not an object, so resolve fails and the program ends.
const ResolvedAcl& application_acl() {
    static const ResolvedAcl acl = [] {
        auto resolved = resolve(Json::parse(capability_document(), nullptr, false), stock_tables());
        if (!resolved) fatal::fail(resolved.error());
        return std::move(resolved).value();
    }();
    return acl;
}

// Refusal has one message for every cause (wrong prefix, a matching deny entry, an unknown key, or
// no matching allow entry). When the call is granted, the result holds the allow and deny lists of
// each matching allow entry that has a scope, appended in entry order, and it is empty when none
// has one.
Result<platform::ScopeLists> check(const ResolvedAcl& acl, std::string_view key, std::string_view window_label,
                                   std::string_view webview_label, bool local_page) {
    auto refused = [&] { return make_error("Command " + excerpt(key) + " not allowed by ACL"); };
    if (!key.starts_with(kShellPrefix)) return refused();
    if (auto denied = acl.denied.find(key); denied != acl.denied.end()) {
        for (const auto& entry : denied->second) {
            if (entry_matches(entry, window_label, webview_label, local_page)) return refused();
        }
    }
    auto allowed = acl.allowed.find(key);
    if (allowed == acl.allowed.end()) return refused();
    platform::ScopeLists scopes;
    bool granted = false;
    for (const auto& entry : allowed->second) {
        if (!entry_matches(entry, window_label, webview_label, local_page)) continue;
        granted = true;
        if (!entry.scope) continue;
        // at() cannot miss: every scope number an entry holds was stored in scopes when that entry
        // was made.
        const auto& scope = acl.scopes.at(*entry.scope);
        scopes.allow.insert(scopes.allow.end(), scope.allow.begin(), scope.allow.end());
        scopes.deny.insert(scopes.deny.end(), scope.deny.begin(), scope.deny.end());
    }
    if (!granted) return refused();
    return scopes;
}

} // namespace pendra::acl
