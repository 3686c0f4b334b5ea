// A value or one line of error text ("what failed: cause"), the library's own form of the
// application's Result: the library stands alone and knows nothing of the application.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace pendra::edit {

struct Failure {
    std::string message;
};

template <typename T> class [[nodiscard]] Outcome {
  public:
    Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Outcome(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T &value() & { return std::get<0>(state_); }
    const T &value() const & { return std::get<0>(state_); }
    T &&value() && { return std::get<0>(std::move(state_)); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }
    T &operator*() & { return value(); }
    const std::string &error() const { return std::get<1>(state_).message; }

  private:
    std::variant<T, Failure> state_;
};

} // namespace pendra::edit
