// The main window on in-memory lower layers: the start-up gates in their
// order, the list set-up, the Help menu, and the handling of discovery results,
// product clicks and Refresh.
#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <atomic>
#include <future>
#include <thread>

#include "gmock/gmock.h"

#include "core/adapter_table.h"
#include "core/product_table.h"
#include "core/session_state.h"
#include "gtest/gtest.h"
#include "platform/kernel/instance_lock.h"
#include "platform/kernel/privileges.h"
#include "platform/net/winsock.h"
#include "platform/ui/memory_window.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_dialog.h"
#include "resources/resource.h"
#include "tests/ui/fake_services.h"
#include "tests/ui/list_gestures.h"
#include "tests/ui/ui_test_env.h"
#include "ui/main/list_columns.h"
#include "ui/main/main_dlg.h"
#include "ui/main/main_texts.h"
#include "ui/widgets/dialogs.h"

using namespace os;

namespace {

class MainDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!uitest::EnterOwnNetworkNamespace()) {
      GTEST_SKIP() << "needs a network namespace of its own for the single-instance lock "
                      "(unshare(CLONE_NEWNET) refused)";
    }
    ResetSessionState();
    ResetAdapterTable();
    SetWSAStartupResultForTesting(0);
    SetNetworkPrivilegeForTesting(true);
    services.adapters = {{"veth-pc", "192.168.1.20"}};
    services.routes = {{"192.168.1.0", "255.255.255.0", "0.0.0.0", "192.168.1.20", "100"}};
  }
  void TearDown() override {
    SetWSAStartupResultForTesting(0);
    SetNetworkPrivilegeForTesting(std::nullopt);
  }

  // Runs the main window: the start-up warning gets `proceed`; `body` runs
  // while the window is shown; nested dialogs go through `nested`.
  int Run(int proceed, const std::function<void(CMainDlg&)>& body = nullptr,
          std::function<std::optional<int>(CDialog&)> nested = nullptr) {
    CMainDlg dlg(services);
    ScopedMainWindow main(&dlg);
    return uitest::RunModal(
        dlg,
        [&](CDialog&) {
          mainShown = true;
          if (body) body(dlg);
        },
        IDOK,
        [&](CDialog& d) -> std::optional<int> {
          if (dynamic_cast<CProceedDlg*>(&d)) {
            ++proceedShown;
            mainBuiltAtQuestion = DialogWindowOf(dlg) != nullptr;
            return proceed;
          }
          return nested ? nested(d) : std::optional<int>(IDOK);
        });
  }

  uitest::FakeServices services;
  RecordingMessageBoxes boxes;
  bool mainShown = false;
  int proceedShown = 0;
  bool mainBuiltAtQuestion = false;
};

TEST_F(MainDlgTest, DeclinedWarningEndsBeforeTheSingleInstanceCheck) {
  Run(IDCANCEL);
  EXPECT_EQ(proceedShown, 1);
  // Asked before the main window is built, not merely before it shows.
  EXPECT_FALSE(mainBuiltAtQuestion);
  EXPECT_FALSE(mainShown);
  EXPECT_EQ(services.attachCalls, 0);
  EXPECT_TRUE(boxes.Texts().empty());
  // No lock was taken (and none is left behind).
  HANDLE probe = CreateMutexA(nullptr, TRUE, "Tivesta");
  EXPECT_NE(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(probe);
}

TEST_F(MainDlgTest, SecondInstanceShowsTheWarningThenEndsWithoutItsWindow) {
  HANDLE first = CreateMutexA(nullptr, TRUE, "Tivesta");
  ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
  Run(IDOK);
  EXPECT_EQ(proceedShown, 1);
  EXPECT_FALSE(mainShown);
  EXPECT_EQ(services.attachCalls, 0);
  EXPECT_EQ(services.beginCalls, 0);
  EXPECT_TRUE(boxes.Texts().empty());
  EXPECT_EQ(InstanceMutex, nullptr);  // its own handle was closed at shut-down
  // No helper of its own: its start would put back the first instance's session.
  EXPECT_EQ(services.calls, std::vector<std::string>{"end discovery"});
  // The first instance still holds the lock.
  HANDLE probe = CreateMutexA(nullptr, TRUE, "Tivesta");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(probe);
  CloseHandle(first);
}

TEST_F(MainDlgTest, SocketLibraryFailureShowsItsMessageAndKeepsAnEmptyWindowOpen) {
  SetWSAStartupResultForTesting(10091);
  Run(IDOK, [&](CMainDlg& dlg) {
    EXPECT_EQ(dlg.m_AdapterList.GetColumnCount(), 0);
    EXPECT_FALSE(dlg.m_OpenWebButton.IsWindowEnabled());
    EXPECT_FALSE(dlg.m_RefreshButton.IsWindowEnabled());
    EXPECT_TRUE(dlg.m_ExitButton.IsWindowEnabled());
  });
  EXPECT_TRUE(mainShown);
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].text, "WSAStartup failed with error ");
  EXPECT_EQ(boxes.Shown()[0].type, MB_OK | MB_ICONWARNING);
  EXPECT_EQ(boxes.Shown()[0].caption, "Tivesta");
  EXPECT_EQ(services.attachCalls, 0);
  EXPECT_EQ(services.beginCalls, 0);
}

