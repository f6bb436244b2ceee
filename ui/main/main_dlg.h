// The utility's main window: the adapter, route and product lists, the Open
// Web, Refresh and Exit buttons, the session lamp and the Help menu.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/thread.h"
#include "platform/ui/dialog.h"
#include "platform/ui/list_ctrl.h"
#include "session/port_follower.h"
#include "session/session_services.h"
#include "session/web_session.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/indicator_button.h"

class CMainDlg : public os::CDialog {
 public:
  explicit CMainDlg(MainServices& services);
  ~CMainDlg() override;

  // Members, in the order the window binds them.
  CIndicatorButton m_Indicator;
  CIconButton m_RefreshButton;
  CIconButton m_ExitButton;
  CIconButton m_OpenWebButton;
  os::CButton m_AdapterGroup;
  os::CButton m_RouteGroup;
  os::CButton m_ProductGroup;
  os::CListCtrl m_AdapterList;
  os::CListCtrl m_RouteList;
  os::CListCtrl m_ProductList;

  // Whether the socket library started (the lists were handed to discovery).
  bool SocketsStarted() const { return m_SocketsStarted; }

  // The start-up warning, then the window: anything but Yes ends the utility
  // (1) before the window is built.
  int DoModal() override;

 protected:
  os::BOOL OnInitDialog() override;
  void DoDataExchange(os::CDataExchange* dx) override;
  os::BOOL OnCommand(os::UINT id) override;
  os::BOOL OnNotify(int id, os::UINT code, int item, os::LRESULT* result) override;
  void OnSysCommand(os::UINT id, os::LPARAM lParam) override;
  void OnTimer(os::UINT id) override;
  void OnCancel() override;
  void OnClose() override;
  void OnDestroy() override;
  os::LRESULT OnUserMessage(os::UINT message, os::WPARAM wParam, os::LPARAM lParam) override;

 private:
  void SetUpLists();
  // The lists' copy menus and copy key.
  void SetUpCopying();
  // The line that tells how a discovery run goes: started (Refresh too),
  // brought up to date, and its timer's ticks (false for another timer).
  void ShowSearchStarted();
  void ShowSearchProgress();
  bool OnSearchTimer(os::UINT id);
  bool HasUsableAdapter();
  // Step 17: discovery, then (from the event loop, after the window is up)
  // the route list, which grows with the host's route table.
  void StartDiscovery();

  // Link-local addresses for connected ports without IPv4, offered once the
  // window is up and claimed on a worker: each port's row appears when its
  // claim ends, and discovery then runs on it too.
  void OfferLinkLocalAddresses();
  void OnClaimEnded(const os::UnaddressedPort& port, os::DWORD result, const std::string& address);
  // When every claim has ended (or the offer was declined): a start-up that
  // waited for them tells now what it could not do.
  void OnClaimsEnded();
  // Stops the claim thread; false when it is left inside a claim, which
  // holds the helper until the claim ends.
  bool StopClaims();
  static os::DWORD ClaimThread(void* dialog);
  void ShowAbout();
  void ShowNetworkInformation();
  void TellMissingPrivileges();
  void SetProductCaption();

  // Receiver notifications and list clicks.
  void OnDiscoveryResult(os::WPARAM rows);
  void OnSessionDenied();
  void OnSessionAccepted();
  void OnSessionNotice();
  os::LRESULT OnProductClick(int row);
  // Makes `row` the selected product: SelectedIndex, the "##" marker, the
  // highlight and the caption.
  void SelectProductRow(int row);
  // Puts the highlight back where the selection is, after a gesture that may
  // have moved it to `movedTo`.
  void RestoreHighlight(int movedTo);
  // The row that lists the session's device (by its MAC); -1 when none does.
  int SessionDeviceRow() const;
  void OnRefresh();
  // Disables Open Web or Refresh; one that has the focus first hands it to
  // the products list both act on. (Qt would move it on to the next control
  // that takes it, Exit, where the next Space ends the program, session and
  // all.)
  void DisableKeepingFocus(os::CWnd& button);
  // Route-list double-clicks (the restart gesture). 0 when it closes the window.
  os::LRESULT OnRouteDoubleClick();

  // Open Web: the session with the selected product (run by m_Session).
  void OnOpenWeb();
  void OpenUrl(const char* scheme, const char* ip);

  class DialogSessionFace;
  static std::unique_ptr<SessionFace> MakeSessionFace(CMainDlg& dlg);

  // Posted from the helper client's thread: events wait in its queue.
  static constexpr os::UINT WM_HELPER_EVENTS = os::WM_USER + 101;
  // The helper's own word while it runs: a route of the session put back (or
  // not), and its end, which ends the session at once and starts a new helper.
  void WatchNetworkHelper();
  void StopWatchingNetworkHelper();
  void OnHelperEvents();
  void TellRouteEvent(const os::NetworkHelperEvent& event);
  void OnHelperEnded(const std::string& how);

  MainServices& m_Services;
  std::unique_ptr<SessionFace> m_SessionFace;
  WebSession m_Session;
  os::HICON m_hIcon = nullptr;
  bool m_SocketsStarted = false;
  bool m_HelperStarted = false;
  // The instance lock was held by another copy when this one asked for it.
  bool m_AnotherCopyRuns = false;
  int m_SearchTicks = 0;
  // How to let the utility change the tables, as the helper said at start-up.
  std::string m_HelperProblem;
  bool m_DiscoveryStarted = false;
  // Ports offered a link-local address; the start-up waits for their claims
  // before it says that no adapter can be used.
  std::vector<os::UnaddressedPort> m_UnaddressedPorts;
  bool m_StartWaitsForClaims = false;
  os::ThreadHandle m_ClaimThread = 0;
  // Helper events taken but not yet told: one box at a time, in order.
  std::vector<os::NetworkHelperEvent> m_HelperEvents;
  bool m_TellingHelperEvents = false;

  // Ports that come and go while the window runs (main_dlg_ports.cpp): the
  // adapter list, the sockets and discovery follow them, a port that comes
  // up without an address is offered one, and a session on a port that goes
  // away ends with one sentence.
  class WindowPortFace;
  static constexpr os::UINT WM_PORT_EVENTS = os::WM_USER + 123;
  void FollowPorts();
  void StopFollowingPorts();
  void OnPortEvents();
  bool OnPortTimer(os::UINT id);
  // A claimed address, listed by the follower when it runs (false: it does not).
  bool FollowClaimedAddress(os::DWORD ifIndex, const std::string& address);
  void SearchEveryAdapter();
  void OnPortChanged(const PortChange& change);
  void OfferPortsLinkLocal(const std::vector<os::UnaddressedPort>& ports);
  void TellPortNotices();
  static os::DWORD PortClaimThread(void* claims);
  std::unique_ptr<PortFace> m_PortFace;
  std::unique_ptr<PortFollower> m_Ports;
  std::vector<std::string> m_PortNotices;
  bool m_TellingPortNotices = false;
  std::vector<os::ThreadHandle> m_PortClaimThreads;
};
