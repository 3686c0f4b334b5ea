// Text built in a caller's buffer, for code that must not allocate (the crash path, which may
// run inside a signal handler or after the heap has failed). Appends past the end are cut off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace pendra::app_log {

class FixedText {
  public:
    FixedText(char* data, std::size_t capacity) noexcept : data_(data), capacity_(capacity) {}

    FixedText& append(std::string_view text) noexcept {
        std::size_t take = text.size() < capacity_ - size_ ? text.size() : capacity_ - size_;
        std::memcpy(data_ + size_, text.data(), take);
        size_ += take;
        return *this;
    }
    FixedText& append_decimal(std::uint64_t value) noexcept {
        char digits[20];
        std::size_t count = 0;
        do {
            digits[sizeof digits - ++count] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        return append(std::string_view(digits + sizeof digits - count, count));
    }
    FixedText& append_hex(std::uintptr_t value) noexcept {
        char digits[2 + sizeof value * 2];
        std::size_t count = 0;
        do {
            digits[sizeof digits - ++count] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        digits[sizeof digits - ++count] = 'x';
        digits[sizeof digits - ++count] = '0';
        return append(std::string_view(digits + sizeof digits - count, count));
    }

    // Room left, and taking bytes written there directly into the text.
    char* end() noexcept { return data_ + size_; }
    std::size_t remaining() const noexcept { return capacity_ - size_; }
    void grow(std::size_t count) noexcept { size_ += count < remaining() ? count : remaining(); }

    std::string_view view() const noexcept { return {data_, size_}; }
    std::size_t size() const noexcept { return size_; }
    char* data() noexcept { return data_; }
    // Ends the text with a NUL for system calls; false when there is no room.
    bool terminate() noexcept {
        if (size_ >= capacity_) return false;
        data_[size_] = '\0';
        return true;
    }

  private:
    char* data_;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

} // namespace pendra::app_log
