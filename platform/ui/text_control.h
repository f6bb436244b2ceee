// A control that shows one block of text, as the layers below the windows see
// it. The window library's CStatic/edit implements it on a real control;
// MemoryTextControl keeps the text for tests.
#pragma once

#include <mutex>
#include <string>

namespace os {

class TextControl {
 public:
  virtual ~TextControl() = default;
  virtual void SetWindowText(const char* text) = 0;
};

class MemoryTextControl : public TextControl {
 public:
  explicit MemoryTextControl(std::string initial = {}) : text_(std::move(initial)) {}
  void SetWindowText(const char* text) override {
    std::lock_guard lock(mutex_);
    text_ = text ? text : "";
    ++setCount_;
  }
  std::string Text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  int SetCount() {
    std::lock_guard lock(mutex_);
    return setCount_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
  int setCount_ = 0;
};

}  // namespace os
