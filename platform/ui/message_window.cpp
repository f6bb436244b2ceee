/*
 * Keeps the main window pointer process-wide; release/acquire ordering lets a window set on one
 * thread be read by another.
 */
#include "platform/ui/message_window.h"

#include <atomic>

namespace os {

namespace {
std::atomic<MessageWindow*> mainWindow{nullptr};
}  // namespace

MessageWindow* AfxGetMainWnd() {
  return mainWindow.load(std::memory_order_acquire);
}

void AfxSetMainWnd(MessageWindow* window) {
  mainWindow.store(window, std::memory_order_release);
}

}  // namespace os
