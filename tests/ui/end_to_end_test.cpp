// The first end-to-end run: the real main window (offscreen) with the real
// discovery and host network, in a PC namespace joined by a veth pair to a
// simulated device in another subnet.
#include <QApplication>
#include <chrono>

#include "core/adapter_table.h"
#include "core/session_state.h"
#include "discovery/kx_find.h"
#include "gtest/gtest.h"
#include "platform/ui/memory_window.h"
#include "platform/ui/message_box.h"
#include "tests/support/device_link.h"
#include "tests/ui/ui_test_env.h"
#include "ui/main/main_dlg.h"
#include "ui/widgets/dialogs.h"

using namespace os;

namespace {

class EndToEndTest : public tivesta_test::NetnsTest {};

// Lets the window run until `done` holds or the time is up.
bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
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
        const bool listed = RunUntil(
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

}  // namespace
