// A session outlives the loss of its route and of its helper, run for real:
// the window (the driver, with its helper child) in the PC namespace, the
// simulated device across a veth pair in another subnet.
//  - The PC's port goes down and up, or its route is flushed the way a
//    network manager does (ip route flush proto 78): the helper puts the
//    route back, the page loads again within a second, the window says so
//    once, and Exit, SIGTERM or SIGKILL of the window leaves the tables as
//    they were before it started.
//  - The helper is SIGKILLed mid-session: within a second the session ends
//    (the lamp stops, the state is idle), the user is told once, a new
//    helper has put the tables back, and the window goes on: a new session
//    opens and ends cleanly.
#include <signal.h>
#include <sys/wait.h>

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

constexpr const char* kDevice = "10.0.0.5";

enum class Loss { LinkDownUp, Flush };
enum class Ending { Exit, Term, Kill };

struct Case {
  const char* name;
  Loss loss;
  Ending ending;
};

class SessionSurvivesTest : public uitest::WindowNetnsTest {
 protected:
  bool DeviceRouted() {
    return link().RunInPc({"ip", "-4", "route", "show", kDevice}).output.find("proto 78") !=
           std::string::npos;
  }
  void Run(const std::vector<std::string>& argv) {
    const auto result = link().RunInPc(argv);
    ASSERT_EQ(result.exitCode, 0) << argv.back() << ": " << result.output;
  }

  std::unique_ptr<WindowProcess> StartWindow() {
    auto window = std::make_unique<WindowProcess>(
        uitest::WindowOptions{dir_, dir_ + "/window.err", {}, false});
    EXPECT_GT(window->pid(), 0);
    return window;
  }
  // The device listed, its session accepted, its page loaded; the helper's pid.
  pid_t OpenSession(WindowProcess& window) {
    EXPECT_EQ(window.Command("wait-product 20", 30s), std::string("ok ") + kDevice)
        << window.ErrorOutput() << window.EventsText();
    EXPECT_EQ(window.Command("open-web"), "ok");
    EXPECT_EQ(window.Command("wait-state 2 10", 20s), "ok 2") << window.EventsText();
    EXPECT_TRUE(tivesta_test::Eventually([&] { return !tivesta_test::HttpGet(kDevice).empty(); }))
        << Tables();
    const std::string helper = window.Command("helper-pid");
    EXPECT_EQ(helper.rfind("ok ", 0), 0u) << helper;
    return helper.rfind("ok ", 0) == 0 ? static_cast<pid_t>(std::stoi(helper.substr(3))) : 0;
  }
  static std::vector<std::string> BoxesWith(WindowProcess& window, const std::string& words) {
    std::vector<std::string> boxes;
    for (const auto& e : window.Events()) {
      if (e.rfind("box ", 0) == 0 && e.find(words) != std::string::npos) boxes.push_back(e);
    }
    return boxes;
  }
  static std::size_t Boxes(WindowProcess& window) { return BoxesWith(window, "").size(); }
};

class RouteLossTest : public SessionSurvivesTest, public ::testing::WithParamInterface<Case> {};

TEST_P(RouteLossTest, TheRouteIsPutBackThePageLoadsAgainAndTheEndIsExact) {
  const Case& c = GetParam();
  ASSERT_TRUE(StartLink());
  const std::string before = Tables();
  auto window = StartWindow();
  const pid_t helper = OpenSession(*window);
  ASSERT_GT(helper, 0) << window->ErrorOutput();
  ASSERT_TRUE(DeviceRouted());
  const std::size_t boxesBefore = Boxes(*window);

  if (c.loss == Loss::LinkDownUp) {
    Run({"ip", "link", "set", "dev", link().pcInterface(), "down"});
    ASSERT_FALSE(DeviceRouted()) << "the kernel took the route with the link";
    std::this_thread::sleep_for(300ms);
    Run({"ip", "link", "set", "dev", link().pcInterface(), "up"});
  } else {
    Run({"ip", "route", "flush", "proto", "78"});
  }
  const auto back = std::chrono::steady_clock::now();
  std::string page;
  EXPECT_TRUE(tivesta_test::Eventually(
      [&] {
        page = tivesta_test::HttpGet(kDevice);
        return !page.empty();
      },
      5s))
      << Tables();
  EXPECT_LT(std::chrono::steady_clock::now() - back, 1s) << "the page loaded again too late";
  EXPECT_NE(page.find("200 OK"), std::string::npos) << page;

  // Said once, in the window's words, and the session goes on.
  EXPECT_TRUE(window->WaitForEvent("box The route to 10.0.0.5", 5s)) << window->EventsText();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Boxes(*window), boxesBefore + 1) << window->EventsText();
  EXPECT_EQ(BoxesWith(*window, "Tivesta has put it back").size(), 1u) << window->EventsText();
  EXPECT_EQ(window->Command("state"), "ok 2");
  EXPECT_EQ(window->Command("lamp"), "ok blinking");

  std::optional<int> status;
  switch (c.ending) {
    case Ending::Exit:
      ASSERT_EQ(window->Command("exit"), "ok");
      status = window->WaitForExit(30s);
      ASSERT_TRUE(status && WIFEXITED(*status)) << window->ErrorOutput();
      break;
    case Ending::Term:
      ASSERT_EQ(::kill(window->pid(), SIGTERM), 0);
      status = window->WaitForExit(30s);
      ASSERT_TRUE(status && WIFEXITED(*status)) << window->ErrorOutput();
      break;
    case Ending::Kill:
      ASSERT_EQ(::kill(window->pid(), SIGKILL), 0);
      status = window->WaitForExit(30s);
      ASSERT_TRUE(status && WIFSIGNALED(*status));
      break;
  }
  EXPECT_TRUE(uitest::WaitUntilGone(helper, 20s));
  EXPECT_EQ(Tables(), before) << window->EventsText();
}