TEST_F(MainDlgTest, NoAdapterShowsBothMessagesInOrderAndNeverShowsTheWindow) {
  services.adapters.clear();
  Run(IDOK);
  EXPECT_FALSE(mainShown);
  const std::vector<std::string> expected = {kNoAdapterText, kZeroAddressText};
  EXPECT_EQ(boxes.Texts(), expected);
  for (const auto& box : boxes.Shown()) EXPECT_EQ(box.type, MB_OK | MB_ICONWARNING);
  EXPECT_EQ(services.beginCalls, 0);
  EXPECT_EQ(services.endCalls, 1);  // the shut-down still stops discovery
}

TEST_F(MainDlgTest, AllAddressesZeroShowsItsMessageAndStartsNoDiscovery) {
  services.adapters = {{"veth-a", "0.0.0.0"}, {"veth-b", "0.0.0.0"}};
  Run(IDOK, [&](CMainDlg& dlg) {
    EXPECT_EQ(dlg.m_AdapterList.GetItemCount(), 2);
    EXPECT_EQ(dlg.m_RouteList.GetItemCount(), 0);
    EXPECT_TRUE(dlg.m_OpenWebButton.IsWindowEnabled());
    EXPECT_TRUE(dlg.m_RefreshButton.IsWindowEnabled());
    EXPECT_TRUE(dlg.m_Indicator.IsWindowVisible());
  });
  EXPECT_TRUE(mainShown);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kZeroAddressText});
  EXPECT_EQ(services.beginCalls, 0);
  EXPECT_EQ(services.routeCalls, 0);
}

TEST(ColumnWidthsTest, FollowTheClientWidth) {
  EXPECT_EQ(AdapterColumnWidths(560), (std::array<int, 5>{110, 118, 110, 106, 106}));
  // The products' Memo column fits: the four before it give up what it needs.
  EXPECT_EQ(ProductColumnWidths(560), (std::array<int, 5>{127, 126, 126, 119, 62}));
  EXPECT_EQ(ProductColumnWidths(561), (std::array<int, 5>{127, 126, 126, 120, 62}));
  for (int w : {100, 560, 700, 1120}) {
    const auto p = ProductColumnWidths(w);
    EXPECT_LE(p[0] + p[1] + p[2] + p[3] + p[4], w) << w;
    EXPECT_EQ(p[4], w / 9) << w;
  }
  EXPECT_EQ(RouteColumnWidths(560), (std::array<int, 5>{136, 108, 108, 108, 66}));
}

