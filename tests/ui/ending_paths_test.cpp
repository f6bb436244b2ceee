// Every way the utility ends, run for real: the window (the driver program,
// with its privileged helper child) in the PC namespace, the simulated device
// across a veth pair in another subnet. The PC's LAN has a router with an
// administrator's permanent neighbour entry and a default route through it;
// during the session the device asks for an ARP refresh. Whatever the ending,
// the route tables and the permanent/noarp neighbour entries are afterwards
// exactly what they were before the window started, and the router's entry
// never changes while the window runs.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "tests/support/device_link.h"
#include "tests/support/eventually.h"
#include "tests/support/http_get.h"
#include "tests/ui/window_netns_test.h"
#include "tests/ui/window_process.h"

namespace {

using namespace std::chrono_literals;
using tivesta_test::DeviceLink;
using tivesta_test::LinkOptions;
using uitest::WindowProcess;

constexpr const char* kRouter = "192.168.1.1";
constexpr const char* kDevice = "10.0.0.5";
// CAP_NET_ADMIN (12) and CAP_NET_RAW (13).
constexpr unsigned long long kHelperCapabilities = (1ULL << 12) | (1ULL << 13);

// Samples the router's neighbour entry while it lives; every sample must
// equal the first.
class RouterWatch {
 public:
  explicit RouterWatch(const DeviceLink& link) : link_(link) {
    first_ = Sample();
    thread_ = std::thread([this] {
      while (!stop_) {
        const std::string now = Sample();
        if (now != first_) {
          std::lock_guard lock(mutex_);
          changes_.insert(now);
        }
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~RouterWatch() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::string& first() const { return first_; }
  std::set<std::string> changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }

 private:
  std::string Sample() const {
    return link_.RunInPc({"ip", "-4", "neigh", "show", kRouter, "dev", link_.pcInterface()}).output;
  }
  const DeviceLink& link_;
  std::string first_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::set<std::string> changes_;
  std::thread thread_;
};

enum class Ending {
  Exit,           // the Exit button
  CloseBox,       // the window's close box
  Signal,         // kill(window, signal): SIGTERM, SIGINT, SIGHUP
  Kill,           // SIGKILL of the window: the helper puts the tables back
  DeviceClose,    // the device's close command (type 5)
  ExitLink,       // the ExitTivesta link of the device's page: its close command follows
  Denial,         // the device denies the request (type 90)
  NoAnswer,       // the device never answers: the 5 s response timer ends the request
  Restart,        // two double-clicks on the route list
  IgnoredHangup,  // SIGHUP ignored from the start stays ignored; then Exit
  Direct,         // the device is already reachable: Open Web opens it and the window ends
};

struct EndingCase {
  const char* name;
  Ending ending;
  int signal = 0;
  // A Help window left open when the ending comes ("about", "netinfo").
  const char* modal = nullptr;
  // A route to the device's address on a second link of the PC, metric 77
  // and protocol 42, before the window starts; the session's route command
  // replaces it, and it must come back exactly.
  bool routeOnOtherLink = false;
};

std::ostream& operator<<(std::ostream& out, const EndingCase& c) {
  return out << c.name;
}

class EndingPathsTest : public uitest::WindowNetnsTest,
                        public ::testing::WithParamInterface<EndingCase> {
 protected:
  // The PC's link with its router, and the session's device in 10.0.0.0/8.
  bool StartNetwork(const std::string& deviceWords, bool routeOnOtherLink) {
    LinkOptions options;
    options.devices[0].extra = deviceWords;
    if (!StartLink(options)) return false;
    const auto& pc = link().pcInterface();
    Run({"ip", "neigh", "replace", kRouter, "lladdr", "02:00:00:00:00:01", "dev", pc, "nud",
         "permanent"});
    Run({"ip", "route", "add", "default", "via", kRouter, "dev", pc});
    if (routeOnOtherLink) {
      LinkOptions other;
      other.pcAddresses = {"192.168.2.20/24"};
      other.devices = {};
      other.pcInterface = "tv-pc2";
      other.deviceInterface = "tv-dev2";
      other.startSimulator = false;
      if (!StartLink(other)) return false;
      link(1).RunInDevice({"ip", "link", "set", "dev", "tv-dev2", "up"});
      Run({"ip", "route", "add", std::string(kDevice) + "/32", "dev", "tv-pc2", "metric", "77",
           "proto", "42"});
    }
    return !::testing::Test::HasFailure();
  }

  void Run(const std::vector<std::string>& argv) {
    const auto result = link().RunInPc(argv);
    ASSERT_EQ(result.exitCode, 0) << argv.back() << ": " << result.output;
  }

  std::unique_ptr<WindowProcess> StartWindow(std::vector<int> ignored = {}) {
    const std::string log = dir_ + "/window" + std::to_string(++windows_) + ".err";
    auto window = std::make_unique<WindowProcess>(uitest::WindowOptions{dir_, log, ignored, false});
    EXPECT_GT(window->pid(), 0);
    return window;
  }

  // Discovery lists the device and the helper runs; returns the helper's pid.
  pid_t WaitUntilListed(WindowProcess& window) {
    EXPECT_EQ(window.Command("wait-product 20", 30s), std::string("ok ") + kDevice)
        << window.ErrorOutput() << window.EventsText();
    const std::string helper = window.Command("helper-pid");
    EXPECT_EQ(helper.rfind("ok ", 0), 0u) << helper;
    return helper.rfind("ok ", 0) == 0 ? static_cast<pid_t>(std::stoi(helper.substr(3))) : 0;
  }

  static std::vector<std::string> Boxes(WindowProcess& window) {
    std::vector<std::string> boxes;
    for (const auto& e : window.Events()) {
      if (e.rfind("box ", 0) == 0) boxes.push_back(e.substr(4));
    }
    return boxes;
  }

  int windows_ = 0;
};

// The window holds no capability at all; its helper child exactly the two
// it needs; the bounding set is left so a window run by root can start it.
void ExpectPrivilegeSplit(pid_t window, pid_t helper) {
  for (const char* field : {"CapEff", "CapPrm", "CapAmb", "CapInh"}) {
    EXPECT_EQ(uitest::StatusMask(window, field), 0ULL) << "window " << field;
  }
  EXPECT_EQ(uitest::StatusMask(window, "CapBnd"), uitest::StatusMask(::getpid(), "CapBnd"));
  EXPECT_EQ(uitest::StatusMask(helper, "CapEff"), kHelperCapabilities);
  EXPECT_EQ(uitest::StatusMask(helper, "CapPrm"), kHelperCapabilities);
  EXPECT_EQ(uitest::StatusMask(helper, "CapAmb"), 0ULL);
}

bool Exited(const std::optional<int>& status) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

TEST_P(EndingPathsTest, TablesAreAsBeforeAndTheRouterEntryNeverChanges) {
  const EndingCase& c = GetParam();
  const bool deviceAnswers = c.ending != Ending::Denial && c.ending != Ending::NoAnswer;
  ASSERT_TRUE(StartNetwork(deviceAnswers ? "" : "session=silent", c.routeOnOtherLink));
  if (c.ending == Ending::Direct) {
    Run({"ip", "route", "add", std::string(kDevice) + "/32", "dev", link().pcInterface(), "metric",
         "77", "proto", "42"});
  }
  const std::string before = Tables();
  RouterWatch router(link());

  std::vector<int> ignored;
  if (c.ending == Ending::IgnoredHangup) ignored.push_back(SIGHUP);
  auto window = StartWindow(ignored);
  const pid_t helper = WaitUntilListed(*window);
  ASSERT_GT(helper, 0) << window->ErrorOutput();
  ExpectPrivilegeSplit(window->pid(), helper);

  ASSERT_EQ(window->Command("open-web"), "ok");
  if (c.ending == Ending::Direct) {
    ASSERT_TRUE(Exited(window->WaitForExit(30s))) << window->ErrorOutput();
    EXPECT_TRUE(window->WaitForEvent("launch Open http://10.0.0.5", 1s)) << window->EventsText();
  } else {
    // Accepted, or still waiting for an answer that will not come.
    const std::string state = deviceAnswers ? "2" : "1";
    ASSERT_EQ(window->Command("wait-state " + state + " 10"), "ok " + state)
        << window->EventsText();
    // There is something to put back: the session's host route on the link
    // (its route command is carried out without Open Web waiting for it).
    EXPECT_TRUE(tivesta_test::Eventually([&] {
      return Routes().find(std::string(kDevice) + " dev tv-pc ") != std::string::npos;
    })) << Tables();
    EXPECT_EQ(link().Control("refresh-arp 0"), "ok");
    // The refresh is acted on within a pass of the receiver (400 ms); the
    // router watch sees any change it makes meanwhile.
    std::this_thread::sleep_for(1s);
    if (c.modal) {
      ASSERT_EQ(window->Command(std::string("open ") + c.modal), std::string("ok ") + c.modal);
      ASSERT_EQ(window->Command("modals"), "ok 1");
    }
  }

  std::optional<int> status;
  switch (c.ending) {
    case Ending::Exit:
      ASSERT_EQ(window->Command("exit"), "ok");
      status = window->WaitForExit(30s);
      break;
    case Ending::CloseBox:
      ASSERT_EQ(window->Command("close"), "ok");
      status = window->WaitForExit(30s);
      break;
    case Ending::Signal:
    case Ending::Kill:
      ASSERT_EQ(::kill(window->pid(), c.signal), 0);
      status = window->WaitForExit(30s);
      break;
    case Ending::DeviceClose:
      ASSERT_EQ(link().Control("session-close 0"), "ok");
      status = window->WaitForExit(30s);
      break;
    case Ending::ExitLink: {
      const std::string page = tivesta_test::HttpGet(kDevice, "/exit-tivesta");
      EXPECT_NE(page.find("session has ended"), std::string::npos) << page;
      status = window->WaitForExit(30s);
      break;
    }
    case Ending::Denial:
    case Ending::NoAnswer: {
      if (c.ending == Ending::Denial) {
        EXPECT_EQ(link().Control("deny 0"), "ok");
      }
      // Back to idle: the device denied, or the 5 s response timer ran out.
      ASSERT_EQ(window->Command("wait-state 0 15"), "ok 0") << window->EventsText();
      EXPECT_EQ(Boxes(*window).size(), 1u) << window->EventsText();
      EXPECT_EQ(Tables(), before) << "after the session ended, with the window open";
      ASSERT_EQ(window->Command("exit"), "ok");
      status = window->WaitForExit(30s);
      break;
    }
    case Ending::Restart:
      ASSERT_EQ(window->Command("restart"), "ok");
      // The shut-down, then 5 s before the new copy would start.
      status = window->WaitForExit(30s);
      EXPECT_TRUE(window->WaitForEvent("launch create", 1s)) << window->EventsText();
      break;
    case Ending::IgnoredHangup: {
      const unsigned long long hangup = 1ULL << (SIGHUP - 1);
      EXPECT_EQ(uitest::StatusMask(window->pid(), "SigIgn").value_or(0) & hangup, hangup);
      EXPECT_EQ(uitest::StatusMask(window->pid(), "SigCgt").value_or(hangup) & hangup, 0u);
      ASSERT_EQ(::kill(window->pid(), SIGHUP), 0);
      // Time for a close it might have started; it is still in its session.
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(window->Command("state"), "ok 2");
      EXPECT_EQ(window->WaitForExit(0s), std::nullopt);
      ASSERT_EQ(window->Command("exit"), "ok");
      status = window->WaitForExit(30s);
      break;
    }
    case Ending::Direct:
      break;
  }

  if (c.ending == Ending::Kill) {
    ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
  } else if (c.ending != Ending::Direct) {
    // Ended through its own shut-down (a signal's default action would kill it).
    ASSERT_TRUE(Exited(status)) << (status ? *status : -1) << "\n"
                                << window->ErrorOutput() << window->EventsText();
  }
  // The helper restores whatever is left when the window's socket closes,
  // then exits.
  EXPECT_TRUE(uitest::WaitUntilGone(helper, 20s));
  router.Stop();

  EXPECT_EQ(Tables(), before) << window->EventsText();
  EXPECT_TRUE(router.changes().empty()) << "router entry was: " << router.first()
                                        << "became: " << ::testing::PrintToString(router.changes());
  const bool sessionAtEnd = deviceAnswers && c.ending != Ending::Kill && c.ending != Ending::Direct;
  if (sessionAtEnd) {
    EXPECT_EQ(link().WaitForLog({"rx", "cmd=5", "device=0a:1b:2c:3d:4e:5f"}, 10), 10u);
  }
}

// Several cases start with a route to the device's address on a second link
// (SIGKILL both with and without it); the device's close and SIGTERM come
// with a Help window open.
INSTANTIATE_TEST_SUITE_P(
    Endings, EndingPathsTest,
    ::testing::Values(
        EndingCase{"exit", Ending::Exit},
        EndingCase{"exit_with_route_on_other_link", Ending::Exit, 0, nullptr, true},
        EndingCase{"close_box", Ending::CloseBox, 0, nullptr, true},
        EndingCase{"sigterm", Ending::Signal, SIGTERM},
        EndingCase{"sigint", Ending::Signal, SIGINT, nullptr, true},
        EndingCase{"sighup", Ending::Signal, SIGHUP},
        EndingCase{"sigterm_with_netinfo_open", Ending::Signal, SIGTERM, "netinfo"},
        EndingCase{"sigkill", Ending::Kill, SIGKILL},
        EndingCase{"sigkill_with_route_on_other_link", Ending::Kill, SIGKILL, nullptr, true},
        EndingCase{"device_close", Ending::DeviceClose},
        EndingCase{"exit_link_of_the_device_page", Ending::ExitLink},
        EndingCase{"device_close_with_about_open", Ending::DeviceClose, 0, "about", true},
        EndingCase{"denial", Ending::Denial, 0, nullptr, true},
        EndingCase{"no_answer", Ending::NoAnswer},
        EndingCase{"restart_gesture", Ending::Restart, 0, nullptr, true},
        EndingCase{"sighup_ignored_at_start", Ending::IgnoredHangup},
        EndingCase{"device_already_reachable", Ending::Direct}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

// A helper killed with SIGKILL mid-session cannot put anything back; nor can
// the window, killed after it. The next start's helper finds the journal,
// restores the tables before the window lists them, and the window says what
// was put back.
class JournalTest : public EndingPathsTest {};

TEST_F(JournalTest, NextStartRestoresWhatAKilledHelperLeftAndSaysSo) {
  ASSERT_TRUE(StartNetwork("", true));
  const std::string before = Tables();
  {
    RouterWatch router(link());
    auto window = StartWindow();
    const pid_t helper = WaitUntilListed(*window);
    ASSERT_GT(helper, 0);
    ASSERT_EQ(window->Command("open-web"), "ok");
    ASSERT_EQ(window->Command("wait-state 2 10"), "ok 2") << window->EventsText();
    EXPECT_EQ(link().Control("refresh-arp 0"), "ok");
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(::kill(helper, SIGKILL), 0);
    ASSERT_TRUE(uitest::WaitUntilGone(helper, 10s));
    ASSERT_EQ(::kill(window->pid(), SIGKILL), 0);
    ASSERT_TRUE(window->WaitForExit(10s));
    EXPECT_TRUE(router.changes().empty()) << ::testing::PrintToString(router.changes());
  }
  const std::string left = Tables();
  ASSERT_NE(left, before) << "the session left nothing to restore";
  EXPECT_NE(left.find(std::string(kDevice) + " dev tv-pc "), std::string::npos) << left;

  auto window = StartWindow();
  ASSERT_TRUE(window->WaitForEvent("window-up")) << window->ErrorOutput();
  // Restored before the window read the tables: its route list never shows
  // the session's host route.
  const std::string routes = window->Command("routes");
  ASSERT_EQ(routes.rfind("ok ", 0), 0u) << routes;
  std::istringstream rows(routes.substr(3));
  for (std::string row; std::getline(rows, row, ';');) {
    EXPECT_FALSE(row.rfind(std::string(kDevice) + "/", 0) == 0 &&
                 row.find("if 192.168.1.20") != std::string::npos)
        << "the window listed the session's route: " << row;
  }
  EXPECT_EQ(Tables(), before);
  const auto boxes = Boxes(*window);
  ASSERT_EQ(boxes.size(), 1u) << window->EventsText();
  EXPECT_NE(boxes[0].find(kDevice), std::string::npos) << boxes[0];

  ASSERT_EQ(window->Command("exit"), "ok");
  EXPECT_TRUE(Exited(window->WaitForExit(30s))) << window->ErrorOutput();
  EXPECT_EQ(Tables(), before);
}

// The PC's port is plugged straight into the device and has no IPv4 address.
// The window offers it a link-local address in its start-up question (the
// driver answers Yes), the helper claims one, the device is discovered on
// it and its session opens; whichever way the run ends, the address goes
// and the tables are as before.
class LinkLocalEndingTest : public EndingPathsTest {
 protected:
  std::string Addresses() { return link().RunInPc({"ip", "-4", "addr", "show"}).output; }
};

TEST_P(LinkLocalEndingTest, TheClaimedAddressGoesWithEveryEndingOfTheRun) {
  const EndingCase& c = GetParam();
  LinkOptions options;
  options.pcAddresses = {};
  ASSERT_TRUE(StartLink(options));
  const std::string before = Tables();
  const std::string addressesBefore = Addresses();
  ASSERT_EQ(addressesBefore.find("inet 169.254."), std::string::npos) << addressesBefore;

  auto window = StartWindow();
  const pid_t helper = WaitUntilListed(*window);
  ASSERT_GT(helper, 0) << window->ErrorOutput();
  const auto boxes = Boxes(*window);
  ASSERT_FALSE(boxes.empty()) << window->EventsText();
  EXPECT_EQ(boxes[0].rfind("The network port tv-pc is connected but has no IPv4 address", 0), 0u)
      << boxes[0];
  // The window is up first; the question, and the claim behind it, follow.
  const auto events = window->Events();
  const auto up = std::find(events.begin(), events.end(), "window-up");
  const auto asked = std::find(events.begin(), events.end(), "box " + boxes[0]);
  EXPECT_LT(up, asked) << window->EventsText();
  EXPECT_NE(Addresses().find("inet 169.254."), std::string::npos) << Addresses();

  ASSERT_EQ(window->Command("open-web"), "ok");
  ASSERT_EQ(window->Command("wait-state 2 10"), "ok 2") << window->EventsText();
  EXPECT_TRUE(tivesta_test::Eventually([&] {
    return Routes().find(std::string(kDevice) + " dev tv-pc ") != std::string::npos;
  })) << Tables();

  std::optional<int> status;
  switch (c.ending) {
    case Ending::Exit:
      ASSERT_EQ(window->Command("exit"), "ok");
      break;
    case Ending::DeviceClose:
      ASSERT_EQ(link().Control("session-close 0"), "ok");
      break;
    default:
      ASSERT_EQ(::kill(window->pid(), c.signal), 0);
      break;
  }
  status = window->WaitForExit(30s);
  ASSERT_TRUE(status) << window->ErrorOutput();
  EXPECT_TRUE(uitest::WaitUntilGone(helper, 20s));
  EXPECT_EQ(Addresses(), addressesBefore);
  EXPECT_EQ(Tables(), before) << window->EventsText();
}

// A second port, unaddressed, with a device of its own: the device on the
// addressed port is listed while that port's claim still runs, and the
// second device once the port has its address.
TEST_F(LinkLocalEndingTest, DiscoveryGoesOnOnTheOtherPortsWhileOneIsClaimed) {
  ASSERT_TRUE(StartLink());
  LinkOptions second;
  second.pcAddresses = {};
  second.pcInterface = "tv-pc2";
  second.deviceInterface = "tv-dev2";
  second.devices = {tivesta_test::SimDevice{"0a:1b:2c:3d:4e:60", "10.0.1.5", "KX-200", "lab", ""}};
  ASSERT_TRUE(StartLink(second));
  const std::string before = Tables();
  auto window = StartWindow();
  ASSERT_EQ(window->Command("wait-product 20", 30s), std::string("ok ") + kDevice)
      << window->ErrorOutput() << window->EventsText();
  EXPECT_EQ(Addresses().find("inet 169.254."), std::string::npos)
      << "listed only after the claim:\n"
      << Addresses();
  ASSERT_EQ(window->Command("wait-products 2 30", 40s), "ok 2") << window->EventsText();
  EXPECT_NE(Addresses().find("inet 169.254."), std::string::npos) << Addresses();
  ASSERT_EQ(window->Command("exit"), "ok");
  ASSERT_TRUE(window->WaitForExit(30s)) << window->ErrorOutput();
  EXPECT_EQ(Addresses().find("inet 169.254."), std::string::npos) << Addresses();
  EXPECT_EQ(Tables(), before) << window->EventsText();
}

INSTANTIATE_TEST_SUITE_P(LinkLocal, LinkLocalEndingTest,
                         ::testing::Values(EndingCase{"exit", Ending::Exit},
                                           EndingCase{"device_close", Ending::DeviceClose},
                                           EndingCase{"sigterm", Ending::Signal, SIGTERM},
                                           EndingCase{"sigkill", Ending::Kill, SIGKILL}),
                         [](const ::testing::TestParamInfo<EndingCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
