#include "platform/ui/gui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/kernel/cancellation.h"

namespace os {

namespace {

enum class CallState { Pending, Running, Done, Dropped };

struct PendingCall {
  std::mutex mutex;
  std::condition_variable_any changed;
  CallState state = CallState::Pending;
  std::function<void()> call;
};

}  // namespace

bool IsGuiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

bool RunOnGuiThread(const std::function<void()>& call) {
  if (IsGuiThread()) {
    call();
    return true;
  }
  auto pending = std::make_shared<PendingCall>();
  pending->call = call;
  // A queued call plus a wait, never a blocking-queued invoke: Qt hangs for
  // good when the GUI thread waits on a worker that is inside one.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [pending] {
        {
          std::lock_guard lock(pending->mutex);
          if (pending->state != CallState::Pending) return;
          pending->state = CallState::Running;
        }
        pending->call();
        {
          std::lock_guard lock(pending->mutex);
          pending->state = CallState::Done;
        }
        pending->changed.notify_all();
      },
      Qt::QueuedConnection);

  std::unique_lock lock(pending->mutex);
  const std::stop_token token = CurrentStopToken();
  pending->changed.wait(lock, token, [&] { return pending->state == CallState::Done; });
  if (pending->state == CallState::Done) return true;
  if (pending->state == CallState::Pending) {
    pending->state = CallState::Dropped;
    return false;
  }
  // Cancelled while the call runs: it may use the caller's data, so the caller
  // stays until it is over. GUI calls end on their own (a list update, or a
  // handler whose message box the user closes).
  pending->changed.wait(lock, [&] { return pending->state == CallState::Done; });
  return true;
}

void PostToGuiThread(std::function<void()> call) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    call();
    return;
  }
  QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

}  // namespace os
