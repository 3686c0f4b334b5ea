// pendra's own folders in the home folder (configuration, data, state, the webview's storage)
// hold layouts, diagnostics, hand-offs and keys: only their owner may enter them.
#pragma once

#include <filesystem>

namespace pendra {

// Makes `folder` and every missing folder above it with mode 0700, then tightens `folder`
// itself to 0700 when it already existed with more open bits (only a folder of this user;
// folders above it that already exist, such as ~/.config, are left as they are). Returns the
// errno of the first failure, 0 on success.
int make_private_folders(const std::filesystem::path &folder);

} // namespace pendra
