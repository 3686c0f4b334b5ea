// The app data folder, recorded once by the setup on ready. Routines that keep files there
// (the data key) touch them only while it is set.
#pragma once

#include <filesystem>
#include <optional>

namespace pendra {

// Records the folder; returns false (keeping the first) when it was already set.
bool set_app_data_folder(std::filesystem::path folder);
std::optional<std::filesystem::path> app_data_folder();

} // namespace pendra
