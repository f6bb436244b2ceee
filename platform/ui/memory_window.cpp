/*
 * Records each message under a mutex. For a sent message, it also calls a copy of the handler
 * taken under the same lock, so a concurrent SetHandler cannot change the handler in the middle of
 * the call. Posted messages are only recorded, never handled, and PostMessage always returns TRUE.
 */
#include "platform/ui/memory_window.h"

#include <algorithm>
#include <utility>

namespace os {

LRESULT MemoryWindow::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    messages_.push_back({message, wParam, lParam, false});
    // Copied, so a handler replaced meanwhile still finishes this call.
    handler = handler_;
  }
  // The handler runs without the lock, so it may send or post in turn.
  return handler ? handler(message, wParam, lParam) : 0;
}

BOOL MemoryWindow::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard lock(mutex_);
  messages_.push_back({message, wParam, lParam, true});
  return TRUE;
}

void MemoryWindow::SetHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<RecordedMessage> MemoryWindow::Messages() {
  std::lock_guard lock(mutex_);
  return messages_;
}

int MemoryWindow::Count(UINT message) {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(messages_.begin(), messages_.end(),
                                        [message](const auto& m) { return m.message == message; }));
}

// The previous main window is restored on destruction, so nested scopes unwind in reverse order.
ScopedMainWindow::ScopedMainWindow(MessageWindow* window) : previous_(AfxGetMainWnd()) {
  AfxSetMainWnd(window);
}

ScopedMainWindow::~ScopedMainWindow() {
  AfxSetMainWnd(previous_);
}

}  // namespace os
