// The shut-down: the session's end with the device, the host restored,
// discovery stopped, and the restart gesture on the route list.
#include <string>

#include "core/adapter_table.h"
#include "core/session_state.h"
#include "discovery/datagram.h"
#include "platform/iphlp/route_command.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/instance_lock.h"
#include "platform/kernel/shell.h"
#include "platform/net/winsock.h"
#include "ui/main/main_dlg.h"

using namespace os;

namespace {

constexpr int kSessionCloseCount = 10;
constexpr DWORD kSessionCloseGapMs = 3;
constexpr DWORD kRestartDelayMs = 5000;
constexpr std::int64_t kRestartGestureSeconds = 5;

}  // namespace

void CMainDlg::EndSession() {
  const ProductRecord& product = SessionProduct();
  const std::string ip = product.Ip.str();
  for (int i = 0; i < kSessionCloseCount; ++i) {
    m_Services.SendDatagram(SessionClose, ip.c_str(), product.Mac, product.AdapterIndex);
    Sleep(kSessionCloseGapMs);
  }
  // The session's own route command may still be queued.
  WaitForRouteCommands();
  const int adapter =
      product.AdapterIndex >= 0 && product.AdapterIndex < MaxAdapters ? product.AdapterIndex : 0;
  m_Services.DoDeleteIpNetEntry(NextHop.str().c_str(), AdapterTable[adapter].IfIndex);
  if (m_Services.DoDeleteIpForwardEntry(ip.c_str()) == 0) {
    ShellExecuteA(this, "Open", "route.exe", ("delete " + ip).c_str(), nullptr, SW_HIDE);
    // Carried out before the saved route comes back, which it would remove too.
    WaitForRouteCommands();
  }
  if (SavedRoute.Destination[0] != '\0') {
    m_Services.IpRoute(SavedRoute.Destination, SavedRoute.Mask, SavedRoute.Gateway,
                       SavedRoute.InterfaceIp, 1);
  }
}

void CMainDlg::OnDestroy() {
  CDialog::OnDestroy();
  if (ResponseTimerMark != 0) KillTimer(ResponseTimerId);
  ResponseTimerMark = 0;
  if (AcceptTimerMark != 0) KillTimer(AcceptTimerId);
  AcceptTimerMark = 0;
  if (BlinkTimerMark != 0) KillTimer(BlinkTimerId);
  BlinkTimerMark = 0;
  // Every session that changed the host ends here, also one whose product has
  // not answered a Refresh yet (SessionProduct keeps its address).
  if (SessionState.load() != SessionIdle) EndSession();
  m_Services.EndKXFind();
  WSACleanup();
  CloseHandle(InstanceMutex);
  InstanceMutex = nullptr;
  if (RestartRequested != 0) {
    Sleep(kRestartDelayMs);
    STARTUPINFOA startup{};
    startup.cb = 68;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    CreateProcessA("Tivesta.exe", &startup);
  }
}

LRESULT CMainDlg::OnRouteDoubleClick() {
  if (RestartClicks == 0) {
    RestartFirstTime = GetClockSeconds();
    RestartClicks = 1;
    return -1;
  }
  RestartSecondTime = GetClockSeconds();
  if (RestartSecondTime - RestartFirstTime > kRestartGestureSeconds) {
    RestartClicks = 0;
    return -1;
  }
  RestartRequested = 1;
  PostMessage(WM_CLOSE, 0, 0);
  return 0;
}
