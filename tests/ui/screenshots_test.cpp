// The README's pictures of the main window show what the program shows: the
// screenshot tool's staging (tests/ui/screenshot_stage.h) is run here and
// every cell of the adapter and products lists is checked against what the
// program writes there. A staging that writes a cell by hand the way the
// program never does (colon-separated MACs, an adapter's gateway, a model
// with leading blanks) fails.
#include <QRegularExpression>
#include <string>
#include <vector>

#include "gmock/gmock.h"

#include "core/adapter_table.h"
#include "core/session_state.h"
#include "gtest/gtest.h"
#include "platform/iphlp/backend.h"
#include "platform/kernel/privileges.h"
#include "platform/kernel/shell.h"
#include "platform/net/winsock.h"
#include "platform/ui/memory_window.h"
#include "platform/ui/message_box.h"
#include "tests/ui/list_gestures.h"
#include "tests/ui/screenshot_stage.h"
#include "tests/ui/ui_test_env.h"
#include "ui/main/main_dlg.h"
#include "ui/widgets/dialogs.h"

using namespace os;

namespace {

bool Matches(const std::string& text, const char* pattern) {
  return QRegularExpression(QRegularExpression::anchoredPattern(pattern))
      .match(QString::fromStdString(text))
      .hasMatch();
}

// Every cell of a list, as rows of texts.
std::vector<std::vector<std::string>> Cells(CListCtrl& list) {
  std::vector<std::vector<std::string>> rows;
  for (int row = 0; row < list.GetItemCount(); ++row) {
    rows.emplace_back();
    for (int column = 0; column < 5; ++column) rows.back().push_back(list.GetItemText(row, column));
  }
  return rows;
}

void ExpectTheProgramsCells(CMainDlg& dlg, const std::string& picture) {
  SCOPED_TRACE(picture);
  const auto adapters = Cells(dlg.m_AdapterList);
  ASSERT_FALSE(adapters.empty());
  for (const auto& row : adapters) {
    // The host network layer's MAC, and no gateway: it never fills that column.
    EXPECT_TRUE(Matches(row[1], "[0-9A-F]{2}(-[0-9A-F]{2}){5}")) << row[1];
    EXPECT_TRUE(Matches(row[2], "[0-9.]+")) << row[2];
    EXPECT_TRUE(Matches(row[3], "[0-9.]+")) << row[3];
    EXPECT_EQ(row[4], "");
  }
  const auto products = Cells(dlg.m_ProductList);
  ASSERT_FALSE(products.empty());
  for (const auto& row : products) {
    // The reply handler's texts: the device's own, its MAC in lower case.
    EXPECT_TRUE(Matches(row[0], "\\S(.*\\S)?")) << "model '" << row[0] << "'";
    EXPECT_TRUE(Matches(row[1], "\\S(.*\\S)?")) << "name '" << row[1] << "'";
    EXPECT_TRUE(Matches(row[2], "[0-9a-f]{2}(-[0-9a-f]{2}){5}")) << row[2];
    EXPECT_TRUE(Matches(row[3], "[0-9.]+")) << row[3];
  }
  // One selected product, highlighted and marked.
  EXPECT_EQ(uitest::ShownSelection(dlg), uitest::OneSelection(0));
  const bool session = picture == "main-window-session.png";
  EXPECT_EQ(products[0][4], session ? "* ##" : "##");
  EXPECT_EQ(dlg.m_Indicator.IsWindowVisible(), session);
}

TEST(ScreenshotsTest, ThePicturesShowTheWindowAsTheProgramFillsIt) {
  if (!uitest::EnterOwnNetworkNamespace()) {
    GTEST_SKIP() << "needs a network namespace of its own for the single-instance lock";
  }
  ResetSessionState();
  ResetAdapterTable();
  SetWSAStartupResultForTesting(0);
  SetNetworkPrivilegeForTesting(true);
  RecordingMessageBoxes boxes;
  RecordingShell shell;
  FakeIpHelper host;
  shots::BuildHost(host);
  ScopedIpHelperBackend useHost(host);
  shots::Services services;
  std::vector<std::string> pictures;
  {
    CMainDlg dlg(services);
    ScopedMainWindow main(&dlg);
    uitest::RunModal(
        dlg,
        [&](CDialog&) {
          shots::StageMainWindow(dlg, [&](const char* name) {
            pictures.push_back(name);
            ExpectTheProgramsCells(dlg, name);
          });
        },
        IDOK, [](CDialog&) -> std::optional<int> { return IDOK; });
  }
  EXPECT_EQ(pictures, (std::vector<std::string>{"main-window.png", "main-window-session.png"}));
  EXPECT_TRUE(boxes.Texts().empty()) << ::testing::PrintToString(boxes.Texts());
  SetNetworkPrivilegeForTesting(std::nullopt);
}

}  // namespace
