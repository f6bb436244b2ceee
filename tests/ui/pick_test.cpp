// The device the user picked is the device opened, whatever happens behind
// the window's back, run for real: the window (the driver program, with its
// helper child) in the PC namespace, simulated devices in another subnet.
//  - A port without an address is claimed a link-local address while the
//    user picks a device on the other port and presses Open Web: the claim
//    ends behind the different-subnet notice (or before it), its port's
//    device is listed after the others, and the session goes to the
//    highlighted device; when the list is rebuilt behind the notice, to none,
//    and the user is told why.
//  - The helper dies during a session whose device a Refresh no longer
//    lists: afterwards the highlight, the selection and the device Open Web
//    acts on are one, and a later answer moves none of them.
//  - Exit while a claim runs ends the window within a second; the helper
//    removes the claimed address and the tables are as they were.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "session/session_texts.h"
#include "tests/support/device_link.h"
#include "tests/support/eventually.h"
#include "tests/ui/window_netns_test.h"
#include "tests/ui/window_process.h"

namespace {

using namespace std::chrono_literals;
using tivesta_test::LinkOptions;
using tivesta_test::SimDevice;
using uitest::WindowProcess;

// The claimed port's own device, in a subnet of its own.
const SimDevice kClaimedPortDevice{"0a:1b:2c:3d:4e:60", "10.0.1.5", "KX-200", "lab", ""};

class PickTest : public uitest::WindowNetnsTest {
 protected:
  // The tables and the addresses of the PC.
  std::string Tables() {
    return WindowNetnsTest::Tables() + link().RunInPc({"ip", "-4", "-o", "addr", "show"}).output;
  }
  bool Claimed() {
    return link()
               .RunInPc({"ip", "-4", "addr", "show", "dev", "tv-pc2"})
               .output.find("inet 169.254.") != std::string::npos;
  }
  bool Routed(const std::string& ip) {
    return link().RunInPc({"ip", "-4", "route", "show", ip}).output.find("proto 78") !=
           std::string::npos;
  }
  // A session was asked of the device with this MAC, on either link.
  std::size_t SessionRequests(std::size_t linkIndex, const std::string& mac) {
    return link(linkIndex).CountLog({"rx", "cmd=3", "device=" + mac});
  }

  // Port tv-pc (192.168.1.20/24) with `devices`, and port tv-pc2, connected
  // but without an address, with kClaimedPortDevice.
  bool StartTwoPorts(const std::vector<SimDevice>& devices) {
    LinkOptions first;
    first.devices = devices;
    if (!StartLink(first)) return false;
    LinkOptions second;
    second.pcAddresses = {};
    second.pcInterface = "tv-pc2";
    second.deviceInterface = "tv-dev2";
    second.devices = {kClaimedPortDevice};
    return StartLink(second);
  }

