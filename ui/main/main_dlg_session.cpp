// Open Web, the session request, the session timers and the window's answer
// to the product's decision.
#include <cstdio>
#include <optional>
#include <string>

#include "core/adapter_table.h"
#include "core/session_state.h"
#include "discovery/datagram.h"
#include "platform/iphlp/address_policy.h"
#include "platform/iphlp/iphlpapi.h"
#include "platform/iphlp/route_command.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/privileges.h"
#include "platform/kernel/shell.h"
#include "platform/kernel/version.h"
#include "platform/ui/message_box.h"
#include "resources/resource.h"
#include "ui/main/main_dlg.h"
#include "ui/main/main_texts.h"
#include "ui/widgets/dialogs.h"

using namespace os;

namespace {

constexpr const char* kHostMask = "255.255.255.255";
constexpr UINT kResponseMs = 5000;
constexpr UINT kBlinkMs = 500;
constexpr UINT kAcceptMs = 4000;
// Drives the session poll; nothing starts it (see OnTimer).
constexpr UINT kPollTimerId = 5;

const AdapterRecord& AdapterOf(std::int32_t index) {
  return AdapterTable[index >= 0 && index < MaxAdapters ? index : 0];
}

// The session's device's model, for the session's messages; empty when none.
std::string SessionDeviceName() {
  const std::optional<SessionDeviceRecord> device = SessionDevice.Get();
  return device ? device->ProductModel : "";
}

}  // namespace

void CMainDlg::OpenUrl(const char* scheme, const char* ip) {
  char url[64];
  std::snprintf(url, sizeof url, "%s%s", scheme, ip);
  ShellExecuteA(this, "Open", url, nullptr, nullptr, SW_SHOWNORMAL);
}

void CMainDlg::LaunchRouteCommand(const std::string& parameters) {
  ShellExecuteA(this, "Open", "route.exe", parameters.c_str(), nullptr, SW_HIDE);
}

void CMainDlg::OnOpenWeb() {
  BrowserPending = 1;
  const std::int32_t state = SessionState.load();
  if (state == SessionIdle) {
    RequestSession();
  } else if (state == SessionAcceptedState) {
    if (const auto device = SessionDevice.Get()) OpenUrl(device->UrlScheme, device->Ip);
  }
}

bool CMainDlg::RefuseDeviceAddress(const std::string& ip) {
  const DeviceAddressKind kind = m_Services.JudgeDeviceAddress(ip.c_str());
  if (kind == DeviceAddressKind::Usable) return false;
  AfxMessageBox(kUnusableAddressStart + ip + kUnusableAddressMiddle + DeviceAddressKindText(kind) +
                    kUnusableAddressEnd,
                MB_OK | MB_ICONWARNING);
  return true;
}

int CMainDlg::RequestSession() {
  const DWORD major = GetVersion() & 0xFF;
  if (SessionState.load() != SessionIdle) return 1;
  const int selected = SelectedIndex.load();
  const std::string refusal = m_Services.CheckFirmware(selected);
  if (!refusal.empty()) {
    AfxMessageBox(refusal, MB_OK | MB_ICONWARNING);
    return 0;
  }
  const ProductRecord& product = ProductTable[selected];
  if (m_Services.DoGetBestRoute(selected)) {
    // Reachable as the host stands: no change, no session.
    OpenUrl(product.UrlScheme, product.Ip.str().c_str());
    EndDialog(0);
    return 1;
  }
  // From here on the host's tables would change. Whatever cannot be done
  // safely, or at all, is said now, while nothing has changed yet.
  if (RefuseDeviceAddress(product.Ip.str())) return 0;
  if (!CanChangeNetworkTables()) {
    TellMissingPrivileges();
    return 0;
  }
  {
    CSubnetNoticeDlg notice;
    notice.DoModal();
  }
  // A close request that arrived while the notice was open has ended the window.
  if (IsEnded()) return 0;
  m_OpenWebButton.EnableWindow(FALSE);
  // The saved route and the next hop are this session's own before the
  // receiver can act for it: a later session never touches an earlier
  // device's route or neighbour entry.
  SavedRoute = SavedRouteRecord{};
  const AdapterRecord& adapter = AdapterOf(product.AdapterIndex);
  m_Services.ShowIpForwardTable(&m_RouteList, 1);
  NextHop.Set(m_Services.DoGetNextHop(adapter.AdapterIp, adapter.AdapterMask).c_str());
  SessionDevice.Pin(product);
  SessionState.store(SessionRequested);
  const SessionDeviceRecord device = *SessionDevice.Get();
  if (SavedRoute.Destination[0] != '\0') m_Services.DoDeleteIpForwardEntry(SavedRoute.Destination);

  const std::string ip = device.Ip;
  const std::string nextHop = NextHop.str();
  bool routeCommands = major >= 6;
  if (!routeCommands) {
    m_Services.IpRoute(ip.c_str(), kHostMask, nextHop.c_str(), adapter.AdapterIp, 1);
    routeCommands = m_Services.DoSetIpNetEntry(nextHop.c_str(), device.Mac, adapter.IfIndex) == 0;
  }
  if (routeCommands) {
    LaunchRouteCommand("delete " + ip);
    LaunchRouteCommand("add " + ip + " mask " + kHostMask + " " + adapter.AdapterIp);
  }
  for (int i = 0; i < 2; ++i) {
    Sleep(10);
    m_Services.SendDatagram(SessionRequest, ip.c_str(), device.Mac, device.AdapterIndex);
    Sleep(10);
  }
  if (ResponseTimerMark != 0) {
    KillTimer(ResponseTimerId);
    ResponseTimerMark = 0;
  }
  ResponseTimerMark = SetTimer(ResponseTimerId, kResponseMs);
  return 1;
}