TEST_F(MainDlgTest, SuccessfulStartSetsUpListsStartsDiscoveryAndWaitsForItsFirstResult) {
  Run(IDOK, [&](CMainDlg& dlg) {
    EXPECT_EQ(services.attachCalls, 1);
    EXPECT_EQ(services.attachedProducts, &dlg.m_ProductList);
    EXPECT_EQ(services.beginCalls, 1);
    EXPECT_EQ(dlg.m_RouteList.GetItemCount(), 1);
    EXPECT_FALSE(dlg.m_OpenWebButton.IsWindowEnabled());
    EXPECT_FALSE(dlg.m_RefreshButton.IsWindowEnabled());
    EXPECT_TRUE(dlg.m_ExitButton.IsWindowEnabled());
    EXPECT_FALSE(dlg.m_Indicator.IsWindowVisible());
    EXPECT_EQ(dlg.m_Indicator.GetIndicatorState(), 1);
    EXPECT_EQ(dlg.GetWindowText(), "Tivesta");
    EXPECT_EQ(dlg.m_AdapterGroup.GetWindowText(), "NIC Adaptor List");
    EXPECT_EQ(dlg.m_RouteGroup.GetWindowText(), "Forward/Route List");
    EXPECT_EQ(dlg.m_ProductGroup.GetWindowText(), "Products List");
    EXPECT_EQ(dlg.m_AdapterList.GetExtendedStyle(), 0x430u);
    EXPECT_EQ(dlg.m_ProductList.GetExtendedStyle(), 0x430u);
    EXPECT_EQ(dlg.m_RouteList.GetExtendedStyle(), 0u);
    EXPECT_EQ(dlg.m_AdapterList.GetTextColor(), RGB(0, 0, 255));
    EXPECT_EQ(dlg.m_ProductList.GetTextColor(), RGB(0, 0, 255));
    // The helper started before anything read the host's tables.
    EXPECT_EQ(services.calls, (std::vector<std::string>{"start helper", "read addresses"}));

    struct ListCase {
      CListCtrl* list;
      std::array<int, 5> (*widths)(int);
      std::array<const char*, 5> headings;
    };
    const ListCase lists[] = {
        {&dlg.m_AdapterList, AdapterColumnWidths, {"Description", "MAC", "IP", "Mask", "Gateway"}},
        {&dlg.m_ProductList,
         ProductColumnWidths,
         {"   Product Model", "System Name", "MAC", "IP", "Memo "}},
        {&dlg.m_RouteList,
         RouteColumnWidths,
         {"   Network Destination", "Netmask", "Gateway", "Interface", "Metric"}},
    };
    for (const auto& l : lists) {
      RECT client;
      l.list->GetClientRect(&client);
      ASSERT_GT(client.Width(), 400);
      const auto widths = l.widths(client.Width());
      ASSERT_EQ(l.list->GetColumnCount(), 5);
      for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(l.list->GetColumnWidth(i), widths[static_cast<std::size_t>(i)]) << i;
        EXPECT_EQ(l.list->GetColumnHeading(i), l.headings[static_cast<std::size_t>(i)]) << i;
      }
    }
  });
  EXPECT_TRUE(boxes.Texts().empty());
  // Without a session nothing is restored; the helper stops after discovery.
  EXPECT_EQ(services.calls, (std::vector<std::string>{"start helper", "read addresses",
                                                      "end discovery", "stop helper"}));
}

TEST_F(MainDlgTest, WhatTheHelperPutBackAtItsStartIsToldOnce) {
  services.helper.restored =
      "Tivesta put back what an earlier run left in this PC's tables: the route to 10.0.0.5.";
  Run(IDOK, [&](CMainDlg&) { uitest::ProcessEvents(); });
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].text, services.helper.restored);
  EXPECT_EQ(boxes.Shown()[0].type, MB_OK | MB_ICONWARNING);
}

// Writes a product row the way the discovery reply handler does.
void ListProduct(ListView& list, const char* model, const char* ip) {
  const int row = list.InsertItem(list.GetItemCount(), model);
  list.SetItemText(row, 1, "name");
  list.SetItemText(row, 2, "00:11:22:33:44:55");
  list.SetItemText(row, 3, ip);
}