  std::unique_ptr<WindowProcess> StartWindow() {
    auto window = std::make_unique<WindowProcess>(
        uitest::WindowOptions{dir_, dir_ + "/window.err", {}, false});
    EXPECT_GT(window->pid(), 0);
    return window;
  }
  static std::vector<std::string> Boxes(WindowProcess& window) {
    std::vector<std::string> boxes;
    for (const auto& e : window.Events()) {
      if (e.rfind("box ", 0) == 0) boxes.push_back(e.substr(4));
    }
    return boxes;
  }
  // The driver's one line for the selection: the highlight, SelectedIndex,
  // the marked row and the caption all at `row`, showing `ip`.
  static std::string OneSelection(int row, const std::string& ip) {
    return "ok h=" + std::to_string(row) + " s=" + std::to_string(row) +
           " m=" + std::to_string(row) + " c=" + std::to_string(row + 1) + " ip=" + ip;
  }
  static std::string Selection(WindowProcess& window, const std::string& expected) {
    std::string now;
    // A row's cells are written just after it is listed; the marker with them.
    tivesta_test::Eventually(
        [&] {
          now = window.Command("selection");
          return now == expected;
        },
        5s);
    return now;
  }
};

enum class Behind { Nothing, ClaimEnds, ListRebuilt };

struct ClaimCase {
  const char* name;
  // Open Web while the claim runs: the window waits for the helper, and the
  // claim ends behind the notice (what else happens there).
  bool openWebDuringTheClaim;
  Behind behindTheNotice;
};

void PrintTo(const ClaimCase& c, std::ostream* out) {
  *out << c.name;
}

class ClaimPickTest : public PickTest, public ::testing::WithParamInterface<ClaimCase> {};

TEST_P(ClaimPickTest, TheSessionGoesToTheHighlightedDeviceOrToNone) {
  const ClaimCase& c = GetParam();
  const auto devices = tivesta_test::NumberedDevices(2);
  ASSERT_TRUE(StartTwoPorts(devices));
  const std::string before = Tables();
  auto window = StartWindow();
  ASSERT_EQ(window->Command("wait-products 2 30", 40s), "ok 2")
      << window->ErrorOutput() << window->EventsText();
  ASSERT_FALSE(Claimed()) << "the claim was over before the pick; the test shows nothing";
  // The user picks the second device on the addressed port.
  ASSERT_EQ(window->Command("gesture left 1"), "ok");
  ASSERT_EQ(Selection(*window, OneSelection(1, devices[1].ip)), OneSelection(1, devices[1].ip));

  if (c.openWebDuringTheClaim) {
    ASSERT_EQ(window->Command("hold-notice"), "ok");
    ASSERT_EQ(window->Command("press-open-web"), "ok");
    ASSERT_TRUE(window->WaitForEvent("modal notice", 60s)) << window->EventsText();
    if (c.behindTheNotice == Behind::ClaimEnds) {
      // The claimed port's device answers the search of its port.
      EXPECT_EQ(window->Command("wait-products 3 30", 40s), "ok 3") << window->EventsText();
      EXPECT_TRUE(Claimed());
    } else if (c.behindTheNotice == Behind::ListRebuilt) {
      // Refresh, pressed behind the notice: a new run lists the devices
      // anew and its first one is highlighted.
      ASSERT_EQ(window->Command("refresh"), "ok");
      EXPECT_EQ(window->Command("wait-products 2 30", 40s).substr(0, 2), "ok");
    }
    ASSERT_EQ(window->Command("close-notice"), "ok") << window->EventsText();
  } else {
    // The claim ends and its port is searched: the pick stays.
    ASSERT_EQ(window->Command("wait-products 3 40", 50s), "ok 3") << window->EventsText();
    EXPECT_TRUE(Claimed());
    EXPECT_EQ(Selection(*window, OneSelection(1, devices[1].ip)), OneSelection(1, devices[1].ip));
    ASSERT_EQ(window->Command("open-web"), "ok");
  }

  if (c.behindTheNotice == Behind::ListRebuilt) {
    // Nothing changed, nobody was asked, and the user was told why.
    EXPECT_TRUE(window->WaitForEvent(std::string("box ") + kPickChangedText, 10s))
        << window->EventsText();
    EXPECT_EQ(window->Command("state"), "ok 0");
    for (const SimDevice& device : devices) {
      EXPECT_FALSE(Routed(device.ip)) << device.ip;
      EXPECT_EQ(SessionRequests(0, device.mac), 0u) << device.ip;
    }
  } else {
    ASSERT_EQ(window->Command("wait-state 2 10", 20s), "ok 2") << window->EventsText();
    EXPECT_TRUE(Routed(devices[1].ip));
    EXPECT_GT(SessionRequests(0, devices[1].mac), 0u);
    EXPECT_FALSE(Routed(devices[0].ip));
    EXPECT_EQ(SessionRequests(0, devices[0].mac), 0u);
    EXPECT_EQ(Selection(*window, OneSelection(1, devices[1].ip)), OneSelection(1, devices[1].ip));
  }
  EXPECT_FALSE(Routed(kClaimedPortDevice.ip));
  EXPECT_EQ(SessionRequests(1, kClaimedPortDevice.mac), 0u);
  // The search line counts what the list shows.
  const std::string status = window->Command("status");
  EXPECT_EQ(status.find("no device answered"), std::string::npos) << status;

  const std::string helper = window->Command("helper-pid");
  ASSERT_EQ(helper.rfind("ok ", 0), 0u) << helper;
  ASSERT_EQ(window->Command("exit"), "ok");
  const auto status_ = window->WaitForExit(30s);
  ASSERT_TRUE(status_ && WIFEXITED(*status_)) << window->ErrorOutput();
  EXPECT_TRUE(uitest::WaitUntilGone(static_cast<pid_t>(std::stoi(helper.substr(3))), 20s));
  EXPECT_EQ(Tables(), before) << window->EventsText();
}

INSTANTIATE_TEST_SUITE_P(
    Claims, ClaimPickTest,
    ::testing::Values(ClaimCase{"a_pick_survives_the_claim", false, Behind::Nothing},
                      ClaimCase{"the_claim_ends_behind_the_notice", true, Behind::ClaimEnds},
                      ClaimCase{"the_list_is_rebuilt_behind_the_notice", true,
                                Behind::ListRebuilt}),
    [](const ::testing::TestParamInfo<ClaimCase>& info) { return std::string(info.param.name); });

// The session's device (row 2) answers only when it announces itself, so a
// Refresh during its session lists the other two; then the helper dies. The
// session ends, and the selection goes where the highlight is: row 0. The
// device announces itself again and is listed in row 2, taking nothing; Open
// Web opens the device in row 0.
TEST_F(PickTest, AfterTheHelpersDeathTheHighlightTheSelectionAndOpenWebAgree) {
  LinkOptions options;
  options.devices = tivesta_test::NumberedDevices(3);
  options.devices[2].extra = "answer=never";
  const auto& devices = options.devices;
  ASSERT_TRUE(StartLink(options));
  const std::string before = Tables();
  auto window = StartWindow();
  ASSERT_EQ(window->Command("wait-products 2 30", 40s), "ok 2")
      << window->ErrorOutput() << window->EventsText();
  ASSERT_EQ(link().Control("find-reply 2"), "ok");
  ASSERT_EQ(window->Command("wait-products 3 10", 20s), "ok 3") << window->EventsText();
  ASSERT_EQ(window->Command("gesture left 2"), "ok");
  const std::string picked = Selection(*window, OneSelection(2, devices[2].ip));
  ASSERT_EQ(picked, OneSelection(2, devices[2].ip));
  ASSERT_EQ(window->Command("open-web"), "ok");
  ASSERT_EQ(window->Command("wait-state 2 10", 20s), "ok 2") << window->EventsText();
  ASSERT_TRUE(Routed(devices[2].ip));

  ASSERT_EQ(window->Command("refresh"), "ok");
  ASSERT_EQ(window->Command("wait-products 2 30", 40s), "ok 2") << window->EventsText();
  const std::string helper = window->Command("helper-pid");
  ASSERT_EQ(helper.rfind("ok ", 0), 0u) << helper;
  ASSERT_EQ(::kill(static_cast<pid_t>(std::stoi(helper.substr(3))), SIGKILL), 0);
  ASSERT_EQ(window->Command("wait-state 0 10", 20s), "ok 0") << window->EventsText();
  ASSERT_TRUE(window->WaitForEvent("box Tivesta's helper program ended unexpectedly", 10s))
      << window->EventsText();
  EXPECT_EQ(Selection(*window, OneSelection(0, devices[0].ip)), OneSelection(0, devices[0].ip));

  // The new helper opens sessions only with devices it has heard itself: the
  // picked device answers again first (its answer is handled before the next
  // one's row appears). The session's device answers again: listed last, it
  // takes nothing.
  ASSERT_EQ(link().Control("find-reply 0"), "ok");
  ASSERT_EQ(link().Control("find-reply 2"), "ok");
  ASSERT_EQ(window->Command("wait-products 3 10", 20s), "ok 3") << window->EventsText();
  EXPECT_EQ(Selection(*window, OneSelection(0, devices[0].ip)), OneSelection(0, devices[0].ip));
  const std::size_t askedBefore = SessionRequests(0, devices[2].mac);
  ASSERT_EQ(window->Command("open-web"), "ok");
  ASSERT_EQ(window->Command("wait-state 2 10", 20s), "ok 2") << window->EventsText();
  EXPECT_TRUE(Routed(devices[0].ip));
  EXPECT_GT(SessionRequests(0, devices[0].mac), 0u);
  EXPECT_FALSE(Routed(devices[2].ip));
  EXPECT_EQ(SessionRequests(0, devices[2].mac), askedBefore);

  const std::string next = window->Command("helper-pid");
  ASSERT_EQ(window->Command("exit"), "ok");
  ASSERT_TRUE(window->WaitForExit(30s)) << window->ErrorOutput();
  if (next.rfind("ok ", 0) == 0) {
    EXPECT_TRUE(uitest::WaitUntilGone(static_cast<pid_t>(std::stoi(next.substr(3))), 20s));
  }
  EXPECT_EQ(Tables(), before) << window->EventsText();
}

// Exit while the helper still probes for a port's address: the window does
// not wait for the claim. It ends within a second; the helper, once its
// claim is over, finds the window gone, removes the address it claimed and
// ends; the tables are as they were.
TEST_F(PickTest, ExitDuringAClaimEndsWithinASecondAndLeavesTheTablesAsTheyWere) {
  ASSERT_TRUE(StartTwoPorts({SimDevice{}}));
  const std::string before = Tables();
  auto window = StartWindow();
  ASSERT_EQ(window->Command("wait-product 30", 40s), "ok 10.0.0.5")
      << window->ErrorOutput() << window->EventsText();
  ASSERT_FALSE(Claimed()) << "the claim was over before Exit; the test shows nothing";
  const std::string helper = window->Command("helper-pid");
  ASSERT_EQ(helper.rfind("ok ", 0), 0u) << helper;

  ASSERT_EQ(window->Command("exit"), "ok");
  const auto pressed = std::chrono::steady_clock::now();
  const auto status = window->WaitForExit(30s);
  const auto took = std::chrono::steady_clock::now() - pressed;
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << window->ErrorOutput();
  EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms";
  EXPECT_TRUE(uitest::WaitUntilGone(static_cast<pid_t>(std::stoi(helper.substr(3))), 40s));
  EXPECT_FALSE(Claimed());
  EXPECT_EQ(Tables(), before) << window->EventsText();
}

}  // namespace
