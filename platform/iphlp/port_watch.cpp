#include "platform/iphlp/port_watch.h"

#include <memory>
#include <mutex>
#include <utility>

#include "platform/iphlp/backend.h"
#include "platform/iphlp/linux/port_notifications.h"

namespace os {

namespace {

struct Watch {
  // Held while starting and stopping, never while the wake runs.
  std::mutex control;
  PortEventSource* source = nullptr;
  std::unique_ptr<PortEventSource> kernel;

  std::mutex mutex;  // the queue and the wake
  std::vector<PortEvent> events;
  std::function<void()> wake;
};

Watch& TheWatch() {
  static Watch* watch = new Watch;  // never destroyed: a source's thread may outlive statics
  return *watch;
}

void Queue(PortEvent event) {
  Watch& watch = TheWatch();
  std::function<void()> wake;
  {
    std::lock_guard lock(watch.mutex);
    watch.events.push_back(std::move(event));
    wake = watch.wake;
  }
  if (wake) wake();
}

}  // namespace

bool StartPortWatch(std::function<void()> wake) {
  StopPortWatch();
  Watch& watch = TheWatch();
  std::lock_guard control(watch.control);
  {
    std::lock_guard lock(watch.mutex);
    watch.events.clear();
    watch.wake = std::move(wake);
  }
  PortEventSource* source = CurrentIpHelperBackend().PortEvents();
  if (source == nullptr) {
    watch.kernel = NewKernelPortEvents();
    source = watch.kernel.get();
  }
  if (!source->Start(Queue)) {
    watch.kernel.reset();
    std::lock_guard lock(watch.mutex);
    watch.wake = nullptr;
    return false;
  }
  watch.source = source;
  return true;
}

std::vector<PortEvent> TakePortEvents() {
  Watch& watch = TheWatch();
  std::lock_guard lock(watch.mutex);
  return std::exchange(watch.events, {});
}

void StopPortWatch() {
  Watch& watch = TheWatch();
  std::lock_guard control(watch.control);
  if (watch.source != nullptr) watch.source->Stop();
  watch.source = nullptr;
  watch.kernel.reset();
  std::lock_guard lock(watch.mutex);
  watch.events.clear();
  watch.wake = nullptr;
}

}  // namespace os
