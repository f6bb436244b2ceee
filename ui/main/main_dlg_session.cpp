// Open Web, the session timers and the window's answer to the product's
// decision: the window's side of the session (session/web_session.h runs it).
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "core/product_table.h"
#include "core/session_state.h"
#include "discovery/datagram.h"
#include "platform/kernel/shell.h"
#include "platform/ui/message_box.h"
#include "resources/resource.h"
#include "ui/main/main_dlg.h"
#include "ui/main/main_texts.h"
#include "ui/widgets/dialogs.h"

using namespace os;

namespace {

constexpr UINT kBlinkMs = 500;
// Drives the session poll; nothing starts it (see OnTimer).
constexpr UINT kPollTimerId = 5;

}  // namespace

// The window as the session's face: its boxes, its notice, its route list
// and its timers.
class CMainDlg::DialogSessionFace : public SessionFace {
 public:
  explicit DialogSessionFace(CMainDlg& dlg) : dlg_(dlg) {}
  void Tell(const std::string& text, UINT type) override { AfxMessageBox(text, type); }
  void TellMissingPrivileges() override { dlg_.TellMissingPrivileges(); }
  bool BeforeHostChange() override {
    {
      CSubnetNoticeDlg notice;
      notice.DoModal();
    }
    // A close request that arrived while the notice was open has ended the window.
    if (dlg_.IsEnded()) return false;
    dlg_.DisableKeepingFocus(dlg_.m_OpenWebButton);
    return true;
  }
  ListView* RouteList() override { return &dlg_.m_RouteList; }
  UINT SetTimer(UINT id, UINT ms) override { return dlg_.SetTimer(id, ms); }
  void KillTimer(UINT id) override { dlg_.KillTimer(id); }
  void OpenUrl(const char* scheme, const char* ip) override { dlg_.OpenUrl(scheme, ip); }
  void SessionEnding() override { endingDeviceRow_ = dlg_.SessionDeviceRow(); }
  void SessionEnded(bool shuttingDown) override {
    if (shuttingDown) return;
    // Idle again, Open Web acts on the selection, which is made to agree with
    // the highlight whatever ended the session: the device's row keeps both;
    // when a Refresh during the session did not list the device, the first
    // listed product takes them, as the first product of a run does.
    const int row = endingDeviceRow_ >= 0 ? endingDeviceRow_ : 0;
    if (row < ProductCount.load(std::memory_order_acquire)) dlg_.SelectProductRow(row);
  }

 private:
  CMainDlg& dlg_;
  // The row that listed the session's device when its end began.
  int endingDeviceRow_ = -1;
};

std::unique_ptr<SessionFace> CMainDlg::MakeSessionFace(CMainDlg& dlg) {
  return std::make_unique<DialogSessionFace>(dlg);
}

void CMainDlg::OpenUrl(const char* scheme, const char* ip) {
  char url[64];
  std::snprintf(url, sizeof url, "%s%s", scheme, ip);
  ShellExecuteA(this, "Open", url, nullptr, nullptr, SW_SHOWNORMAL);
}

void CMainDlg::OnOpenWeb() {
  // Reachable as the host stands: the browser has opened, the utility closes.
  if (m_Session.OpenWeb() == SessionRequestResult::Direct) EndDialog(0);
}

void CMainDlg::OnTimer(UINT id) {
  if (OnSearchTimer(id)) return;
  if (OnPortTimer(id)) return;
  if (id == ResponseTimerId) {
    if (const std::optional<std::string> text = m_Session.OnResponseTimer()) {
      AfxMessageBox(*text, MB_OK);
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
  const std::optional<std::string> text = m_Session.OnDenied();
  if (!text) return;
  m_OpenWebButton.EnableWindow(TRUE);
  AfxMessageBox(*text, MB_OK);
}

void CMainDlg::OnSessionAccepted() {
  const std::optional<SessionDeviceRecord> device = m_Session.AcceptedDevice();
  if (!device) return;
  // The marker goes to the row that lists the session's device, which a
  // Refresh may have moved; not listed (yet), no row is marked.
  const int row = SessionDeviceRow();
  if (row >= 0) SelectProductRow(row);
  m_OpenWebButton.EnableWindow(TRUE);
  m_Session.OpenPendingBrowser(*device);
  if (BlinkTimerMark == 0) {
    m_Indicator.ShowWindow(SW_SHOW);
    BlinkTimerMark = SetTimer(BlinkTimerId, kBlinkMs);
  }
  m_Session.StartAcceptTimer();
}

// The notice would stop a poll timer that nothing starts: no effect.
void CMainDlg::OnSessionNotice() {}
