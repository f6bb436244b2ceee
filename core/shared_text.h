// A fixed-width, NUL-terminated text that one thread writes while another reads.
// Each read takes the whole text at once, so a reader never sees half of an
// old address and half of a new one.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>

template <std::size_t N>
class SharedText {
 public:
  using Copy = std::array<char, N>;

  SharedText() = default;
  SharedText(const SharedText& other) : text_(other.Get()) {}
  SharedText& operator=(const SharedText& other) {
    if (this != &other) Set(other.Get().data());
    return *this;
  }

  // A NUL-terminated copy; use .data() for a C text.
  Copy Get() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  std::string str() const { return Get().data(); }
  bool empty() const {
    std::lock_guard lock(mutex_);
    return text_[0] == '\0';
  }

  // Copies at most N - 1 characters and always terminates.
  void Set(const char* text) {
    Copy next{};
    for (std::size_t i = 0; text != nullptr && i + 1 < N && text[i] != '\0'; ++i) next[i] = text[i];
    std::lock_guard lock(mutex_);
    text_ = next;
  }

 private:
  mutable std::mutex mutex_;
  Copy text_{};
};