void CMainDlg::EndSessionOnHost(bool shuttingDown) {
  // Without a pinned device the receiver acts on none of its commands, so
  // nothing it does lands after the restore.
  SessionDevice.Clear();
  // A route command of this session may still be queued; its "add" must not
  // land after the tables are put back.
  WaitForRouteCommands();
  // One exact restore instead of deleting the host route, the neighbour entry
  // of NextHop and putting SavedRoute back piece by piece: that could neither
  // bring back an on-link saved route nor its own protocol and metric, and it
  // deleted a neighbour entry (the router's) that the session never made.
  const DWORD result = m_Services.RestoreHostTables();
  SessionState.store(SessionIdle);
  SavedRoute = SavedRouteRecord{};
  if (result == NO_ERROR) return;
  if (shuttingDown) {
    std::fprintf(stderr, "Tivesta: %s\n", FormatSystemMessage(result).c_str());
  } else {
    AfxMessageBox(FormatSystemMessage(result), MB_OK | MB_ICONWARNING);
  }
}

void CMainDlg::OnTimer(UINT id) {
  if (OnSearchTimer(id)) return;
  if (id == ResponseTimerId) {
    if (ResponseTimerMark != 0) {
      KillTimer(ResponseTimerId);
      ResponseTimerMark = 0;
    }
    // Only a request still unanswered ends here. Once it has begun to end, an
    // answer that arrives meanwhile finds the session idle and changes nothing.
    if (SessionState.load() == SessionRequested) {
      // Idle sessions are not cleaned up at exit, so the host changes of an
      // unanswered request go now, as they do for a denial.
      const std::string text = kNoResponseText + SessionDeviceName();
      EndSessionOnHost();
      AfxMessageBox(text, MB_OK);
      m_OpenWebButton.EnableWindow(TRUE);
    }
  } else if (id == BlinkTimerId) {
    m_Indicator.SetIndicatorState(BlinkCount % 2 == 0 ? CIndicatorButton::Pressed
                                                      : CIndicatorButton::Normal);
    ++BlinkCount;
  } else if (id == kPollTimerId) {
    const std::optional<SessionDeviceRecord> device = SessionDevice.Get();
    if (m_OpenWebButton.IsWindowEnabled() && device) {
      m_Services.SendDatagram(SessionPoll, device->Ip, device->Mac, device->AdapterIndex);
    }
  }
  CDialog::OnTimer(id);
}

void CMainDlg::OnSessionDenied() {
  // A denial for a session that has ended meanwhile (no answer in time) is late.
  if (SessionState.load() != SessionDeniedState) return;
  const std::string text = kDeniedTextStart + SessionDeviceName() + kDeniedTextEnd;
  EndSessionOnHost();
  m_OpenWebButton.EnableWindow(TRUE);
  AfxMessageBox(text, MB_OK);
}

void CMainDlg::OnSessionAccepted() {
  const std::optional<SessionDeviceRecord> device = SessionDevice.Get();
  // So is an acceptance: the host was put back, nothing opens.
  if (SessionState.load() != SessionAcceptedState || !device) return;
  const int selected = SelectedIndex.load();
  const std::string memo = m_Services.GetProductMark(selected) + kSelectionMarker;
  m_ProductList.SetItemText(selected, 4, memo.c_str());
  m_OpenWebButton.EnableWindow(TRUE);
  if (BrowserPending == 1) {
    BrowserPending = 0;
    OpenUrl(device->UrlScheme, device->Ip);
  }
  if (BlinkTimerMark == 0) {
    m_Indicator.ShowWindow(SW_SHOW);
    BlinkTimerMark = SetTimer(BlinkTimerId, kBlinkMs);
  }
  if (AcceptTimerMark == 0) AcceptTimerMark = SetTimer(AcceptTimerId, kAcceptMs);
}

// The notice would stop a poll timer that nothing starts: no effect.
void CMainDlg::OnSessionNotice() {}