TEST_F(MainDlgTest, DiscoveryResultsClicksAndRefreshDriveSelectionCaptionAndButtons) {
  services.marks = {"* ", ""};
  Run(IDOK, [&](CMainDlg& dlg) {
    CListCtrl& products = dlg.m_ProductList;
    // The first product, reported from the receiver's thread, which waits.
    ListProduct(products, "Model-A", "10.0.0.5");
    std::thread receiver([&] { dlg.SendMessage(WM_DISCOVERY_RESULT, 1, 0); });
    while (!dlg.m_RefreshButton.IsWindowEnabled()) uitest::ProcessEvents();
    receiver.join();
    EXPECT_EQ(FirstProductFlag.load(), 1);
    EXPECT_EQ(products.GetItemState(0, LVIS_SELECTED), LVIS_SELECTED);
    EXPECT_EQ(products.GetItemText(0, 4), "* ##");
    EXPECT_TRUE(dlg.m_OpenWebButton.IsWindowEnabled());
    EXPECT_EQ(dlg.m_ProductGroup.GetWindowText(), "Products List----Current Selected 1");

    // A later product of the same run changes nothing more.
    ListProduct(products, "Model-B", "10.0.0.6");
    dlg.SendMessage(WM_DISCOVERY_RESULT, 2, 0);
    EXPECT_EQ(products.GetItemText(1, 4), "");
    EXPECT_EQ(products.GetItemState(0, LVIS_SELECTED), LVIS_SELECTED);

    // A click on row 1 moves the marker, the selection and the caption; a
    // click below the rows changes nothing.
    NMITEM click{IDC_PRODUCT_LIST, NM_CLICK, 1, -1};
    EXPECT_EQ(dlg.WindowProc(WM_NOTIFY, IDC_PRODUCT_LIST, reinterpret_cast<LPARAM>(&click)), 0);
    EXPECT_EQ(SelectedIndex.load(), 1);
    EXPECT_EQ(products.GetItemText(0, 4), "* ");
    EXPECT_EQ(products.GetItemText(1, 4), "##");
    EXPECT_EQ(products.GetItemState(1, LVIS_SELECTED), LVIS_SELECTED);
    EXPECT_EQ(products.GetItemState(0, LVIS_SELECTED), 0u);
    EXPECT_EQ(dlg.m_ProductGroup.GetWindowText(), "Products List----Current Selected 2");
    NMITEM nowhere{IDC_PRODUCT_LIST, NM_CLICK, -1, -1};
    products.SetItemState(1, 0, LVIS_SELECTED);  // the click beside the rows cleared it
    dlg.WindowProc(WM_NOTIFY, IDC_PRODUCT_LIST, reinterpret_cast<LPARAM>(&nowhere));
    EXPECT_EQ(SelectedIndex.load(), 1);
    EXPECT_EQ(products.GetItemState(1, LVIS_SELECTED), LVIS_SELECTED);
    // The keyboard and a right click move the selected product as a click does.
    for (const auto& [code, row] : std::vector<std::pair<UINT, int>>{
             {LVN_ITEMCHANGED, 0}, {NM_RCLICK, 1}, {LVN_ITEMCHANGED, 0}}) {
      NMITEM move{IDC_PRODUCT_LIST, code, row, -1};
      dlg.WindowProc(WM_NOTIFY, IDC_PRODUCT_LIST, reinterpret_cast<LPARAM>(&move));
      EXPECT_EQ(SelectedIndex.load(), row) << code;
      EXPECT_EQ(products.GetItemText(row, 4), row == 0 ? "* ##" : "##") << code;
      EXPECT_EQ(products.GetItemText(1 - row, 4), row == 0 ? "" : "* ") << code;
      EXPECT_EQ(dlg.m_ProductGroup.GetWindowText(),
                std::string("Products List----Current Selected ") + (row == 0 ? "1" : "2"));
    }

    // Escape is Refresh: the list empties, both buttons wait for the next result.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(DialogWindowOf(dlg), &escape);
    EXPECT_EQ(products.GetItemCount(), 0);
    EXPECT_FALSE(dlg.m_OpenWebButton.IsWindowEnabled());
    EXPECT_FALSE(dlg.m_RefreshButton.IsWindowEnabled());
    EXPECT_EQ(services.beginCalls, 2);
    // Escape does nothing while Refresh is disabled.
    QApplication::sendEvent(DialogWindowOf(dlg), &escape);
    EXPECT_EQ(services.beginCalls, 2);

    // A run without any product.
    FirstProductFlag = 1;
    dlg.SendMessage(WM_DISCOVERY_RESULT, 0, 0);
    EXPECT_EQ(FirstProductFlag.load(), 0);
    ASSERT_EQ(products.GetItemCount(), 1);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(products.GetItemText(0, c), "Not Found!");
    EXPECT_TRUE(dlg.m_RefreshButton.IsWindowEnabled());
    EXPECT_FALSE(dlg.m_OpenWebButton.IsWindowEnabled());
    EXPECT_TRUE(boxes.Shown().empty());
    // When the kernel dropped the replies, the user is told why with it.
    services.notFoundExplanation = "The kernel dropped 3 replies.";
    QApplication::sendEvent(DialogWindowOf(dlg), &escape);
    dlg.SendMessage(WM_DISCOVERY_RESULT, 0, 0);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "The kernel dropped 3 replies.");
    EXPECT_EQ(products.GetItemText(0, 0), "Not Found!");
  });
}

// Lists a product in the table and the list as the receiver does, and reports it.
void Discover(CMainDlg& dlg, std::uint8_t macByte, const char* model) {
  const int row = ProductCount.load();
  ProductRecord& p = ProductTable[row];
  p = ProductRecord{};
  std::snprintf(p.ProductModel, sizeof p.ProductModel, "%s", model);
  const std::uint8_t mac[6] = {0x0A, 0x1B, 0x2C, 0x00, 0x00, macByte};
  std::memcpy(p.Mac, mac, 6);
  ProductCount = row + 1;
  ListProduct(dlg.m_ProductList, model, "10.0.0.5");
  dlg.SendMessage(WM_DISCOVERY_RESULT, static_cast<WPARAM>(row + 1), 0);
}

