// The first end-to-end run: the real main window (offscreen) with the real
// discovery and host network, in a PC namespace joined by a veth pair to a
// simulated device in another subnet.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <string>

#include "core/adapter_table.h"
#include "core/session_state.h"
#include "discovery/kx_find.h"
#include "gtest/gtest.h"
#include "platform/iphlp/helper_client.h"
#include "platform/iphlp/route_command.h"
#include "platform/kernel/shell.h"
#include "platform/ui/memory_window.h"
#include "platform/ui/message_box.h"
#include "resources/resource.h"
#include "tests/support/device_link.h"
#include "tests/support/http_get.h"
#include "tests/ui/ui_test_env.h"
#include "ui/main/linked_services.h"
#include "ui/main/main_dlg.h"
#include "ui/widgets/dialogs.h"

using namespace os;

namespace {

class EndToEndTest : public tivesta_test::NetnsTest {
 protected:
  void SetUp() override {
    NetnsTest::SetUp();
    // The window starts the helper of this build tree (the test program does
    // not sit next to it); each case's helper runs in that case's namespace.
#ifdef TIVESTA_HELPER_PATH
    SetNetworkHelperPathForTesting(TIVESTA_HELPER_PATH);
#endif
  }
};

// The PC's main route table as `ip` shows it.
std::string RouteTable(tivesta_test::DeviceLink& link) {
  return link.RunInPc({"ip", "-4", "route", "show", "table", "main"}).output;
}

TEST_F(EndToEndTest, MainWindowListsAdapterAndRoutesAndDiscoversADeviceInAnotherSubnet) {
  ASSERT_TRUE(StartLink());  // the PC at 192.168.1.20/24, the device KX-100 at 10.0.0.5
  ResetSessionState();
  ResetAdapterTable();
  ResetDiscoveryForTesting();
  RecordingMessageBoxes boxes;
  int warnings = 0;

  CMainDlg dlg(LinkedServices());
  ScopedMainWindow main(&dlg);
  uitest::RunModal(
      dlg,
      [&](CDialog&) {
        CListCtrl& products = dlg.m_ProductList;
        const bool listed = uitest::RunUntil(
            [&] {
              return products.GetItemCount() > 0 && products.GetItemText(0, 4).ends_with("##");
            },
            std::chrono::seconds(10));
        ASSERT_TRUE(listed) << "no product listed; messages: "
                            << ::testing::PrintToString(boxes.Texts());

        bool adapterListed = false;
        for (int i = 0; i < dlg.m_AdapterList.GetItemCount(); ++i) {
          adapterListed |= dlg.m_AdapterList.GetItemText(i, 2) == "192.168.1.20";
        }
        EXPECT_TRUE(adapterListed);
        bool subnetRouteListed = false;
        for (int i = 0; i < dlg.m_RouteList.GetItemCount(); ++i) {
          subnetRouteListed |=
              dlg.m_RouteList.GetItemText(i, 0).find("192.168.1.0") != std::string::npos;
        }
        EXPECT_TRUE(subnetRouteListed);

        EXPECT_NE(products.GetItemText(0, 0).find("KX-100"), std::string::npos);
        EXPECT_EQ(products.GetItemText(0, 3), "10.0.0.5");
        EXPECT_EQ(products.GetItemState(0, LVIS_SELECTED), LVIS_SELECTED);
        EXPECT_EQ(dlg.m_ProductGroup.GetWindowText(), "Products List----Current Selected 1");
        EXPECT_TRUE(dlg.m_OpenWebButton.IsWindowEnabled());
        EXPECT_TRUE(dlg.m_RefreshButton.IsWindowEnabled());
      },
      IDOK,
      [&](CDialog& d) -> std::optional<int> {
        if (dynamic_cast<CProceedDlg*>(&d)) ++warnings;
        return IDOK;  // the start-up warning is answered Yes
      });
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(boxes.Texts().empty()) << ::testing::PrintToString(boxes.Texts());
}

TEST_F(EndToEndTest, OpenWebReachesTheDeviceInAnotherSubnetAndClosingRestoresTheRoutes) {
  ASSERT_TRUE(StartLink());  // session=accept by default
  ResetSessionState();
  ResetAdapterTable();
  ResetDiscoveryForTesting();
  RecordingMessageBoxes boxes;
  RecordingShell shell;  // the browser is recorded, never started
  const std::string before = RouteTable(link());
  int notices = 0;

  CMainDlg dlg(LinkedServices());
  ScopedMainWindow main(&dlg);
  uitest::RunModal(
      dlg,
      [&](CDialog&) {
        ASSERT_TRUE(uitest::RunUntil([&] { return dlg.m_OpenWebButton.IsWindowEnabled(); },
                                     std::chrono::seconds(10)))
            << ::testing::PrintToString(boxes.Texts());
        dlg.SendMessage(WM_COMMAND, IDC_OPEN_WEB, 0);
        EXPECT_EQ(notices, 1);
        ASSERT_TRUE(uitest::RunUntil([] { return SessionState.load() == SessionAcceptedState; },
                                     std::chrono::seconds(10)));
        uitest::RunUntil([&] { return !shell.OpenedUrls().empty(); }, std::chrono::seconds(2));
        EXPECT_EQ(shell.OpenedUrls(), std::vector<std::string>{"http://10.0.0.5"});
        // Open Web's own two requests may go out before the worker has added the
        // host route, and be refused for want of one; the receiver repeats the
        // request each pass until the answer, so only one is sure to arrive.
        EXPECT_GE(link().WaitForLog({"rx", "cmd=3", "device=0a:1b:2c:3d:4e:5f"}), 1u);

        WaitForRouteCommands();
        const std::string hostRoute =
            link().RunInPc({"ip", "-4", "route", "show", "table", "main", "10.0.0.5"}).output;
        EXPECT_NE(hostRoute.find("10.0.0.5 dev tv-pc"), std::string::npos) << hostRoute;
        EXPECT_NE(hostRoute.find("scope link"), std::string::npos) << hostRoute;
        EXPECT_EQ(hostRoute.find("via"), std::string::npos) << hostRoute;

        const std::string page = tivesta_test::HttpGet("10.0.0.5");
        EXPECT_NE(page.find("200"), std::string::npos) << page;
        EXPECT_NE(page.find("KX-100"), std::string::npos) << page;
      },
      IDOK,  // then Exit
      [&](CDialog& d) -> std::optional<int> {
        if (dynamic_cast<CSubnetNoticeDlg*>(&d)) ++notices;
        return IDOK;
      });
  EXPECT_EQ(link().WaitForLog({"rx", "cmd=5", "device=0a:1b:2c:3d:4e:5f"}, 10), 10u);
  EXPECT_EQ(RouteTable(link()), before);
  EXPECT_TRUE(boxes.Texts().empty()) << ::testing::PrintToString(boxes.Texts());
}

}  // namespace
