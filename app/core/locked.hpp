// A value with the one mutex that guards it.
#pragma once

#include <mutex>

namespace pendra {

template <typename T>
struct Locked {
    mutable std::mutex mutex;
    T value{};
};

} // namespace pendra