void RefreshAndDiscover(CMainDlg& dlg, const std::vector<std::uint8_t>& macs) {
  dlg.SendMessage(WM_COMMAND, IDC_REFRESH, 0);
  ClearProductTable();
  FirstProductFlag = 0;
  for (const std::uint8_t mac : macs) Discover(dlg, mac, ("KX-" + std::to_string(mac)).c_str());
}

// Every gesture a person may make on the products list, with the keyboard
// or any mouse button, leaves one selected product: the highlighted row is
// the selected index, the marked row and the caption's number.
TEST_F(MainDlgTest, EveryGestureOnTheProductsListLeavesTheHighlightedRowSelected) {
  struct Case {
    const char* gesture;
    int row;  // the selection after it
  };
  const Case cases[] = {
      {"left 2", 2},  {"right 1", 1},  {"middle 3", 3},     {"key Up", 2},   {"key Home", 0},
      {"key End", 3}, {"key Down", 3}, {"drag 3 1", 1},     {"double 2", 2}, {"key PageUp", 0},
      {"type K", 1},  {"below", 1},    {"key PageDown", 3}, {"left 0", 0},
  };
  Run(IDOK, [&](CMainDlg& dlg) {
    ClearProductTable();
    for (std::uint8_t mac = 0; mac < 4; ++mac) {
      Discover(dlg, mac, ("KX-" + std::to_string(mac)).c_str());
    }
    ASSERT_EQ(uitest::ShownSelection(dlg), uitest::OneSelection(0));
    QWidget* list = dlg.GetDlgItemWidget(IDC_PRODUCT_LIST);
    list->setFocus();
    for (const Case& c : cases) {
      ASSERT_EQ(uitest::PerformListGesture(list, c.gesture), "") << c.gesture;
      EXPECT_EQ(uitest::ShownSelection(dlg), uitest::OneSelection(c.row)) << c.gesture;
    }
  });
}

// The receiver inserts a row, then writes its cells one by one: a row picked in
// between keeps its marker although the memo cell is written after the pick.
TEST_F(MainDlgTest, ARowPickedBeforeItsLastCellKeepsTheMarker) {
  Run(IDOK, [&](CMainDlg& dlg) {
    RefreshAndDiscover(dlg, {1, 2});
    ProductRecord& p = ProductTable[2];
    p = ProductRecord{};
    std::snprintf(p.ProductModel, sizeof p.ProductModel, "KX-3");
    p.Mac[5] = 3;
    ProductCount = 3;
    dlg.m_ProductList.InsertItem(2, "KX-3");
    ASSERT_EQ(uitest::PerformListGesture(dlg.GetDlgItemWidget(IDC_PRODUCT_LIST), "left 2"), "");
    dlg.m_ProductList.SetItemText(2, 4, "");
    dlg.SendMessage(WM_DISCOVERY_RESULT, 3, 0);
    EXPECT_EQ(uitest::ShownSelection(dlg), uitest::OneSelection(2));
  });
}

// A Refresh after another row was picked: the first product of the new run is
// highlighted, so it is the selected one. During a session the highlight and
// the marker follow the session's device to whichever row the run lists it
// in, and no gesture moves them.
TEST_F(MainDlgTest, ARunsFirstProductIsSelectedAndASessionKeepsTheSelectionOnItsDevice) {
  Run(IDOK, [&](CMainDlg& dlg) {
    QWidget* list = dlg.GetDlgItemWidget(IDC_PRODUCT_LIST);
    RefreshAndDiscover(dlg, {1, 2, 3});
    ASSERT_EQ(uitest::PerformListGesture(list, "left 2"), "");
    ASSERT_EQ(uitest::ShownSelection(dlg), uitest::OneSelection(2));
    RefreshAndDiscover(dlg, {1, 2, 3});
    EXPECT_EQ(uitest::ShownSelection(dlg), uitest::OneSelection(0));

    // The session's device is KX-3, in row 2.
    ASSERT_EQ(uitest::PerformListGesture(list, "left 2"), "");
    SessionDevice.Pin(ProductTable[2]);
    SessionState = SessionRequested;
    // A new run lists it last: the first product does not take the selection.
    RefreshAndDiscover(dlg, {2, 1});
    EXPECT_EQ(uitest::ShownSelection(dlg), "h=-1 s=2 m= c=3");
    Discover(dlg, 3, "KX-3");
    EXPECT_EQ(uitest::ShownSelection(dlg), uitest::OneSelection(2));
    for (const char* gesture : {"left 0", "middle 1", "key Home", "type K"}) {
      ASSERT_EQ(uitest::PerformListGesture(list, gesture), "") << gesture;
      EXPECT_EQ(uitest::ShownSelection(dlg), uitest::OneSelection(2)) << gesture;
    }
    // Accepted after a Refresh that moved the device to row 1: "* ##" there.
    services.marks = {"* ", "* ", "* "};
    RefreshAndDiscover(dlg, {1, 3, 2});
    SessionState = SessionAcceptedState;
    dlg.SendMessage(WM_SESSION_ACCEPTED, 0, 0);
    EXPECT_EQ(uitest::ShownSelection(dlg), uitest::OneSelection(1));
    EXPECT_EQ(dlg.m_ProductList.GetItemText(1, 4), "* ##");
  });
}

