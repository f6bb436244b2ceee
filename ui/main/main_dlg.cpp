#include "ui/main/main_dlg.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/adapter_table.h"
#include "core/session_state.h"
#include "platform/iphlp/iphlpapi.h"
#include "platform/iphlp/route_command.h"
#include "platform/kernel/instance_lock.h"
#include "platform/kernel/privileges.h"
#include "platform/net/inet.h"
#include "platform/net/winsock.h"
#include "platform/ui/gui_thread.h"
#include "platform/ui/message_box.h"
#include "resources/resource.h"
#include "ui/main/browser_failure.h"
#include "ui/main/list_columns.h"
#include "ui/main/main_texts.h"
#include "ui/widgets/dialogs.h"

using namespace os;

namespace {

constexpr DWORD kListStyles = LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP | LVS_EX_INFOTIP;
constexpr COLORREF kBlue = RGB(0, 0, 255);
// Posted at the end of start-up so the privilege notice appears over the shown window.
constexpr UINT WM_PRIVILEGE_NOTICE = WM_USER + 100;
// Posted as well: the window is up before the offer's question and before the
// route table (which may hold 100,000 routes) is read.
constexpr UINT WM_OFFER_LINK_LOCAL = WM_USER + 121;
constexpr UINT WM_LIST_ROUTES = WM_USER + 122;

void InsertColumns(CListCtrl& list, const char* const (&headings)[5],
                   std::array<int, 5> (*widths)(int)) {
  RECT client;
  list.GetClientRect(&client);
  const std::array<int, 5> w = widths(client.Width());
  for (int i = 0; i < 5; ++i)
    list.InsertColumn(i, headings[i], LVCFMT_LEFT, w[static_cast<std::size_t>(i)]);
}

}  // namespace

CMainDlg::CMainDlg(MainServices& services)
    : CDialog(IDD_TIVESTA_DIALOG),
      m_Services(services),
      m_SessionFace(MakeSessionFace(*this)),
      m_Session(services, *m_SessionFace) {}

CMainDlg::~CMainDlg() {
  if (m_hIcon) DestroyIcon(m_hIcon);
}

void CMainDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, IDC_INDICATOR, m_Indicator);
  DDX_Control(dx, IDC_EXIT, m_ExitButton);
  DDX_Control(dx, IDC_REFRESH, m_RefreshButton);
  DDX_Control(dx, IDC_OPEN_WEB, m_OpenWebButton);
  DDX_Control(dx, IDC_ADAPTER_GROUP, m_AdapterGroup);
  DDX_Control(dx, IDC_ROUTE_GROUP, m_RouteGroup);
  DDX_Control(dx, IDC_PRODUCT_GROUP, m_ProductGroup);
  DDX_Control(dx, IDC_ADAPTER_LIST, m_AdapterList);
  DDX_Control(dx, IDC_ROUTE_LIST, m_RouteList);
  DDX_Control(dx, IDC_PRODUCT_LIST, m_ProductList);
}

int CMainDlg::DoModal() {
  // 1. The start-up warning comes before the window is built, not from its
  // initialisation: three lists, a menu and the window's own font would
  // otherwise hold the first window the user sees back, only to be thrown
  // away on No. The user meets the same order either way.
  {
    CProceedDlg proceed;
    if (proceed.DoModal() != IDOK) return 1;
  }
  // 9, taken here: one copy per user and network namespace. A second copy
  // still builds its window and closes it from the initialisation, as a
  // failed start-up does.
  InstanceMutex = CreateMutexA(nullptr, TRUE, "Tivesta");
  m_AnotherCopyRuns = GetLastError() == ERROR_ALREADY_EXISTS;
  // The helper starts (another process, another core) while the window is
  // built; the initialisation waits for its greeting before anything reads
  // the tables. A second copy, which has no session to serve, starts none.
  if (!m_AnotherCopyRuns) m_Services.LaunchNetworkHelper();
  return CDialog::DoModal();
}

