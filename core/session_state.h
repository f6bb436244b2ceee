// The state the main window and the receiver thread share to run one
// configuration session, and the window messages by which the receiver reports.
//
// Words that both threads touch are atomics; texts that one thread writes while
// the other reads are SharedText. Stores keep the order the session relies on:
// the receiver stores SessionState before it sends WM_SESSION_ACCEPTED or
// WM_SESSION_DENIED; the GUI fills SavedRoute and NextHop and pins the
// session's device before it stores SessionState 1, so the receiver never acts
// for a session with an earlier session's next hop or device.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "core/adapter_table.h"
#include "core/product_table.h"
#include "core/shared_text.h"
#include "platform/kernel/event.h"
#include "platform/kernel/instance_lock.h"
#include "platform/types.h"
#include "platform/ui/message_window.h"

// User messages to the main window, numbered from WM_USER + 2000.
constexpr os::UINT WM_DISCOVERY_RESULT = os::WM_USER + 2000;  // 3024
constexpr os::UINT WM_SESSION_DENIED = os::WM_USER + 2001;    // 3025
constexpr os::UINT WM_SESSION_ACCEPTED = os::WM_USER + 2002;  // 3026
constexpr os::UINT WM_SESSION_NOTICE = os::WM_USER + 2005;    // 3029

// The two decided states carry a suffix: the datagram types SessionAccepted
// (60) and SessionDenied (90) have the plain names, and both headers meet in
// the receiver.
enum SessionStateValue : std::int32_t {
  SessionIdle = 0,
  SessionRequested = 1,
  SessionAcceptedState = 2,
  SessionDeniedState = 3,
};

// Timer ids of the main window.
// A discovery run's first-answer window closes at the receiver's first pass
// with more than this many whole seconds (taken modulo a minute) since the
// run's start; the window shows the run as searching until then.
constexpr std::int64_t FirstAnswerSeconds = 10;

constexpr os::UINT ResponseTimerId = 1;
constexpr os::UINT BlinkTimerId = 3;
constexpr os::UINT AcceptTimerId = 4;

struct SavedRouteRecord {
  char Destination[AddressTextSize];
  char Mask[AddressTextSize];
  char Gateway[AddressTextSize];
  char InterfaceIp[AddressTextSize];
};

// The device a session was opened for. A Refresh rebuilds the Product table
// while a session runs, so row SelectedIndex may then hold another device or
// none; the repeat requests, the check of the device's commands, its address
// changes, the closes and the undo all go by this copy instead.
struct SessionDeviceRecord {
  char Ip[AddressTextSize];
  std::uint8_t Mac[6];
  std::int32_t AdapterIndex;
  char ProductModel[32];
  char UrlScheme[16];
};

// The pinned device, read and written whole under a lock: the receiver never
// sees half of one session's device and half of the next one's.
class SharedSessionDevice {
 public:
  // Pinned by Open Web before SessionState leaves idle.
  void Pin(const ProductRecord& product);
  // A copy; nullopt while no session holds a device.
  std::optional<SessionDeviceRecord> Get() const;
  // The device with this MAC now answers at `ip`. A device that is no longer
  // pinned (its session ended meanwhile) changes nothing.
  void MoveTo(const std::uint8_t* mac, const char* ip);
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::optional<SessionDeviceRecord> device_;
};

// Shared between the GUI thread and the receiver thread.
extern std::atomic<std::int32_t> SessionState;
extern SharedSessionDevice SessionDevice;
// Set once the shut-down begins: from then on the receiver acts on no device
// command and repeats no session request, so nothing it does can outlast the
// restore that follows.
extern std::atomic<std::int32_t> SessionCommandsStopped;
extern std::atomic<std::int32_t> SelectedIndex;
extern std::atomic<std::int32_t> FirstProductFlag;
extern SharedText<AddressTextSize> NextHop;
extern std::atomic<std::int32_t> StopFlag;
// Opaque handle of the running receiver thread; 0 while none runs.
extern std::atomic<std::uintptr_t> ReceiverHandle;
// Auto-reset, unsigned at load.
extern os::CEvent FindEvent;

// GUI thread only. The route to the device that its session took out; it
// belongs to that session alone and is cleared when the session ends.
extern SavedRouteRecord SavedRoute;
extern std::int32_t BrowserPending;
extern std::uint32_t ResponseTimerMark;
extern std::uint32_t BlinkTimerMark;
extern std::uint32_t AcceptTimerMark;
extern std::uint8_t BlinkCount;
extern std::int32_t RestartRequested;
extern std::int32_t RestartClicks;
// Wall-clock times of the restart gesture, whole seconds since the epoch; 0 is the zero date.
extern std::int64_t RestartFirstTime;
extern std::int64_t RestartSecondTime;
// The single-instance lock "Tivesta"; nullptr until start-up takes it.
extern os::HANDLE InstanceMutex;

// Back to the start values; for tests that run several sessions in one process.
// FindEvent is reset to unsignalled.
void ResetSessionState();