TEST_F(MainDlgTest, HelpMenuAndSystemCommand16OpenTheirWindows) {
  std::vector<std::string> opened;
  Run(
      IDOK,
      [&](CMainDlg& dlg) {
        auto* bar = DialogWindowOf(dlg)->findChild<QMenuBar*>();
        ASSERT_NE(bar, nullptr);
        ASSERT_EQ(bar->actions().size(), 1);
        EXPECT_EQ(bar->actions()[0]->text(), "&Help");
        const auto items = bar->actions()[0]->menu()->actions();
        ASSERT_EQ(items.size(), 2);
        EXPECT_EQ(items[0]->text(), "&Network Information");
        EXPECT_EQ(items[1]->text(), "&About Tivesta");
        items[1]->trigger();
        items[0]->trigger();
        dlg.SendMessage(WM_SYSCOMMAND, 16, 0);
        dlg.SendMessage(WM_SYSCOMMAND, 0x1F, 0);  // low four bits ignored
        // The frame has no system menu, so no entry was added to one.
        EXPECT_EQ(dlg.GetSystemMenu(FALSE), nullptr);
      },
      [&](CDialog& d) -> std::optional<int> {
        if (auto* info = dynamic_cast<CNetInfoDlg*>(&d)) {
          opened.push_back("info:" + info->Text().GetWindowText());
        } else if (dynamic_cast<CAboutDlg*>(&d)) {
          opened.push_back("about");
        }
        return IDOK;
      });
  const std::vector<std::string> expected = {"about", "info:Host Name:\ttest-host", "about",
                                             "about"};
  EXPECT_EQ(opened, expected);
  EXPECT_EQ(services.networkCalls, 1);
}

TEST_F(MainDlgTest, MissingPrivilegeIsToldOnceAfterTheWindowIsUpWithHowToEnableIt) {
  SetNetworkPrivilegeForTesting(false);
  struct Case {
    std::string problem;
    std::string howTo;
  };
  const Case cases[] = {
      // The helper names this installation's way.
      {"The helper /usr/libexec/tivesta-helper lacks CAP_NET_ADMIN. Run once as root: "
       "setcap cap_net_admin,cap_net_raw=ep /usr/libexec/tivesta-helper",
       "The helper /usr/libexec/tivesta-helper lacks CAP_NET_ADMIN. Run once as root: "
       "setcap cap_net_admin,cap_net_raw=ep /usr/libexec/tivesta-helper"},
      // A helper that says nothing.
      {"", kNoPrivilegeHowTo},
  };
  for (const auto& c : cases) {
    boxes.Clear();
    services.helper = {};
    services.helper.problem = c.problem;
    Run(IDOK, [&](CMainDlg& dlg) {
      uitest::ProcessEvents();
      EXPECT_EQ(dlg.m_AdapterList.GetItemCount(), 1);
    });
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, kNoPrivilegeText + c.howTo);
    EXPECT_EQ(boxes.Shown()[0].type, MB_OK | MB_ICONWARNING);
  }
}