BOOL CMainDlg::OnInitDialog() {
  // 2-5. The image buttons and the lamp.
  m_ExitButton.SubclassDlgItem(IDC_EXIT, this);
  m_ExitButton.SetNormalIcon(IDI_EXIT, 32, 8);
  m_ExitButton.SetDisabledIcon(IDI_EXIT, 32, 8);
  m_RefreshButton.SubclassDlgItem(IDC_REFRESH, this);
  m_RefreshButton.SetNormalIcon(IDI_REFRESH, 32, 8);
  m_RefreshButton.SetDisabledIcon(IDI_REFRESH, 32, 8);
  m_Indicator.LoadStateBitmaps(IDB_LAMP_NORMAL, IDB_LAMP_PRESSED, IDB_LAMP_HOVER,
                               IDB_LAMP_DISABLED);
  m_OpenWebButton.SubclassDlgItem(IDC_OPEN_WEB, this);
  m_OpenWebButton.SetNormalIcon(IDI_OPEN_WEB, 32, 8);
  m_OpenWebButton.SetDisabledIcon(IDI_OPEN_WEB, 32, 8);
  // 6. The base initialisation binds the other members.
  CDialog::OnInitDialog();
  // 7. The About entry of the system menu, when the frame has one.
  if (CMenu* systemMenu = GetSystemMenu(FALSE)) {
    const std::string about = LoadStringResource(IDS_ABOUTBOX);
    if (!about.empty()) {
      systemMenu->AppendMenu(MF_SEPARATOR);
      systemMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about.c_str());
    }
  }
  // 8. The window icon, big and small. Loaded here, after the start-up
  // question, not with the dialog: reading an image file loads the image
  // plugins, which would hold the first window back.
  m_hIcon = LoadIconImage(IDR_MAINFRAME, 32, 32);
  SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
  // 9. One copy per user and network namespace (the lock was taken before
  // the window was built).
  if (m_AnotherCopyRuns) {
    SendMessage(WM_CLOSE, 0, 0);
    return TRUE;
  }
  // The helper that alone changes the host's tables. Its start puts back what
  // this user's killed helper left behind, so it comes before anything reads
  // the tables; it never undoes a live helper's session, another user's or
  // this user's.
  {
    const NetworkHelperState helper = m_Services.StartNetworkHelper();
    m_HelperStarted = true;
    m_HelperProblem = helper.problem;
    if (!helper.restored.empty()) AfxMessageBox(helper.restored, MB_OK | MB_ICONWARNING);
    // Offered once the window is up: the claim takes seconds, and the window
    // does not wait for it.
    if (helper.running && helper.privileged) {
      m_UnaddressedPorts = m_Services.FindUnaddressedPorts();
      if (!m_UnaddressedPorts.empty()) PostMessage(WM_OFFER_LINK_LOCAL, 0, 0);
    }
    WatchNetworkHelper();
  }
  // A route command runs on a worker after Open Web has returned; its
  // failure, with the kernel's reason, is shown once, from the event loop, so
  // the worker never waits on the user (the window may be waiting on it).
  SetRouteCommandFailureHandler([](const std::string&, const std::string& systemText) {
    PostToGuiThread([systemText] { AfxMessageBox(systemText, MB_OK | MB_ICONWARNING); });
  });
  ReportBrowserFailures();
  // 10. The socket library.
  WSADATA data{};
  if (WSAStartup(0x0201, &data) != 0) {
    AfxMessageBox(kWsaStartupFailedText, MB_OK | MB_ICONWARNING);
    WSACleanup();
    // The lists were never handed to discovery: Refresh and Open Web would
    // start nothing useful, so they are disabled; Exit stays.
    m_OpenWebButton.EnableWindow(FALSE);
    m_RefreshButton.EnableWindow(FALSE);
    return TRUE;
  }
  m_SocketsStarted = true;
  // 11-13. The lists.
  SetUpLists();
  // 14. Discovery gets the lists; the adapters are read.
  m_Services.AttachLists(&m_ProductList, &m_RouteList, &m_AdapterList);
  // Watched before they are read: nothing that changes in between is missed.
  FollowPorts();
  m_Services.ShowIpAddrTable(&m_AdapterList);
  if (!CanChangeNetworkTables()) PostMessage(WM_PRIVILEGE_NOTICE, 0, 0);
  if (!m_UnaddressedPorts.empty() && !HasUsableAdapter()) {
    // Only a port still to be offered an address could be used: steps 15 to
    // 17 wait for its claim, with nothing to press meanwhile but Exit.
    m_StartWaitsForClaims = true;
    m_OpenWebButton.EnableWindow(FALSE);
    m_RefreshButton.EnableWindow(FALSE);
    return TRUE;
  }
  // 15. No adapter at all: the window closes, after the message of step 16 too.
  if (m_AdapterList.GetItemCount() == 0) {
    AfxMessageBox(kNoAdapterText, MB_OK | MB_ICONWARNING);
    SendMessage(WM_CLOSE, 0, 0);
  }
  // 16. Some adapter must have an address.
  if (!HasUsableAdapter()) {
    AfxMessageBox(kZeroAddressText, MB_OK | MB_ICONWARNING);
    return TRUE;
  }
  StartDiscovery();
  return TRUE;
}

