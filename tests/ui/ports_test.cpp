// Ports that come and go while the real window runs (the driver, with its
// helper child, in the PC namespace): a second veth pair is made once the
// window is up, with a simulated device of its own behind it.
//  - With an address: its row appears and the device is listed within a
//    second of its answer, without Refresh; the first device stays listed.
//  - Without one: the window offers it a link-local address (the driver
//    answers Yes), and the device is listed once it has one.
//  - Deleted during a session with its device: one sentence says so, the
//    session ends, and the tables are exactly as they were before it.
#include <chrono>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "tests/support/eventually.h"
#include "tests/support/http_get.h"
#include "tests/ui/window_netns_test.h"
#include "tests/ui/window_process.h"

namespace {

using namespace std::chrono_literals;
using uitest::WindowProcess;

constexpr const char* kFirstDevice = "10.0.0.5";
constexpr const char* kSecondDevice = "10.0.1.5";

tivesta_test::LinkOptions SecondLink(std::vector<std::string> pcAddresses) {
  tivesta_test::LinkOptions options;
  options.pcInterface = "tv-pc2";
  options.deviceInterface = "tv-dev2";
  options.pcAddresses = std::move(pcAddresses);
  tivesta_test::SimDevice device;
  device.mac = "0a:1b:2c:3d:4e:60";
  device.ip = kSecondDevice;
  device.model = "KX-200";
  device.name = "bench";
  options.devices = {device};
  return options;
}

class PortsTest : public uitest::WindowNetnsTest {
 protected:
  // The window with the first device listed and selected.
  std::unique_ptr<WindowProcess> StartWindow() {
    auto window = std::make_unique<WindowProcess>(
        uitest::WindowOptions{dir_, dir_ + "/window.err", {}, false});
    EXPECT_GT(window->pid(), 0);
    EXPECT_EQ(window->Command("wait-product 20", 30s), std::string("ok ") + kFirstDevice)
        << window->ErrorOutput() << window->EventsText();
    return window;
  }
  static std::vector<std::string> BoxesWith(WindowProcess& window, const std::string& words) {
    std::vector<std::string> boxes;
    for (const auto& e : window.Events()) {
      if (e.rfind("box ", 0) == 0 && e.find(words) != std::string::npos) boxes.push_back(e);
    }
    return boxes;
  }
  // The second device's row, once the window lists it.
  static bool ListsSecondDevice(WindowProcess& window) {
    return window.Command("wait-products 2 1", 5s) == "ok 2" &&
           window.Command("gesture left 1") == "ok" &&
           window.Command("selection").find(std::string("ip=") + kSecondDevice) !=
               std::string::npos;
  }
};

TEST_F(PortsTest, APortMadeWithAnAddressIsSearchedAtOnceAndItsDeviceListedWithoutRefresh) {
  ASSERT_TRUE(StartLink());
  auto window = StartWindow();
  ASSERT_EQ(window->Command("products"), "ok 1");

  ASSERT_TRUE(StartLink(SecondLink({"192.168.2.20/24"})));
  // The device answers the window's request on the new port...
  ASSERT_EQ(link(1).WaitForLog({"tx", "cmd=2"}, 1, 15s), 1u) << window->EventsText();
  const auto answered = std::chrono::steady_clock::now();
  // ... and is listed within a second, beside the first one.
  EXPECT_EQ(window->Command("wait-products 2 2"), "ok 2") << window->EventsText();
  EXPECT_LT(std::chrono::steady_clock::now() - answered, 1s) << "listed too late";
  EXPECT_EQ(link(1).CountLog({"rx", "cmd=1"}) > 0, true);

  const std::string adapters = window->Command("adapters");
  EXPECT_NE(adapters.find("tv-pc2/192.168.2.20"), std::string::npos) << adapters;
  // Nothing was cleared: the first device keeps its row and the selection.
  EXPECT_EQ(window->Command("selection"), std::string("ok h=0 s=0 m=0 c=1 ip=") + kFirstDevice);
  ASSERT_EQ(window->Command("gesture left 1"), "ok");
  EXPECT_NE(window->Command("selection").find(std::string("ip=") + kSecondDevice),
            std::string::npos);
  EXPECT_TRUE(BoxesWith(*window, "").empty()) << window->EventsText();
}

TEST_F(PortsTest, APortThatComesUpWithoutAnAddressIsOfferedOneAndItsDeviceListed) {
  ASSERT_TRUE(StartLink());
  auto window = StartWindow();

  ASSERT_TRUE(StartLink(SecondLink({})));
  EXPECT_TRUE(window->WaitForEvent("box The network port tv-pc2 is connected but has no IPv4", 20s))
      << window->EventsText();
  // Yes (the driver's answer): claimed, listed, searched.
  EXPECT_TRUE(tivesta_test::Eventually([&] { return ListsSecondDevice(*window); }, 40s))
      << window->EventsText();
  const std::string adapters = window->Command("adapters");
  EXPECT_NE(adapters.find("tv-pc2/169.254."), std::string::npos) << adapters;
  // Offered once per port and run: down and up again, it is not asked again.
  ASSERT_EQ(link().RunInPc({"ip", "link", "set", "tv-pc2", "down"}).exitCode, 0);
  ASSERT_EQ(link().RunInPc({"ip", "-4", "addr", "flush", "dev", "tv-pc2"}).exitCode, 0);
  ASSERT_EQ(link().RunInPc({"ip", "link", "set", "tv-pc2", "up"}).exitCode, 0);
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(BoxesWith(*window, "is connected but has no IPv4").size(), 1u) << window->EventsText();
  EXPECT_NE(window->Command("adapters").find("tv-pc2 (no address)/0.0.0.0"), std::string::npos)
      << window->Command("adapters");
}

TEST_F(PortsTest, APortDeletedDuringASessionEndsItWithOneSentenceAndTheTablesAsBefore) {
  ASSERT_TRUE(StartLink());
  const std::string before = Tables();
  auto window = StartWindow();
  ASSERT_TRUE(StartLink(SecondLink({"192.168.2.20/24"})));
  ASSERT_TRUE(tivesta_test::Eventually([&] { return ListsSecondDevice(*window); }, 20s))
      << window->EventsText();
  ASSERT_EQ(window->Command("open-web"), "ok");
  ASSERT_EQ(window->Command("wait-state 2 10", 20s), "ok 2") << window->EventsText();
  EXPECT_TRUE(tivesta_test::Eventually([&] {
    return !tivesta_test::HttpGet(kSecondDevice).empty();
  })) << Tables();
  const std::size_t boxesBefore = BoxesWith(*window, "").size();

  ASSERT_EQ(link().RunInPc({"ip", "link", "del", "tv-pc2"}).exitCode, 0);
  EXPECT_EQ(window->Command("wait-state 0 5"), "ok 0") << window->EventsText();
  EXPECT_TRUE(window->WaitForEvent(
      "box The network port tv-pc2 was removed, so the session with KX-200 has ended.", 5s))
      << window->EventsText();
  EXPECT_TRUE(tivesta_test::Eventually([&] { return Tables() == before; }, 5s)) << Tables();
  // One sentence, nothing after it (the helper's word on the lost route included).
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(BoxesWith(*window, "").size(), boxesBefore + 1) << window->EventsText();
  EXPECT_EQ(window->Command("lamp"), "ok still");
  const std::string adapters = window->Command("adapters");
  EXPECT_NE(adapters.find("tv-pc2 (removed)/0.0.0.0"), std::string::npos) << adapters;
  // The products stay listed, and the first device still opens.
  EXPECT_EQ(window->Command("products"), "ok 2");

  ASSERT_EQ(window->Command("exit"), "ok");
  const auto status = window->WaitForExit(30s);
  ASSERT_TRUE(status.has_value()) << window->ErrorOutput();
  EXPECT_EQ(Tables(), before);
}

}  // namespace
