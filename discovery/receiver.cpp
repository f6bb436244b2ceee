#include "discovery/receiver.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "core/adapter_table.h"
#include "core/product_table.h"
#include "core/session_state.h"
#include "discovery/adapter_search.h"
#include "discovery/datagram.h"
#include "discovery/discovery_reply.h"
#include "discovery/endpoints.h"
#include "discovery/kx_find.h"
#include "discovery/port_search.h"
#include "discovery/session_commands.h"
#include "platform/kernel/cancellation.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/thread.h"
#include "platform/net/socket.h"
#include "platform/ui/message_window.h"

namespace {

constexpr os::DWORD PassMs = 400;
// At most this many datagrams are read from one socket in one pass; what is
// left waits for the next pass. A hundred devices answering every request
// bring a few hundred a pass, and a flood of 10,000 datagrams a second about
// 4,000: both are read whole. The cap only keeps a faster flood from holding
// the pass, so the re-broadcast and the session request still go out on time.
// Stopping does not wait for it: StopFlag and cancellation are checked
// before every datagram.
constexpr int MaxDatagramsPerSocketPass = 8192;
// How long a wake that brought nothing waits before it looks again.
constexpr std::int64_t kEmptyWakeMs = 5;
// A count alone does not keep the pass on time: on a busy machine a
// sanitized build was measured reading a flood at 2,000 datagrams a second,
// and 8,192 of them held a pass for four seconds, during which no session
// request was repeated and the product's answer could not be asked for
// again before the response timer ran out. So, with the real clock, a pass
// also stops reading at its end, and the drain that closes it reads for at
// most this long; what is left is read in the next pass.
constexpr std::int64_t ClosingDrainMs = 40;
constexpr std::int64_t NoDeadline = -1;

bool Cancelled() {
  return os::CurrentThreadCancelled();
}

bool Stopping() {
  return StopFlag.load() != 0 || Cancelled();
}

// A receiver that ends by itself (StopFlag, or nobody answered) signals
// FindEvent and clears its handle. One that was replaced leaves both to its
// successor: it was cancelled while StopFlag is clear.
os::DWORD EndRun() {
  if (Cancelled() && StopFlag.load() == 0) return 0;
  FindEvent.SetEvent();
  os::ThreadHandle self = os::GetCurrentThreadHandle();
  ReceiverHandle.compare_exchange_strong(self, 0);
  return 0;
}

void NotifyDiscoveryResult(os::WPARAM rows) {
  if (Cancelled()) return;
  if (os::MessageWindow* window = os::AfxGetMainWnd()) {
    window->SendMessage(WM_DISCOVERY_RESULT, rows, 0);
  }
}

os::WPARAM ProductRows() {
  os::ListView* list = ProductsListView;
  if (list == nullptr || Cancelled()) return 0;
  const int rows = list->GetItemCount();
  return rows > 0 ? static_cast<os::WPARAM>(rows) : 0;
}

// Acts on one datagram. False when the receiver has been cancelled meanwhile.
bool Dispatch(std::span<const std::uint8_t> buffer, int adapter) {
  const int code = HandleDiscoveryReply(buffer, adapter);
  if (Cancelled()) return false;
  switch (code) {
    case ReplyIgnored:
    case ReplyKnownProduct:
      break;
    case ReplyNewProduct:
      // Also for a device datagram whose type number is 203 itself.
      NotifyDiscoveryResult(ProductRows());
      break;
    default:
      // A device cannot start a session by itself, and once the shut-down has
      // begun its commands are not acted on.
      if (SessionState.load() != SessionIdle && SessionCommandsStopped.load() == 0) {
        HandleSessionCommand(buffer.data());
      }
      break;
  }
  return !Cancelled();
}

// Reads every adapter's socket until it has nothing more (or the pass's cap,
// or the clock's tick count reaches `deadline`); `taken` counts the datagrams
// read. False when the run must end.
bool Drain(std::span<std::uint8_t> buffer, int& taken, std::int64_t deadline = NoDeadline) {
  for (int i = 0; i < AdapterCount.load() && i < MaxAdapters; ++i) {
    if (Stopping()) return false;
    const os::SOCKET s = AdapterSockets[i];
    if (s == 0) continue;
    for (int fromSocket = 0; fromSocket < MaxDatagramsPerSocketPass; ++fromSocket, ++taken) {
      if (Cancelled()) return false;
      if (deadline != NoDeadline && os::GetTickCount64() >= deadline) return true;
      std::memset(buffer.data(), 0, buffer.size());
      os::SOCKADDR_IN from{};
      int fromLength = sizeof from;
      int n = 0;
      {
        // Closed meanwhile (its port went away): nothing more from it.
        std::lock_guard lock(AdapterSocketsLock());
        if (AdapterSockets[i] != s) break;
        n = os::recvfrom(s, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()),
                         0, &from, &fromLength);
      }
      // An empty datagram is consumed like any other: stopping here would
      // leave whatever queued behind it, a device's answer included, for a
      // later pass, and a few of them a second would starve the device.
      if (n == 0) continue;
      if (n < 0) {
        // Too long for the buffer: that one datagram was consumed and
        // dropped; the rest of the queue is still to be read. Anything else
        // (nothing queued, a socket error) ends this socket's pass.
        if (os::WSAGetLastError() == os::WSAEMSGSIZE) continue;
        break;
      }
      if (!Dispatch(buffer, i)) return false;
    }
  }
  return true;
}