void CMainDlg::StartDiscovery() {
  // 17. Discovery and the route list.
  if (m_Services.BeginKXFind() == 0) return;
  m_DiscoveryStarted = true;
  ShowSearchStarted();
  PostMessage(WM_LIST_ROUTES, 0, 0);
  m_OpenWebButton.EnableWindow(FALSE);
  m_RefreshButton.EnableWindow(FALSE);
  m_Indicator.SetIndicatorState(CIndicatorButton::Pressed);
  m_Indicator.ShowWindow(SW_HIDE);
}

void CMainDlg::SetUpLists() {
  m_AdapterList.SetExtendedStyle(kListStyles);
  m_AdapterList.SetTextColor(kBlue);
  m_ProductList.SetTextColor(kBlue);
  m_ProductList.SetExtendedStyle(kListStyles);
  m_AdapterGroup.SetWindowText("NIC Adaptor List");
  m_RouteGroup.SetWindowText("Forward/Route List");
  // Widths follow each list's client width, measured once, here.
  static const char* const adapterHeadings[5] = {"Description", "MAC", "IP", "Mask", "Gateway"};
  static const char* const productHeadings[5] = {"   Product Model", "System Name", "MAC", "IP",
                                                 "Memo "};
  static const char* const routeHeadings[5] = {"   Network Destination", "Netmask", "Gateway",
                                               "Interface", "Metric"};
  InsertColumns(m_AdapterList, adapterHeadings, AdapterColumnWidths);
  InsertColumns(m_ProductList, productHeadings, ProductColumnWidths);
  InsertColumns(m_RouteList, routeHeadings, RouteColumnWidths);
  SetUpCopying();
}

bool CMainDlg::HasUsableAdapter() {
  const int rows = m_AdapterList.GetItemCount();
  for (int i = 0; i < rows && i < MaxAdapters; ++i) {
    if (inet_addr(AdapterTable[i].AdapterIp) != 0) return true;
  }
  return false;
}

BOOL CMainDlg::OnCommand(UINT id) {
  switch (id) {
    case ID_HELP_ABOUT:
      ShowAbout();
      return TRUE;
    case ID_HELP_NETWORK_INFORMATION:
      ShowNetworkInformation();
      return TRUE;
    case IDC_OPEN_WEB:
      OnOpenWeb();
      return TRUE;
    default:
      return CDialog::OnCommand(id);
  }
}

void CMainDlg::OnSysCommand(UINT id, LPARAM lParam) {
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    ShowAbout();
    return;
  }
  CDialog::OnSysCommand(id, lParam);
}

void CMainDlg::ShowAbout() {
  CAboutDlg about;
  about.DoModal();
}

void CMainDlg::ShowNetworkInformation() {
  CNetInfoDlg info([this](CStatic& text) {
    m_Services.DoGetNetworkParams(text);
    return 1;
  });
  info.DoModal();
}

void CMainDlg::OnCancel() {
  // Refresh holds the dialog's cancel id, so Escape refreshes too.
  OnRefresh();
}

void CMainDlg::OnClose() {
  EndDialog(IDCANCEL);
}

LRESULT CMainDlg::OnUserMessage(UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_DISCOVERY_RESULT:
      OnDiscoveryResult(wParam);
      return 0;
    case WM_SESSION_DENIED:
      OnSessionDenied();
      return 0;
    case WM_SESSION_ACCEPTED:
      OnSessionAccepted();
      return 0;
    case WM_SESSION_NOTICE:
      OnSessionNotice();
      return 0;
    case WM_PRIVILEGE_NOTICE:
      TellMissingPrivileges();
      return 0;
    case WM_OFFER_LINK_LOCAL:
      OfferLinkLocalAddresses();
      return 0;
    case WM_LIST_ROUTES:
      m_Services.ShowIpForwardTable(&m_RouteList, 0);
      return 0;
    case WM_HELPER_EVENTS:
      OnHelperEvents();
      return 0;
    case WM_PORT_EVENTS:
      OnPortEvents();
      return 0;
    default:
      return 0;
  }
}

void CMainDlg::TellMissingPrivileges() {
  // The helper's own words name this installation's way to enable it; the
  // one from start-up stands in when the helper has gone quiet since.
  std::string problem = m_Services.CurrentNetworkHelperState().problem;
  if (problem.empty()) problem = m_HelperProblem;
  AfxMessageBox(WebSession::MissingPrivilegesText(problem), MB_OK | MB_ICONWARNING);
}