INSTANTIATE_TEST_SUITE_P(
    Losses, RouteLossTest,
    ::testing::Values(Case{"link_down_up_then_exit", Loss::LinkDownUp, Ending::Exit},
                      Case{"link_down_up_then_sigterm", Loss::LinkDownUp, Ending::Term},
                      Case{"link_down_up_then_sigkill", Loss::LinkDownUp, Ending::Kill},
                      Case{"flush_then_exit", Loss::Flush, Ending::Exit},
                      Case{"flush_then_sigterm", Loss::Flush, Ending::Term},
                      Case{"flush_then_sigkill", Loss::Flush, Ending::Kill}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_F(SessionSurvivesTest, AKilledHelperEndsTheSessionAtOnceAndANewOneTakesOver) {
  ASSERT_TRUE(StartLink());
  const std::string before = Tables();
  auto window = StartWindow();
  const pid_t helper = OpenSession(*window);
  ASSERT_GT(helper, 0) << window->ErrorOutput();
  ASSERT_EQ(window->Command("lamp"), "ok blinking");
  const std::size_t boxesBefore = Boxes(*window);

  ASSERT_EQ(::kill(helper, SIGKILL), 0);
  const auto killed = std::chrono::steady_clock::now();
  EXPECT_EQ(window->Command("wait-state 0 1"), "ok 0") << window->EventsText();
  EXPECT_TRUE(window->WaitForEvent("box Tivesta's helper program ended unexpectedly", 1s))
      << window->EventsText();
  EXPECT_TRUE(tivesta_test::Eventually([&] { return Tables() == before; }, 1s)) << Tables();
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 1500ms);
  EXPECT_EQ(window->Command("lamp"), "ok still");
  // The device heard that the session ended.
  EXPECT_EQ(link().WaitForLog({"rx", "cmd=5", "device=0a:1b:2c:3d:4e:5f"}, 10), 10u);
  std::this_thread::sleep_for(500ms);
  const auto told = BoxesWith(*window, "helper program ended");
  ASSERT_EQ(told.size(), 1u) << window->EventsText();
  EXPECT_NE(told[0].find("SIGKILL"), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("The session with KX-100 has ended."), std::string::npos) << told[0];
  EXPECT_NE(told[0].find(kDevice), std::string::npos) << "what the new helper undid: " << told[0];
  EXPECT_EQ(Boxes(*window), boxesBefore + 1) << window->EventsText();

  // The window never restarted; its new helper serves a new session, with a
  // device it has heard itself: one Refresh.
  const std::string next = window->Command("helper-pid");
  ASSERT_EQ(next.rfind("ok ", 0), 0u) << next;
  EXPECT_NE(std::stoi(next.substr(3)), helper);
  ASSERT_EQ(window->Command("refresh"), "ok");
  ASSERT_EQ(window->Command("wait-product 20", 30s), std::string("ok ") + kDevice);
  ASSERT_EQ(window->Command("open-web"), "ok");
  ASSERT_EQ(window->Command("wait-state 2 10", 20s), "ok 2") << window->EventsText();
  EXPECT_TRUE(DeviceRouted());
  ASSERT_EQ(window->Command("exit"), "ok");
  const auto status = window->WaitForExit(30s);
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << window->ErrorOutput();
  EXPECT_TRUE(uitest::WaitUntilGone(static_cast<pid_t>(std::stoi(next.substr(3))), 20s));
  EXPECT_EQ(Tables(), before) << window->EventsText();
}

}  // namespace
