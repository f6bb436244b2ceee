// Carrying a call over to the GUI thread. Only the GUI thread touches widgets;
// a worker hands it the call and waits until it has run. The wait also ends when
// the worker's stop token (os::CurrentStopToken) is triggered: a call that has
// not started by then is dropped. The GUI thread never blocks on a worker, so a
// worker stopped by the GUI thread is always released.
#pragma once

#include <functional>

namespace os {

// True on the thread that runs the windows (or when no window system exists yet).
bool IsGuiThread();

// Runs `call` on the GUI thread and returns true once it has run; on the GUI
// thread it runs at once. Returns false when the worker was cancelled first.
bool RunOnGuiThread(const std::function<void()>& call);

// Queues `call` for the GUI thread's event loop and returns at once.
void PostToGuiThread(std::function<void()> call);

}  // namespace os
