// A main window for tests: it records every message sent or posted to it and
// answers sent messages through a handler the test installs (on the sender's
// thread, which is what "the sender waits for the handler" means in a test).
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "platform/ui/message_window.h"

namespace os {

struct RecordedMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  bool posted;
  bool operator==(const RecordedMessage&) const = default;
};

class MemoryWindow : public MessageWindow {
 public:
  using Handler = std::function<LRESULT(UINT, WPARAM, LPARAM)>;

  LRESULT SendMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL PostMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  void SetHandler(Handler handler);
  std::vector<RecordedMessage> Messages();
  // How many messages with this number were sent or posted.
  int Count(UINT message);

 private:
  std::mutex mutex_;
  Handler handler_;
  std::vector<RecordedMessage> messages_;
};

// Installs a window as the main window for the lifetime of the object.
class ScopedMainWindow {
 public:
  explicit ScopedMainWindow(MessageWindow* window);
  ~ScopedMainWindow();
  ScopedMainWindow(const ScopedMainWindow&) = delete;
  ScopedMainWindow& operator=(const ScopedMainWindow&) = delete;

 private:
  MessageWindow* previous_;
};

}  // namespace os
