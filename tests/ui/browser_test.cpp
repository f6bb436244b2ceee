// The device's page in a real browser. The window (offscreen, with the real
// discovery, host network and helper) opens a session with a simulated device
// in another subnet; Debian's chromium, headless, started from the PC's
// namespace as the user's browser would be, loads the address the window
// asked to open and saves a screenshot of the page. Before the session the
// same browser cannot reach the device, so the page came through the
// session's host route. Skipped where chromium is not installed.
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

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
#include "tests/support/process.h"
#include "tests/ui/ui_test_env.h"
#include "ui/main/linked_services.h"
#include "ui/main/main_dlg.h"

using namespace os;

namespace {

namespace fs = std::filesystem;

// Debian's browser, found as the desktop would find it; empty when missing.
std::string ChromiumPath() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/chromium";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// A headless browser run on `url` in this process's (the PC's) namespace:
// the page's DOM on standard output, and a screenshot when `shot` is given.
// Its profile, caches and home are a scratch folder, removed afterwards; it
// goes straight to the device, never through a proxy from the environment.
tivesta_test::CommandResult Browse(const std::string& chromium, const std::string& url,
                                   const std::string& shot = "") {
  char scratchTemplate[] = "/tmp/tivesta-browser.XXXXXX";
  const char* scratch = ::mkdtemp(scratchTemplate);
  if (scratch == nullptr) return {};
  std::vector<std::string> argv{"env",
                                std::string("HOME=") + scratch,
                                "timeout",
                                "60",
                                chromium,
                                "--headless",
                                "--no-sandbox",  // the tests run as root
                                "--disable-gpu",
                                "--no-first-run",
                                "--no-proxy-server",
                                "--disable-background-networking",
                                std::string("--user-data-dir=") + scratch + "/profile",
                                "--window-size=800,600",
                                "--dump-dom"};
  if (!shot.empty()) argv.push_back("--screenshot=" + shot);
  argv.push_back(url);
  tivesta_test::CommandResult result = tivesta_test::RunCommand(argv);
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return result;
}

class BrowserTest : public tivesta_test::NetnsTest {
 protected:
  void SetUp() override {
    chromium_ = ChromiumPath();
    if (chromium_.empty()) {
      GTEST_SKIP() << "chromium is not installed (scripts/install-deps test installs it)";
    }
    NetnsTest::SetUp();
#ifdef TIVESTA_HELPER_PATH
    SetNetworkHelperPathForTesting(TIVESTA_HELPER_PATH);
#endif
  }

  std::string chromium_;
};

TEST_F(BrowserTest, TheDevicesPageOpensInARealBrowserThroughTheSessionsHostRoute) {
  ASSERT_TRUE(StartLink());  // the PC at 192.168.1.20/24, the device KX-100 at 10.0.0.5
  ResetSessionState();
  ResetAdapterTable();
  ResetDiscoveryForTesting();
  RecordingMessageBoxes boxes;
  RecordingShell shell;  // the window's own browser launch is recorded; the test runs it
  const std::string shot = TIVESTA_BROWSER_SHOT_PATH;
  fs::remove(shot);

  const auto unreachable = Browse(chromium_, "http://10.0.0.5");
  EXPECT_EQ(unreachable.output.find("<h1>KX-100</h1>"), std::string::npos)
      << "the device answered before any session: " << unreachable.output;

  CMainDlg dlg(LinkedServices());
  ScopedMainWindow main(&dlg);
  uitest::RunModal(
      dlg,
      [&](CDialog&) {
        ASSERT_TRUE(uitest::RunUntil([&] { return dlg.m_OpenWebButton.IsWindowEnabled(); },
                                     std::chrono::seconds(10)))
            << ::testing::PrintToString(boxes.Texts());
        dlg.SendMessage(WM_COMMAND, IDC_OPEN_WEB, 0);
        ASSERT_TRUE(uitest::RunUntil([] { return SessionState.load() == SessionAcceptedState; },
                                     std::chrono::seconds(10)));
        ASSERT_TRUE(
            uitest::RunUntil([&] { return !shell.OpenedUrls().empty(); }, std::chrono::seconds(5)));
        WaitForRouteCommands();
        const std::string url = shell.OpenedUrls().front();
        EXPECT_EQ(url, "http://10.0.0.5");

        const auto page = Browse(chromium_, url, shot);
        EXPECT_EQ(page.exitCode, 0) << page.output;
        EXPECT_NE(page.output.find("<h1>KX-100</h1>"), std::string::npos) << page.output;
        EXPECT_NE(page.output.find("IP: 10.0.0.5"), std::string::npos) << page.output;
      },
      IDOK,  // then Exit, which ends the session
      [](CDialog&) -> std::optional<int> { return IDOK; });

  // The screenshot shows a page, not an empty window: more than one colour.
  QImage image(QString::fromStdString(shot));
  ASSERT_FALSE(image.isNull()) << "no screenshot at " << shot;
  EXPECT_EQ(image.width(), 800);
  std::set<QRgb> colours;
  for (int y = 0; y < image.height() && colours.size() < 2; y += 4) {
    for (int x = 0; x < image.width() && colours.size() < 2; x += 4)
      colours.insert(image.pixel(x, y));
  }
  EXPECT_GE(colours.size(), 2u);
  EXPECT_TRUE(boxes.Texts().empty()) << ::testing::PrintToString(boxes.Texts());
}

}  // namespace
