// The main window as the layers below the windows reach it: by window messages.
// SendMessage returns only after the window's handler ran (or, from a worker
// thread, when the worker is cancelled first: then the message is dropped and
// SendMessage returns 0). PostMessage queues the message and returns at once.
#pragma once

#include "platform/types.h"

namespace os {

constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

class MessageWindow {
 public:
  virtual ~MessageWindow() = default;
  virtual LRESULT SendMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
  virtual BOOL PostMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

// The application's main window, or nullptr before it exists.
MessageWindow* AfxGetMainWnd();
void AfxSetMainWnd(MessageWindow* window);

}  // namespace os
