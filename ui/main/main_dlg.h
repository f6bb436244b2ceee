// The utility's main window: the adapter, route and product lists, the Open
// Web, Refresh and Exit buttons, the session lamp and the Help menu.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/list_ctrl.h"
#include "ui/main/main_services.h"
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
  // Offers a link-local address to each connected port without IPv4, once.
  void OfferLinkLocalAddresses();
  bool HasUsableAdapter();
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
  void OnRefresh();
  // Route-list double-clicks (the restart gesture). 0 when it closes the window.
  os::LRESULT OnRouteDoubleClick();

  // Open Web and the session with the selected product.
  void OnOpenWeb();
  int RequestSession();
  // True, after telling the user why, when no session may route to the address.
  bool RefuseDeviceAddress(const std::string& ip);
  void OpenUrl(const char* scheme, const char* ip);
  void LaunchRouteCommand(const std::string& parameters);
  // Ends the session on the host: the device is forgotten (its commands are no
  // longer acted on), the host's tables are put back, and only then does the
  // state go idle. A failed restore is told with the system's text.
  // At the shut-down a failure is written to the error output: a box there
  // would hold the exit (and a signal's ending) until someone answers it.
  void EndSessionOnHost(bool shuttingDown = false);
  // The shut-down's word to the device: ten SessionClose datagrams.
  void SendSessionCloses();
  // The response, accept and blink timers, each stopped if it runs.
  void StopSessionTimers();

  // Posted from the helper client's thread: events wait in its queue.
  static constexpr os::UINT WM_HELPER_EVENTS = os::WM_USER + 101;
  // The helper's own word while it runs: a route of the session put back (or
  // not), and its end, which ends the session at once and starts a new helper.
  void WatchNetworkHelper();
  void StopWatchingNetworkHelper();
  void OnHelperEvents();
  void TellRouteEvent(const os::NetworkHelperEvent& event);
  void OnHelperEnded(const std::string& how);
  // The session as it stands ends without the helper: the device is told and
  // un-pinned, the timers and the lamp stop, the window goes idle. What the
  // session changed is undone by the next helper's start, from the journal.
  void DropSessionWithoutHelper();

  MainServices& m_Services;
  os::HICON m_hIcon;
  bool m_SocketsStarted = false;
  bool m_HelperStarted = false;
  int m_SearchTicks = 0;
  // How to let the utility change the tables, as the helper said at start-up.
  std::string m_HelperProblem;
  // Helper events taken but not yet told: one box at a time, in order.
  std::vector<os::NetworkHelperEvent> m_HelperEvents;
  bool m_TellingHelperEvents = false;
};
