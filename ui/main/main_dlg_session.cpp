// Open Web, the session request, the session timers and the window's answer
// to the product's decision.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "core/adapter_table.h"
#include "core/session_state.h"
#include "discovery/datagram.h"
#include "platform/iphlp/route_command.h"
#include "platform/kernel/clock.h"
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

const AdapterRecord& AdapterOf(const ProductRecord& product) {
  const int index = product.AdapterIndex;
  return AdapterTable[index >= 0 && index < MaxAdapters ? index : 0];
}

}  // namespace

const ProductRecord& CMainDlg::SessionProduct() {
  const int selected = SelectedIndex.load();
  if (selected >= 0 && selected < ProductCount.load(std::memory_order_acquire)) {
    const ProductRecord& listed = ProductTable[selected];
    // After a Refresh the row may hold another device than the session's.
    if (SessionState.load() == SessionIdle ||
        std::equal(std::begin(listed.Mac), std::end(listed.Mac), m_SessionProduct.Mac)) {
      return listed;
    }
  }
  return m_SessionProduct;
}

void CMainDlg::OpenProductUrl() {
  const ProductRecord& product = SessionProduct();
  char url[64];
  std::snprintf(url, sizeof url, "%s%s", product.UrlScheme, product.Ip.Get().data());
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
    OpenProductUrl();
  }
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
  if (m_Services.DoGetBestRoute(selected)) {
    // Reachable as the host stands: no change, no session.
    OpenProductUrl();
    EndDialog(0);
    return 1;
  }
  {
    CSubnetNoticeDlg notice;
    notice.DoModal();
  }
  m_OpenWebButton.EnableWindow(FALSE);
  SessionState.store(SessionRequested);
  const ProductRecord& product = ProductTable[selected];
  m_SessionProduct = product;
  const AdapterRecord& adapter = AdapterOf(product);
  m_Services.ShowIpForwardTable(&m_RouteList, 1);
  NextHop.Set(m_Services.DoGetNextHop(adapter.AdapterIp, adapter.AdapterMask).c_str());
  if (SavedRoute.Destination[0] != '\0') m_Services.DoDeleteIpForwardEntry(SavedRoute.Destination);

  const std::string ip = product.Ip.str();
  const std::string nextHop = NextHop.str();
  bool routeCommands = major >= 6;
  if (!routeCommands) {
    m_Services.IpRoute(ip.c_str(), kHostMask, nextHop.c_str(), adapter.AdapterIp, 1);
    routeCommands = m_Services.DoSetIpNetEntry(nextHop.c_str(), product.Mac, adapter.IfIndex) == 0;
  }
  if (routeCommands) {
    LaunchRouteCommand("delete " + ip);
    LaunchRouteCommand("add " + ip + " mask " + kHostMask + " " + adapter.AdapterIp);
  }
  for (int i = 0; i < 2; ++i) {
    Sleep(10);
    m_Services.SendDatagram(SessionRequest, ip.c_str(), product.Mac, product.AdapterIndex);
    Sleep(10);
  }
  if (ResponseTimerMark != 0) {
    KillTimer(ResponseTimerId);
    ResponseTimerMark = 0;
  }
  ResponseTimerMark = SetTimer(ResponseTimerId, kResponseMs);
  return 1;
}

void CMainDlg::UndoHostChanges() {
  // A route command of this session may still be queued; its "add" must not
  // land after the route is taken out.
  WaitForRouteCommands();
  const ProductRecord& product = SessionProduct();
  const std::string ip = product.Ip.str();
  m_Services.DoDeleteIpNetEntry(NextHop.str().c_str(), AdapterOf(product).IfIndex);
  m_Services.DoDeleteIpForwardEntry(ip.c_str());
  if (SavedRoute.Destination[0] != '\0') {
    m_Services.IpRoute(SavedRoute.Destination, SavedRoute.Mask, SavedRoute.Gateway,
                       SavedRoute.InterfaceIp, 1);
  }
}

void CMainDlg::OnTimer(UINT id) {
  if (id == ResponseTimerId) {
    if (ResponseTimerMark != 0) {
      KillTimer(ResponseTimerId);
      ResponseTimerMark = 0;
    }
    // Only a request still unanswered ends here; an answer that arrives at
    // this moment wins.
    std::int32_t requested = SessionRequested;
    if (SessionState.compare_exchange_strong(requested, SessionIdle)) {
      // Idle sessions are not cleaned up at exit, so the host changes of an
      // unanswered request go now, as they do for a denial.
      UndoHostChanges();
      const std::string text = kNoResponseText + m_Services.GetProductName(SelectedIndex.load());
      AfxMessageBox(text, MB_OK);
      m_OpenWebButton.EnableWindow(TRUE);
    }
  } else if (id == BlinkTimerId) {
    m_Indicator.SetIndicatorState(BlinkCount % 2 == 0 ? CIndicatorButton::Pressed
                                                      : CIndicatorButton::Normal);
    ++BlinkCount;
  } else if (id == kPollTimerId) {
    if (m_OpenWebButton.IsWindowEnabled()) {
      const ProductRecord& product = SessionProduct();
      m_Services.SendDatagram(SessionPoll, product.Ip.Get().data(), product.Mac,
                              product.AdapterIndex);
    }
  }
  CDialog::OnTimer(id);
}

void CMainDlg::OnSessionDenied() {
  const std::string text =
      kDeniedTextStart + m_Services.GetProductName(SelectedIndex.load()) + kDeniedTextEnd;
  UndoHostChanges();
  SessionState.store(SessionIdle);
  m_OpenWebButton.EnableWindow(TRUE);
  AfxMessageBox(text, MB_OK);
}

void CMainDlg::OnSessionAccepted() {
  const int selected = SelectedIndex.load();
  const std::string memo = m_Services.GetProductMark(selected) + kSelectionMarker;
  m_ProductList.SetItemText(selected, 4, memo.c_str());
  m_OpenWebButton.EnableWindow(TRUE);
  if (BrowserPending == 1) {
    BrowserPending = 0;
    OpenProductUrl();
  }
  if (BlinkTimerMark == 0) {
    m_Indicator.ShowWindow(SW_SHOW);
    BlinkTimerMark = SetTimer(BlinkTimerId, kBlinkMs);
  }
  if (AcceptTimerMark == 0) AcceptTimerMark = SetTimer(AcceptTimerId, kAcceptMs);
}

// The notice would stop a poll timer that nothing starts: no effect.
void CMainDlg::OnSessionNotice() {}
