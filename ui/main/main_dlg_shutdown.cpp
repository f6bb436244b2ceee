// The shut-down: the session's end with the device, the host restored,
// discovery stopped, and the restart gesture on the route list.
#include <optional>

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

void CMainDlg::SendSessionCloses() {
  const std::optional<SessionDeviceRecord> device = SessionDevice.Get();
  if (!device) return;
  for (int i = 0; i < kSessionCloseCount; ++i) {
    m_Services.SendDatagram(SessionClose, device->Ip, device->Mac, device->AdapterIndex);
    Sleep(kSessionCloseGapMs);
  }
}

void CMainDlg::StopSessionTimers() {
  if (ResponseTimerMark != 0) KillTimer(ResponseTimerId);
  ResponseTimerMark = 0;
  if (AcceptTimerMark != 0) KillTimer(AcceptTimerId);
  AcceptTimerMark = 0;
  if (BlinkTimerMark != 0) KillTimer(BlinkTimerId);
  BlinkTimerMark = 0;
}

void CMainDlg::OnDestroy() {
  CDialog::OnDestroy();
  // From here a failed route command is written to the error output: a box
  // would outlive the window.
  SetRouteCommandFailureHandler(nullptr);
  StopSessionTimers();
  // The device's commands first stop being acted on: a refresh or an address
  // change that arrived while the host is being put back would make entries
  // that outlive the process.
  SessionCommandsStopped.store(1);
  // Every session that changed the host ends here, also one whose product has
  // not answered a Refresh yet: the device is pinned, not taken from a row.
  const bool inSession = SessionState.load() != SessionIdle;
  if (inSession) SendSessionCloses();
  // The receiver has ended once this returns; nothing of it runs during the undo.
  m_Services.EndKXFind();
  if (inSession) EndSessionOnHost(true);
  // The helper puts back whatever its ledger still holds and exits.
  StopWatchingNetworkHelper();
  if (m_HelperStarted) {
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
