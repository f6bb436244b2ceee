// The real window (the driver program, with its helper) and three simulated
// devices in another subnet: whatever gesture picked a row of the products
// list, Open Web routes to and asks a session of the device in the
// highlighted row, and no other.
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/device_link.h"
#include "tests/support/eventually.h"
#include "tests/ui/window_netns_test.h"
#include "tests/ui/window_process.h"

namespace {

using namespace std::chrono_literals;

struct Pick {
  const char* name;
  // Driver commands; "announce" makes the third device answer now (it does
  // not answer the window's requests by itself).
  std::vector<std::string> steps;
  int row;  // the highlighted row after them
};

void PrintTo(const Pick& pick, std::ostream* out) {
  *out << pick.name;
}

class SelectionTest : public uitest::WindowNetnsTest, public ::testing::WithParamInterface<Pick> {
 protected:
  std::vector<tivesta_test::SimDevice> devices_ = [] {
    auto devices = tivesta_test::NumberedDevices(3);
    devices[2].extra = "answer=never";
    return devices;
  }();
};

TEST_P(SelectionTest, OpenWebActsOnTheHighlightedDevice) {
  const Pick& pick = GetParam();
  tivesta_test::LinkOptions options;
  options.devices = devices_;
  ASSERT_TRUE(StartLink(options));
  uitest::WindowProcess window(uitest::WindowOptions{dir_, dir_ + "/window.err", {}, false});
  ASSERT_EQ(window.Command("wait-products 2 20", 30s), "ok 2")
      << window.ErrorOutput() << window.EventsText();
  for (const std::string& step : pick.steps) {
    if (step == "announce") {
      ASSERT_EQ(link().Control("find-reply 2"), "ok");
      ASSERT_EQ(window.Command("wait-products 3 10", 20s), "ok 3") << window.EventsText();
    } else {
      ASSERT_EQ(window.Command(step, 30s).substr(0, 2), "ok") << step << window.EventsText();
    }
  }
  // One truth: the highlighted row is the selected index, the marked row and
  // the caption's number. A row picked while the receiver still writes its
  // cells has no address yet, and its marker is put back by the result that
  // follows them, so the window is given the moment that takes.
  const std::string r = std::to_string(pick.row);
  const std::string agreed =
      "ok h=" + r + " s=" + r + " m=" + r + " c=" + std::to_string(pick.row + 1) + " ip=";
  std::string selection;
  tivesta_test::Eventually(
      [&] {
        selection = window.Command("selection");
        return selection.substr(0, agreed.size()) == agreed && selection.size() > agreed.size();
      },
      2s);
  ASSERT_EQ(selection.substr(0, agreed.size()), agreed) << selection;
  const std::string ip = selection.substr(agreed.size());

  ASSERT_EQ(window.Command("open-web"), "ok");
  ASSERT_EQ(window.Command("wait-state 2 10", 20s), "ok 2") << window.EventsText();
  const std::string routes = link().RunInPc({"ip", "-4", "route", "show", "table", "main"}).output;
  for (const tivesta_test::SimDevice& device : devices_) {
    const bool chosen = device.ip == ip;
    EXPECT_EQ(("\n" + routes).find("\n" + device.ip + " ") != std::string::npos, chosen)
        << device.ip << " chosen " << ip << ":\n"
        << routes;
    EXPECT_EQ(link().CountLog({"rx", "cmd=3", "device=" + device.mac}) > 0, chosen)
        << device.ip << " asked for a session; chosen " << ip;
  }
  ASSERT_EQ(window.Command("exit"), "ok");
  EXPECT_TRUE(window.WaitForExit(30s)) << window.ErrorOutput();
}

INSTANTIATE_TEST_SUITE_P(
    Gestures, SelectionTest,
    ::testing::Values(
        Pick{"left_click", {"announce", "gesture left 2"}, 2},
        Pick{"right_click", {"announce", "gesture right 1"}, 1},
        Pick{"middle_click", {"announce", "gesture middle 2"}, 2},
        Pick{"arrows", {"announce", "gesture key Down", "gesture key Down", "gesture key Up"}, 1},
        Pick{"home_end", {"announce", "gesture key End", "gesture key Home", "gesture key End"}, 2},
        Pick{"typing", {"announce", "gesture type K"}, 1},
        Pick{"drag", {"announce", "gesture drag 0 2"}, 2},
        Pick{"click_below_the_rows", {"announce", "gesture left 1", "gesture below"}, 1},
        // The first product of the new run is highlighted, so it is the one.
        Pick{"refresh_between_picks",
             {"announce", "gesture left 2", "refresh", "wait-products 2 20", "announce"},
             0},
        // A reply listed after the pick does not move it.
        Pick{"reply_during_a_pick", {"gesture left 1", "announce"}, 1}),
    [](const ::testing::TestParamInfo<Pick>& info) { return std::string(info.param.name); });

}  // namespace
