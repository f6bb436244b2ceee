/*
 * Keeps one process-wide watch. StartPortWatch stops any earlier watch, gives the queue the new
 * wake, then starts the backend's event source or, when the backend has none, a kernel source it
 * owns. Sources push events through Queue, and TakePortEvents drains them. StopPortWatch stops the
 * source before it drops the owned kernel source and resets the queue.
 */
#include "platform/iphlp/port_watch.h"

#include <memory>
#include <mutex>
#include <utility>

#include "platform/iphlp/backend.h"
#include "platform/iphlp/linux/port_notifications.h"
#include "platform/kernel/waking_queue.h"

namespace os {

namespace {

struct Watch {
  // Held while starting and stopping, never while the wake runs.
  std::mutex control;
  // The running source, either the backend's or kernel.get(); null while nothing is watched.
  PortEventSource* source = nullptr;
  std::unique_ptr<PortEventSource> kernel;

  WakingQueue<PortEvent> events;
};

Watch& TheWatch() {
  static Watch* watch = new Watch;  // never destroyed: a source's thread may outlive statics
  return *watch;
}

void Queue(PortEvent event) {
  TheWatch().events.Push(std::move(event));
}

}  // namespace

bool StartPortWatch(std::function<void()> wake) {
  // Called before taking the lock because StopPortWatch locks the same non-recursive mutex itself;
  // calling it under the lock would deadlock.
  StopPortWatch();
  Watch& watch = TheWatch();
  std::lock_guard control(watch.control);
  watch.events.Reset(std::move(wake));
  PortEventSource* source = CurrentIpHelperBackend().PortEvents();
  if (source == nullptr) {
    watch.kernel = NewKernelPortEvents();
    source = watch.kernel.get();
  }
  if (!source->Start(Queue)) {
    watch.kernel.reset();
    watch.events.SetWake(nullptr);
    return false;
  }
  watch.source = source;
  return true;
}

std::vector<PortEvent> TakePortEvents() {
  return TheWatch().events.Take();
}

void StopPortWatch() {
  Watch& watch = TheWatch();
  std::lock_guard control(watch.control);
  if (watch.source != nullptr) watch.source->Stop();
  watch.source = nullptr;
  watch.kernel.reset();
  watch.events.Reset();
}

}  // namespace os
