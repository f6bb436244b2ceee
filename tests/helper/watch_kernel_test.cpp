// A session's route kept while the session lives, on a real kernel: the PC at
// 192.168.1.20/24 on v0, the helper's on-link route to a device at 10.0.0.8.
// Someone else removes it (the port goes down and up, a flush of our
// protocol's routes); the helper makes it again at once, says so once, and
// every ending still leaves the tables exactly as they were.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/iphlp/helper_protocol.h"
#include "platform/net/inet.h"
#include "tests/helper/device_answer.h"
#include "tests/helper/helper_process.h"
#include "tests/iphlp/netns.h"
#include "tests/support/eventually.h"

namespace {

namespace proto = os::helper_protocol;
using helper_test::HelperProcess;
using netns::Exec;
using ::testing::HasSubstr;

constexpr int kQuietMs = 300;

enum class Loss { LinkDownUp, FlushOurProtocol };
enum class Ending { Restore, Killed };

struct Case {
  Loss loss;
  Ending ending;
};

class RouteKept : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    std::string why;
    if (!netns::EnterFreshNamespace(why)) GTEST_SKIP() << why;
    netns::AddVeth("v0", "v1", "192.168.1.20/24");
    index_ = netns::IndexOf("v0");
    char dir[] = "/tmp/tivesta-watch-test-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    runtimeDir_ = dir;
  }
  void TearDown() override {
    if (!runtimeDir_.empty()) std::filesystem::remove_all(runtimeDir_);
  }

  static std::string Tables() {
    return Exec({"ip", "-4", "route", "show", "table", "all"}) +
           Exec({"ip", "-4", "neigh", "show", "nud", "permanent"});
  }
  static std::string DeviceRoute() { return Exec({"ip", "-4", "route", "show", "10.0.0.8"}); }

  // The route a session makes on this platform: on-link, through the port's
  // own address.
  proto::Request SessionRoute() const {
    proto::Request r;
    r.kind = proto::RequestKind::SetRoute;
    r.route.dwForwardDest = os::inet_addr("10.0.0.8");
    r.route.dwForwardMask = 0xFFFFFFFFu;
    r.route.dwForwardNextHop = os::inet_addr("192.168.1.20");
    r.route.dwForwardIfIndex = index_;
    r.route.dwForwardMetric1 = 1;
    return r;
  }

  std::string runtimeDir_;
  unsigned index_ = 0;
};

TEST_P(RouteKept, ARemovedRouteIsPutBackOnceAndTheEndingIsStillExact) {
  const Case c = GetParam();
  const std::string before = Tables();
  std::optional<HelperProcess> helper(std::in_place, runtimeDir_);
  ASSERT_TRUE(helper->greeting() && helper->greeting()->privileged);
  ASSERT_TRUE(helper_test::AnswerHelper(*helper, "v0", "v1", index_, "192.168.1.20",
                                        "192.168.1.255", "10.0.0.8"));
  const auto made = helper->Send(SessionRoute());
  ASSERT_TRUE(made);
  ASSERT_EQ(made->code, os::NO_ERROR) << made->detail;
  ASSERT_THAT(DeviceRoute(), HasSubstr("10.0.0.8 dev v0 proto 78"));
  const std::string during = Tables();

  if (c.loss == Loss::LinkDownUp) {
    Exec({"ip", "link", "set", "v0", "down"});
    // Down, the port can hold no route: the helper waits, and says nothing.
    EXPECT_EQ(DeviceRoute(), "");
    EXPECT_FALSE(helper->NextNotice(kQuietMs));
    Exec({"ip", "link", "set", "v0", "up"});
  } else {
    Exec({"ip", "route", "flush", "proto", "78"});
  }
  const auto removed = std::chrono::steady_clock::now();
  EXPECT_TRUE(tivesta_test::Eventually([] { return !DeviceRoute().empty(); },
                                       std::chrono::milliseconds(1000)));
  EXPECT_LT(std::chrono::steady_clock::now() - removed, std::chrono::seconds(1));
  const auto notice = helper->NextNotice(1000);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->kind, proto::NoticeKind::PutBack);
  EXPECT_EQ(notice->address, os::inet_addr("10.0.0.8"));
  EXPECT_FALSE(helper->NextNotice(kQuietMs)) << "said once";
  EXPECT_EQ(Tables(), during);

  if (c.ending == Ending::Restore) {
    const auto restored = helper->Send(proto::Request{proto::RequestKind::Restore, {}, {}});
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->code, os::NO_ERROR) << restored->detail;
    EXPECT_EQ(Tables(), before);
    // Its own undo is no loss: nothing is put back, nothing said.
    EXPECT_FALSE(helper->NextNotice(kQuietMs));
    EXPECT_EQ(Tables(), before);
    EXPECT_EQ(helper->CloseAndWait(), 0);
  } else {
    helper->SignalAndWait(SIGKILL);
    helper.reset();
    HelperProcess next(runtimeDir_);
    ASSERT_TRUE(next.greeting());
    EXPECT_THAT(next.greeting()->restored, HasSubstr("10.0.0.8/32"));
  }
  EXPECT_EQ(Tables(), before);
}

// A route that cannot come back (its port is gone for good) is told once,
// with the kernel's reason, and the undo at the end still succeeds.
TEST_F(RouteKept, ARouteWhosePortIsGoneIsToldOnceAndTheUndoStillSucceeds) {
  netns::AddVeth("v2", "v3", "192.168.2.20/24");
  HelperProcess helper(runtimeDir_);
  ASSERT_TRUE(helper.greeting() && helper.greeting()->privileged);
  ASSERT_TRUE(helper_test::AnswerHelper(helper, "v2", "v3", netns::IndexOf("v2"), "192.168.2.20",
                                        "192.168.2.255", "10.0.0.8"));
  proto::Request route = SessionRoute();
  route.route.dwForwardNextHop = os::inet_addr("192.168.2.20");
  route.route.dwForwardIfIndex = netns::IndexOf("v2");
  ASSERT_EQ(helper.Send(route)->code, os::NO_ERROR);
  Exec({"ip", "link", "del", "v2"});
  const auto notice = helper.NextNotice(1000);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->kind, proto::NoticeKind::NotPutBack);
  EXPECT_FALSE(notice->detail.empty());
  // Later changes elsewhere do not repeat it.
  Exec({"ip", "link", "set", "v0", "down"});
  Exec({"ip", "link", "set", "v0", "up"});
  EXPECT_FALSE(helper.NextNotice(kQuietMs));
  const auto restored = helper.Send(proto::Request{proto::RequestKind::Restore, {}, {}});
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->code, os::NO_ERROR) << restored->detail;
  EXPECT_EQ(DeviceRoute(), "");
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.loss == Loss::LinkDownUp ? "LinkDownUp" : "Flush") +
         (info.param.ending == Ending::Restore ? "ThenRestore" : "ThenKilled");
}

INSTANTIATE_TEST_SUITE_P(Helper, RouteKept,
                         ::testing::Values(Case{Loss::LinkDownUp, Ending::Restore},
                                           Case{Loss::LinkDownUp, Ending::Killed},
                                           Case{Loss::FlushOurProtocol, Ending::Restore},
                                           Case{Loss::FlushOurProtocol, Ending::Killed}),
                         CaseName);

}  // namespace
