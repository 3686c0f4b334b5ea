// The shell's registry of long-lived state objects, looked up by type. Each type is
// registered once at start-up and kept until the process ends.
#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>

namespace pendra::ipc {

class StateRegistry {
  public:
    // Returns false when the type is already registered; the first object stays.
    template <typename T>
    bool manage(std::shared_ptr<T> object) {
        return objects_.emplace(std::type_index(typeid(T)), std::move(object)).second;
    }

    template <typename T>
    T* get() const {
        auto it = objects_.find(std::type_index(typeid(T)));
        return it == objects_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    template <typename T>
    std::shared_ptr<T> shared() const {
        auto it = objects_.find(std::type_index(typeid(T)));
        return it == objects_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

    std::size_t size() const { return objects_.size(); }

  private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

} // namespace pendra::ipc
