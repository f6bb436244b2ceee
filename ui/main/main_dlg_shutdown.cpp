// The shut-down: the session's end with the device, the host restored,
// discovery stopped, and the restart gesture on the route list.
#include "core/session_state.h"
#include "platform/iphlp/route_command.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/instance_lock.h"
#include "platform/kernel/shell.h"
#include "platform/net/datagram_relay.h"
#include "platform/net/winsock.h"
#include "ui/main/main_dlg.h"

using namespace os;

namespace {

constexpr DWORD kRestartDelayMs = 5000;
constexpr std::int64_t kRestartGestureSeconds = 5;

}  // namespace

void CMainDlg::OnDestroy() {
  CDialog::OnDestroy();
  // A claim in progress is abandoned: its port is neither listed nor
  // searched any more.
  const bool helperFree = StopClaims();
  // The ports are no longer followed, and a claim for one ends first too.
  StopFollowingPorts();
  // From here a failed route command is written to the error output: a box
  // would outlive the window.
  SetRouteCommandFailureHandler(nullptr);
  if (!helperFree) {
    // The helper answers nothing until its claim is over (seconds), and the
    // window does not wait for it: the sockets stop being relayed without a
    // word to it, and it is left as a window that dies leaves it. Once this
    // process has ended, the helper finds the window's end of its socket
    // closed, undoes its whole ledger (the claimed address with it) and ends.
    RemoveDatagramRelay();
  }
  // The timers, the device's word, discovery and the undo: the session's.
  m_Session.ShutDown();
  StopWatchingNetworkHelper();
  if (m_HelperStarted && helperFree) {
    // The helper puts back whatever its ledger still holds and exits.
    m_Services.StopNetworkHelper();
    m_HelperStarted = false;
  }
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