// The rest of the pass: every datagram is handled as soon as it can be read,
// instead of waiting in its socket for the pass to end. The pass keeps its
// length, so the requests go out at the same moments as before. Under a test's
// clock the pass is that clock's Sleep, and the datagrams are read at its end.
// False when the run must end.
bool WaitOutThePass(std::span<std::uint8_t> buffer) {
  if (!os::RealClockInUse()) {
    os::Sleep(PassMs);
    return true;
  }
  const std::int64_t end = os::GetTickCount64() + PassMs;
  for (std::int64_t now = os::GetTickCount64(); now < end; now = os::GetTickCount64()) {
    const os::DWORD left = static_cast<os::DWORD>(end - now);
    const int adapters = std::min(AdapterCount.load(), MaxAdapters);
    if (!os::WaitForDatagrams(AdapterSockets, adapters, left, os::CurrentStopToken())) {
      if (Cancelled()) return false;
      continue;  // the time ran out: the loop ends
    }
    int taken = 0;
    if (!Drain(buffer, taken, end)) return false;
    // Readable, yet nothing for us came of it: something the layer itself
    // drops, most often a socket's own copy of a device's answer that the
    // helper relays a moment later. Look again shortly: at once would spin,
    // and at the end of the pass would hold that answer (the first one of a
    // run included) for up to a whole pass.
    if (taken == 0) {
      const std::int64_t left = end - os::GetTickCount64();
      os::Sleep(static_cast<os::DWORD>(std::clamp<std::int64_t>(left, 0, kEmptyWakeMs)));
    }
  }
  return !Stopping();
}

void RepeatSessionRequest() {
  if (SessionCommandsStopped.load() != 0) return;
  const std::int32_t state = SessionState.load();
  if (state == SessionIdle || state == SessionAcceptedState) return;
  // The session's own device, wherever a Refresh has put its row.
  const std::optional<SessionDeviceRecord> device = SessionDevice.Get();
  if (!device) return;
  SendDatagram(SessionRequest, device->Ip, device->Mac, device->AdapterIndex);
}

}  // namespace

os::DWORD ReceiverThread(void*) {
  const std::int64_t start = os::GetClockSeconds();
  if (Cancelled()) return EndRun();
  ClearProductTable();
  FirstProductFlag.store(0);
  FindEvent.ResetEvent();

  bool firstAnswerWindowOpen = true;
  std::uint8_t buffer[ReceiveBufferSize];
  for (;;) {
    if (Stopping()) return EndRun();

    const std::int64_t elapsed = (os::GetClockSeconds() - start) % 60;
    if (elapsed > FirstAnswerSeconds) {
      firstAnswerWindowOpen = false;
      // Unanswered, unless a port that got its address late is still asked on.
      if (ProductCount.load() == 0 && EndPortSearchUnlessOpen(os::GetClockSeconds())) {
        NotifyDiscoveryResult(0);
        return EndRun();
      }
    }

    if (!WaitOutThePass(buffer)) return EndRun();
    int taken = 0;
    const std::int64_t closingEnd =
        os::RealClockInUse() ? os::GetTickCount64() + ClosingDrainMs : NoDeadline;
    if (!Drain(buffer, taken, closingEnd)) return EndRun();

    const std::int64_t now = os::GetClockSeconds();
    for (int i = 0; i < AdapterCount.load(); ++i) {
      if (!firstAnswerWindowOpen && !LatePortSearchOpen(i, now)) continue;
      if (Cancelled()) return EndRun();
      SendKXFind(i);
    }
    if (Cancelled()) return EndRun();
    RepeatSessionRequest();
  }
}