// A connected port without IPv4 is offered a link-local address in one
// question, after the helper has started and before the adapters are read, so
// the port is listed; No changes nothing; a failed claim says why, once per
// port; without the helper's privilege nothing is asked.
// The offer comes over the shown window, and the claims run behind it: each
// port's row appears when its claim ends, and the running discovery run
// searches it (a new run only where none was left to search it).
TEST_F(MainDlgTest, ConnectedPortsWithoutAnAddressAreOfferedALinkLocalAddressOnce) {
  services.unaddressed = {{7, "enp3s0"}, {9, "eth1"}};
  const std::string question =
      "The network ports enp3s0, eth1 are connected but have no IPv4 address, so no product on "
      "their cables can be found.\r\n\r\nGive them link-local addresses (169.254.x.x) while "
      "Tivesta runs? Tivesta removes them when it ends.";
  struct Case {
    const char* what;
    int answer;
    bool privileged;
    bool otherAdapter;  // a port with an address besides the two
    os::DWORD claimResult;
    std::vector<os::DWORD> claims;
    std::vector<std::string> adapterIps;  // the adapter list at the end
    std::vector<int> addedToDiscovery;
    std::vector<int> searched;  // within the running run
    int discoveryRuns;
    std::vector<std::string> boxStarts;  // after the question
    int searchResult = 1;                // 0: the run has ended unanswered
  };
  const std::string failed = "Tivesta could not give ";
  const Case cases[] = {
      {"yes",
       IDYES,
       true,
       true,
       NO_ERROR,
       {7, 9},
       {"192.168.1.20", "169.254.7.7", "169.254.7.9"},
       {1, 2},
       {1, 2},
       1,
       {}},
      {"yes, after a run that ended unanswered",
       IDYES,
       true,
       true,
       NO_ERROR,
       {7, 9},
       {"192.168.1.20", "169.254.7.7", "169.254.7.9"},
       {1, 2},
       {1, 2},
       3,
       {},
       0},
      {"no", IDNO, true, true, NO_ERROR, {}, {"192.168.1.20"}, {}, {}, 1, {}},
      {"claims fail",
       IDYES,
       true,
       true,
       ERROR_ACCESS_DENIED,
       {7, 9},
       {"192.168.1.20"},
       {},
       {},
       1,
       {failed + "enp3s0 a link-local address.\r\n", failed + "eth1 "}},
      {"only the unaddressed ports",
       IDYES,
       true,
       false,
       NO_ERROR,
       {7, 9},
       {"169.254.7.7", "169.254.7.9"},
       {1},
       {1},
       1,
       {}},
      {"only the unaddressed ports, claims fail",
       IDYES,
       true,
       false,
       ERROR_ACCESS_DENIED,
       {7, 9},
       {},
       {},
       {},
       0,
       {failed + "enp3s0 ", failed + "eth1 ", "No Network Adaptor found", "IP address"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    services.calls.clear();
    services.claims.clear();
    services.addedToDiscovery.clear();
    services.searched.clear();
    services.searchResult = c.searchResult;
    services.beginCalls = 0;
    services.claimResult = c.claimResult;
    services.adapters.clear();
    if (c.otherAdapter) services.adapters = {{"veth-pc", "192.168.1.20"}};
    // The first claim waits until the test has seen the window up without it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> claiming{false};
    services.onClaim = [&] {
      if (claiming.exchange(true)) return;
      released.wait();
    };
    RecordingMessageBoxes answers(c.answer);
    Run(IDOK, [&](CMainDlg& dlg) {
      if (!c.claims.empty()) {
        ASSERT_TRUE(uitest::RunUntil([&] { return claiming.load(); }, std::chrono::seconds(5)));
        // Up, with what was there before, while the claim runs.
        EXPECT_TRUE(mainShown);
        EXPECT_EQ(dlg.m_AdapterList.GetItemCount(), c.otherAdapter ? 1 : 0);
        EXPECT_EQ(services.beginCalls, c.otherAdapter ? 1 : 0);
        if (!c.otherAdapter) {
          EXPECT_FALSE(dlg.m_OpenWebButton.IsWindowEnabled());
          EXPECT_FALSE(dlg.m_RefreshButton.IsWindowEnabled());
        }
        release.set_value();
        uitest::RunUntil(
            [&] {
              return answers.Shown().size() >= 1 + c.boxStarts.size() &&
                     services.beginCalls == c.discoveryRuns &&
                     services.searched.size() == c.searched.size();
            },
            std::chrono::seconds(5));
      }
      uitest::ProcessEvents();
      std::vector<std::string> ips;
      for (int row = 0; row < dlg.m_AdapterList.GetItemCount(); ++row) {
        ips.push_back(dlg.m_AdapterList.GetItemText(row, 2));
      }
      EXPECT_EQ(ips, c.adapterIps);
    });
    if (c.claims.empty()) release.set_value();
    std::lock_guard lock(services.claimsMutex);
    EXPECT_EQ(services.claims, c.claims);
    EXPECT_EQ(services.addedToDiscovery, c.addedToDiscovery);
    EXPECT_EQ(services.searched, c.searched);
    EXPECT_EQ(services.beginCalls, c.discoveryRuns);
    const auto shown = answers.Shown();
    ASSERT_EQ(shown.size(), 1 + c.boxStarts.size());
    EXPECT_EQ(shown[0].text, question);
    EXPECT_EQ(shown[0].type, MB_YESNO | MB_ICONQUESTION);
    for (std::size_t i = 0; i < c.boxStarts.size(); ++i) {
      EXPECT_THAT(shown[i + 1].text, ::testing::StartsWith(c.boxStarts[i]));
    }
  }
  // Without the privilege to claim, only that is told.
  services.helper.privileged = false;
  SetNetworkPrivilegeForTesting(false);
  services.adapters = {{"veth-pc", "192.168.1.20"}};
  services.claims.clear();
  RecordingMessageBoxes answers(IDYES);
  Run(IDOK, [&](CMainDlg&) { uitest::ProcessEvents(); });
  EXPECT_TRUE(services.claims.empty());
  ASSERT_EQ(answers.Shown().size(), 1u);
  EXPECT_THAT(answers.Shown()[0].text, ::testing::Not(::testing::HasSubstr("link-local")));
}

// What the helper says while the window runs: a route put back (or not) is
// told only during a session, one box each; a helper that ends by itself
// ends the session at once (state idle, lamp stopped, device un-pinned), is
// replaced, and is told once with what the new one undid.
TEST_F(MainDlgTest, HelperEventsAreToldOnceAndADeadHelperEndsTheSessionAndIsReplaced) {
  using Kind = NetworkHelperEvent::Kind;
  services.restarted.restored =
      "Tivesta was stopped during an earlier session... removed the "
      "route 10.0.0.5/32";
  Run(IDOK, [&](CMainDlg& dlg) {
    uitest::ProcessEvents();
    ASSERT_TRUE(services.wake);
    // Idle: a late word about a route concerns nothing.
    services.Tell({Kind::RoutePutBack, "10.0.0.5", ""});
    uitest::ProcessEvents();
    EXPECT_TRUE(boxes.Shown().empty());

    std::snprintf(ProductTable[0].ProductModel, sizeof ProductTable[0].ProductModel, "KX-100");
    ProductTable[0].Ip.Set("10.0.0.5");
    SessionDevice.Pin(ProductTable[0]);
    SessionState.store(SessionAcceptedState);
    BlinkTimerMark = dlg.SetTimer(BlinkTimerId, 500);
    dlg.m_Indicator.ShowWindow(SW_SHOW);
    services.Tell({Kind::RoutePutBack, "10.0.0.5", ""});
    services.Tell({Kind::RouteNotPutBack, "10.0.0.5", "No such device"});
    uitest::ProcessEvents();
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(boxes.Shown()[0].text, std::string(kRouteLostStart) + "10.0.0.5" + kRoutePutBackEnd);
    EXPECT_EQ(boxes.Shown()[1].text, std::string(kRouteLostStart) + "10.0.0.5" +
                                         kRouteNotPutBackMiddle + "No such device" +
                                         kRouteNotPutBackEnd);
    EXPECT_EQ(SessionState.load(), SessionAcceptedState);

    boxes.Clear();
    services.calls.clear();
    services.Tell({Kind::Ended, "", "it was killed by signal 9 (SIGKILL)"});
    uitest::ProcessEvents();
    EXPECT_EQ(SessionState.load(), SessionIdle);
    EXPECT_FALSE(SessionDevice.Get());
    EXPECT_EQ(BlinkTimerMark, 0u);
    EXPECT_FALSE(dlg.m_Indicator.IsWindowVisible());
    EXPECT_TRUE(dlg.m_OpenWebButton.IsWindowEnabled());
    // Nothing asks the dead helper to restore: the new one's start does.
    EXPECT_EQ(services.calls, std::vector<std::string>{"restart helper"});
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text,
              std::string(kHelperEndedStart) + "it was killed by signal 9 (SIGKILL)" +
                  kHelperEndedSession + "KX-100" + kHelperEndedSessionEnd + "\r\n\r\n" +
                  services.restarted.restored + kHelperRestarted);
    EXPECT_EQ(boxes.Shown()[0].type, MB_OK | MB_ICONWARNING);
  });
  EXPECT_FALSE(services.wake) << "the wake goes with the window";
}

}  // namespace
