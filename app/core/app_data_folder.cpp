/*
 * Holds the app data folder for the whole process: the first set_app_data_folder call fixes it,
 * and each read copies it under the same mutex.
 */
#include "core/app_data_folder.hpp"

#include <mutex>

namespace pendra {
namespace {
std::mutex folder_lock;
std::optional<std::filesystem::path> folder_value;
} // namespace

bool set_app_data_folder(std::filesystem::path folder) {
    std::lock_guard guard(folder_lock);
    if (folder_value) return false;
    folder_value = std::move(folder);
    return true;
}

std::optional<std::filesystem::path> app_data_folder() {
    std::lock_guard guard(folder_lock);
    return folder_value;
}

} // namespace pendra
