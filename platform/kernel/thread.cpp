/*
 * Runs each CreateThread routine on a detached std::thread. Its shared ThreadState is reachable
 * through a registry keyed by handles that are never reused, and carries the stop source, the
 * suspend flag and the done flag. Run waits for a resume or a cancellation, calls the routine
 * under a scoped stop token, then drops its registry entry before it sets done and wakes waiters.
 * The other calls look the state up through Find, so a handle whose thread has ended acts as
 * finished: ResumeThread returns -1 and WaitForThread returns WAIT_OBJECT_0 at once.
 */
#include "platform/kernel/thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

#include "platform/kernel/cancellation.h"
#include "platform/kernel/event.h"

namespace os {

namespace {

// Shared through shared_ptr, so a waiter that took a copy still sees done after the registry entry
// is erased.
struct ThreadState {
  std::stop_source stop;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  // Guarded by `mutex`. A thread created suspended waits for it, or for its cancellation.
  bool resumed = true;
  // condition_variable_any, because only it offers a wait that also ends on a stop_token.
  std::condition_variable_any resumeSignal;
};

std::mutex registryMutex;
std::map<ThreadHandle, std::shared_ptr<ThreadState>> registry;
std::atomic<ThreadHandle> nextHandle{1};
std::atomic<bool> failCreation{false};
thread_local ThreadHandle currentHandle = 0;

std::shared_ptr<ThreadState> Find(ThreadHandle handle) {
  std::lock_guard lock(registryMutex);
  const auto it = registry.find(handle);
  return it == registry.end() ? nullptr : it->second;
}

void Run(ThreadHandle handle, std::shared_ptr<ThreadState> state, LPTHREAD_START_ROUTINE start,
         void* parameter) {
  currentHandle = handle;
  {
    ScopedStopToken token(state->stop.get_token());
    bool resumed = false;
    {
      std::unique_lock lock(state->mutex);
      // A thread cancelled while still suspended never runs its routine; once
      // resumed it always does, and the routine sees its own cancellation.
      resumed = state->resumeSignal.wait(lock, state->stop.get_token(),
                                         [&state] { return state->resumed; });
    }
    if (resumed) start(parameter);
  }
  {
    std::lock_guard lock(registryMutex);
    // Erased before done is set, so by the time a waiter sees done, Find no longer returns this
    // state.
    registry.erase(handle);
  }
  {
    std::lock_guard lock(state->mutex);
    state->done = true;
  }
  state->ended.notify_all();
}

}  // namespace

ThreadHandle CreateThread(void*, std::size_t, LPTHREAD_START_ROUTINE start, void* parameter,
                          DWORD flags, DWORD* threadId) {
  if (failCreation.load() || start == nullptr) return 0;
  // The counter starts at 1, so 0 is never handed out as a thread.
  const ThreadHandle handle = nextHandle.fetch_add(1);
  auto state = std::make_shared<ThreadState>();
  state->resumed = (flags & CREATE_SUSPENDED) == 0;
  {
    std::lock_guard lock(registryMutex);
    // Registered before the thread starts, so a ResumeThread or TerminateThread right after the
    // return finds it.
    registry.emplace(handle, state);
  }
  try {
    // Detached: nobody joins a std::thread; TerminateThread and WaitForThread
    // wait for `done`, which is the last thing the thread does.
    std::thread(Run, handle, state, start, parameter).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(registryMutex);
    registry.erase(handle);
    return 0;
  }
  if (threadId != nullptr) *threadId = static_cast<DWORD>(handle);
  return handle;
}

DWORD ResumeThread(ThreadHandle thread) {
  const auto state = Find(thread);
  if (!state) return static_cast<DWORD>(-1);
  DWORD previous = 0;
  {
    std::lock_guard lock(state->mutex);
    // A suspended thread reports 1; a second ResumeThread on the same thread then reports 0.
    previous = state->resumed ? 0 : 1;
    state->resumed = true;
  }
  state->resumeSignal.notify_all();
  return previous;
}

void RequestThreadStop(ThreadHandle thread) {
  if (const auto state = Find(thread)) state->stop.request_stop();
}

DWORD WaitForThread(ThreadHandle thread, DWORD ms) {
  const auto state = Find(thread);
  if (!state) return WAIT_OBJECT_0;
  std::unique_lock lock(state->mutex);
  const auto done = [&state] { return state->done; };
  if (ms == INFINITE) {
    state->ended.wait(lock, done);
    return WAIT_OBJECT_0;
  }
  return state->ended.wait_for(lock, std::chrono::milliseconds(ms), done) ? WAIT_OBJECT_0
                                                                          : WAIT_TIMEOUT;
}

BOOL TerminateThread(ThreadHandle thread, DWORD, DWORD waitMs) {
  // From its own thread, the wait could never see done, because done is set only after the routine
  // returns.
  if (thread == currentHandle) return FALSE;
  RequestThreadStop(thread);
  return WaitForThread(thread, waitMs) == WAIT_OBJECT_0 ? TRUE : FALSE;
}

ThreadHandle GetCurrentThreadHandle() {
  return currentHandle;
}

void SetCreateThreadFailureForTesting(bool fail) {
  failCreation.store(fail);
}

}  // namespace os
