// agents.json: every agent workspace record in one JSON document {version, workspaces}, read
// and written whole. Only the store operations (workspace_store.hpp) call these, each while
// holding the store lock; nothing here takes a lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent_store/workspace_record.hpp"
#include "core/paths.hpp"

namespace pendra::agent_store {

inline constexpr std::string_view kWorkspacesFileName = "agents.json";
// A file that cannot be read as a store is renamed to agents.json<suffix><time> and reported,
// so the records in it can still be recovered by hand and the store works again.
inline constexpr std::string_view kDamagedSuffix = ".damaged-";

struct WorkspacesFile {
    // 0 for a store no upsert ever wrote; an upsert raises it to at least 1.
    std::uint32_t version = 0;
    // In insertion order; two records are the same workspace when their ids are equal.
    std::vector<AgentWorkspace> workspaces;
};

// The document's text: two-space indentation, each member on its own line, an empty list as
// [], no line feed at the end.
Result<std::string> workspaces_text(const WorkspacesFile &file);
// Reads one JSON value forming the document (white space around it allowed). Both keys are
// optional, unknown keys are ignored, a key named twice in one object is an error. The error
// is the cause alone: the parser's text with its line and column, or the record and field.
Result<WorkspacesFile> parse_workspaces(std::string_view text);

// agents.json in the app data folder, the folder created (mode 0700) when missing.
// "App data dir error: {}" without a home folder, "Create app data dir error: {}".
Result<std::filesystem::path> workspaces_file_path(const paths::Environment &env);

// The whole document; a missing file is version 0 with no records (nothing is written).
// "Read error: {}" when the file exists but cannot be read; "Failed to parse agents.json: {}"
// when it is not a store, after the file was moved aside under a new name, which the text
// gives.
Result<WorkspacesFile> load_workspaces(const std::filesystem::path &file);

// Replaces the file through a flushed temporary sibling (mode 0600), so a kill or a full disk
// leaves the previous document. "Serialize error: {}", "Write error: {}".
Result<void> save_workspaces(const std::filesystem::path &file, const WorkspacesFile &workspaces);

} // namespace pendra::agent_store
