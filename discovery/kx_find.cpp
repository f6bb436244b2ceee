#include "discovery/kx_find.h"

#include <algorithm>

#include "core/adapter_table.h"
#include "core/session_state.h"
#include "discovery/datagram.h"
#include "discovery/endpoints.h"
#include "discovery/port_search.h"
#include "discovery/receiver.h"
#include "hostnet/network_params.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/thread.h"
#include "platform/net/inet.h"
#include "platform/ui/message_box.h"

os::ListView* ProductsListView = nullptr;
os::ListView* RouteListView = nullptr;

namespace {

bool socketsOpened = false;

constexpr std::size_t ReceiverStackSize = 20000;
constexpr os::DWORD RefreshPauseMs = 500;
// How long EndKXFind waits for a cancelled receiver to report its end. A
// receiver notices cancellation at once, even while it waits for this thread
// to handle one of its messages; the 15 seconds once allowed for it would only
// ever be spent by a receiver stuck in a call that cannot be cancelled, and
// the exit would hang for nothing.
constexpr os::DWORD StoppedReceiverWaitMs = 2000;

}  // namespace

void AttachLists(os::ListView* products, os::ListView* routes, os::ListView* adapters) {
  ProductsListView = products;
  RouteListView = routes;
  AdapterListView = adapters;
  FindEvent.SetEvent();
}

int BeginKXFind() {
  if (!socketsOpened) {
    const int rows = AdapterListView != nullptr ? AdapterListView->GetItemCount() : 0;
    AdapterCount.store(std::clamp(rows, 0, MaxAdapters));
    OpenAdapterSockets();
    socketsOpened = true;
  }

  os::ThreadHandle old = ReceiverHandle.load();
  if (old != 0) {
    // Cancelled and waited for: once it returns here the old receiver no longer
    // touches the table, the sockets or the lists.
    os::TerminateThread(old, 0);
    ReceiverHandle.compare_exchange_strong(old, 0);
    os::Sleep(RefreshPauseMs);
  }

  // Before the receiver runs: a port searched from here on belongs to this run.
  BeginPortSearch();
  // Suspended until its handle is published: a receiver that ends at once
  // (StopFlag already set, nobody to ask) clears only its own handle.
  const os::ThreadHandle receiver = os::CreateThread(nullptr, ReceiverStackSize, ReceiverThread,
                                                     nullptr, os::CREATE_SUSPENDED, nullptr);
  ReceiverHandle.store(receiver);
  if (receiver == 0) {
    EndPortSearch();
    os::AfxMessageBox("Cannot create thread in BeginKXFind", os::MB_OK | os::MB_ICONWARNING);
    return 0;
  }
  os::ResumeThread(receiver);

  const int count = AdapterCount.load();
  for (int i = 0; i < count; ++i) SendKXFind(i);
  return 1;
}

int AddKXFindAdapter(int index) {
  if (!socketsOpened) return 1;
  // Only the next record: those already counted keep their sockets.
  if (index != AdapterCount.load() || index >= MaxAdapters) return 0;
  const char* ip = AdapterTable[index].AdapterIp;
  if (os::inet_addr(ip) != os::INADDR_ANY) AdapterSockets[index] = CreateUdpSocket(ip, DevicePort);
  // Counted once its socket is in place: the receiver reads the sockets below
  // the count.
  AdapterCount.store(index + 1);
  return 1;
}

int SearchKXFindAdapter(int index) {
  if (index < 0 || index >= AdapterCount.load() || ReceiverHandle.load() == 0) return 0;
  if (!OpenLatePortSearch(index, os::GetClockSeconds())) return 0;
  SendKXFind(index);
  return 1;
}

void EndKXFind() {
  StopFlag.store(1);
  EndPortSearch();
  os::ThreadHandle receiver = ReceiverHandle.load();
  if (receiver == 0) return;

  // While this thread is here it handles no messages; a receiver waiting for one
  // to be handled is released by its cancellation and, seeing StopFlag, reports
  // its end through FindEvent.
  os::RequestThreadStop(receiver);
  os::WaitForSingleObject(FindEvent, StoppedReceiverWaitMs);
  // Its sockets close next: make sure it has returned.
  os::TerminateThread(receiver, 0);
  ReceiverHandle.compare_exchange_strong(receiver, 0);

  CloseAdapterSockets();
  ReleaseNetworkParamsBuffer();
}

void ResetDiscoveryForTesting() {
  ProductsListView = nullptr;
  RouteListView = nullptr;
  AdapterListView = nullptr;
  socketsOpened = false;
  for (auto& entry : AdapterSockets) entry = 0;
}
