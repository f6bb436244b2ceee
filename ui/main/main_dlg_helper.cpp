// The window's side of its helper while both run: what the helper says
// unasked (a route of the session removed by someone else, put back or not)
// and the helper's own end, which the window learns of the moment it comes.
#include <string>

#include "core/session_state.h"
#include "platform/ui/message_box.h"
#include "ui/main/main_dlg.h"
#include "ui/main/main_texts.h"
#include "ui/widgets/indicator_button.h"

using namespace os;

void CMainDlg::WatchNetworkHelper() {
  // The wake runs on the client's thread: a posted message, nothing more.
  m_Services.SetNetworkHelperEventWake([this] { PostMessage(WM_HELPER_EVENTS, 0, 0); });
  // What came before the wake was set (a helper that died at once).
  PostMessage(WM_HELPER_EVENTS, 0, 0);
}

void CMainDlg::StopWatchingNetworkHelper() {
  m_Services.SetNetworkHelperEventWake(nullptr);
}

void CMainDlg::OnHelperEvents() {
  for (NetworkHelperEvent& event : m_Services.TakeNetworkHelperEvents()) {
    m_HelperEvents.push_back(std::move(event));
  }
  // A box is open further up this thread's stack: it tells these after it.
  if (m_TellingHelperEvents) return;
  m_TellingHelperEvents = true;
  while (!m_HelperEvents.empty() && !IsEnded()) {
    const NetworkHelperEvent event = m_HelperEvents.front();
    m_HelperEvents.erase(m_HelperEvents.begin());
    if (event.kind == NetworkHelperEvent::Kind::Ended) {
      OnHelperEnded(event.detail);
    } else {
      TellRouteEvent(event);
    }
  }
  m_TellingHelperEvents = false;
}

void CMainDlg::TellRouteEvent(const NetworkHelperEvent& event) {
  // A route that went with its port: the port's end (already told by the
  // kernel) ends the session and says so, and this notice then concerns nothing.
  if (event.kind == NetworkHelperEvent::Kind::RouteNotPutBack) OnPortEvents();
  // A notice that raced with the session's end concerns nothing any more.
  if (SessionState.load() == SessionIdle) return;
  if (event.kind == NetworkHelperEvent::Kind::RoutePutBack) {
    AfxMessageBox(kRouteLostStart + event.address + kRoutePutBackEnd, MB_OK | MB_ICONINFORMATION);
  } else {
    AfxMessageBox(kRouteLostStart + event.address + kRouteNotPutBackMiddle + event.detail +
                      kRouteNotPutBackEnd,
                  MB_OK | MB_ICONWARNING);
  }
}

void CMainDlg::OnHelperEnded(const std::string& how) {
  const WebSession::HelperLoss loss = m_Session.OnHelperEnded(how);
  if (loss.sessionEnded) {
    m_Indicator.ShowWindow(SW_HIDE);
    m_OpenWebButton.EnableWindow(TRUE);
  }
  if (!loss.helper.problem.empty()) m_HelperProblem = loss.helper.problem;
  AfxMessageBox(loss.helper.running ? loss.text + kHelperRestarted : loss.text,
                MB_OK | MB_ICONWARNING);
}
