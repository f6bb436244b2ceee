// A session's route kept while the session lives, on a real kernel
// (kernel_fixture.h), the session with a device at 10.0.0.8 on v0. Someone
// else removes the route (the port goes down and up, a flush of our
// protocol's routes, a flood of changes that overruns the helper's watch): the
// helper makes it again at once, says so once, and every ending still leaves
// the tables exactly as they were. Where the session's own conditions no
// longer hold (the port gone, renamed or its index taken by another
// interface, the device's address now in the port's subnet, another route
// with the session's key), it makes nothing and says why, once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "helper/run_name.h"
#include "platform/iphlp/helper_protocol.h"
#include "platform/net/inet.h"
#include "tests/helper/kernel_fixture.h"
#include "tests/iphlp/netns.h"
#include "tests/support/eventually.h"

namespace {

namespace proto = os::helper_protocol;
using helper_test::HelperProcess;
using helper_test::SessionRequest;
using helper_test::SessionRouteText;
using ::testing::HasSubstr;
using K = proto::RequestKind;

// Long enough for the helper's look (100 ms after the change) to have come.
constexpr int kQuietMs = 500;
constexpr int kNoticeMs = 10000;

class Watch : public helper_test::HelperOnKernel {
 protected:
  void SetUp() override {
    HelperOnKernel::SetUp();
    if (IsSkipped()) return;
    before_ = Tables();
    helper_.emplace(runtimeDir_);
    ASSERT_TRUE(helper_->greeting() && helper_->greeting()->privileged);
    mark_ = helper::RunMark(helper_->RunName(runtimeDir_));
    ASSERT_EQ(OpenSession(*helper_, "10.0.0.8"), SessionRouteText("10.0.0.8", mark_));
  }
  static std::string DeviceRoute() { return RoutesTo("10.0.0.8"); }

  std::string before_;
  std::optional<HelperProcess> helper_;
  std::uint16_t mark_ = 0;
};

enum class Loss { LinkDownUp, FlushOurProtocol };
enum class Ending { EndSession, Killed };

struct Case {
  Loss loss;
  Ending ending;
};

class RouteKept : public Watch, public ::testing::WithParamInterface<Case> {};

TEST_P(RouteKept, ARemovedRouteIsPutBackOnceAndTheEndingIsStillExact) {
  const Case c = GetParam();
  const std::string during = Tables();
  if (c.loss == Loss::LinkDownUp) {
    Exec({"ip", "link", "set", "v0", "down"});
    // Down, the port can hold no route: the helper waits, and says nothing.
    EXPECT_EQ(DeviceRoute(), "");
    EXPECT_FALSE(helper_->NextNotice(kQuietMs));
    Exec({"ip", "link", "set", "v0", "up"});
    // The port's own routes come back with it; the default route and the
    // router's entry are the administrator's to make again.
    Exec({"ip", "route", "add", "default", "via", "192.168.1.1"});
    Exec({"ip", "neigh", "replace", "192.168.1.1", "lladdr", "02:00:00:00:00:01", "dev", "v0",
          "nud", "permanent"});
  } else {
    Exec({"ip", "route", "flush", "proto", "78"});
  }
  const auto notice = helper_->NextNotice(kNoticeMs);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->kind, proto::NoticeKind::PutBack);
  EXPECT_EQ(notice->address, os::inet_addr("10.0.0.8"));
  EXPECT_EQ(DeviceRoute(), SessionRouteText("10.0.0.8", mark_));
  EXPECT_FALSE(helper_->NextNotice(kQuietMs)) << "said once";
  EXPECT_EQ(Tables(), during);

  if (c.ending == Ending::EndSession) {
    const auto ended = helper_->Send(SessionRequest(K::EndSession));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->code, os::NO_ERROR) << ended->detail;
    EXPECT_EQ(Tables(), before_);
    // Its own undo is no loss: nothing is put back, nothing said.
    EXPECT_FALSE(helper_->NextNotice(kQuietMs));
    EXPECT_EQ(Tables(), before_);
    EXPECT_EQ(helper_->CloseAndWait(), 0);
  } else {
    helper_->SignalAndWait(SIGKILL);
    helper_.reset();
    HelperProcess next(runtimeDir_);
    ASSERT_TRUE(next.greeting());
    EXPECT_THAT(next.greeting()->restored, HasSubstr("10.0.0.8/32"));
  }
  EXPECT_EQ(Tables(), before_);
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.loss == Loss::LinkDownUp ? "LinkDownUp" : "Flush") +
         (info.param.ending == Ending::EndSession ? "ThenEndSession" : "ThenKilled");
}

INSTANTIATE_TEST_SUITE_P(Helper, RouteKept,
                         ::testing::Values(Case{Loss::LinkDownUp, Ending::EndSession},
                                           Case{Loss::LinkDownUp, Ending::Killed},
                                           Case{Loss::FlushOurProtocol, Ending::EndSession},
                                           Case{Loss::FlushOurProtocol, Ending::Killed}),
                         CaseName);

// Drops of the helper's watch socket, from /proc/net/netlink (its column
// "Drops"), the socket known by the groups it joined.
unsigned long long WatchDrops() {
  std::ifstream in("/proc/net/netlink");
  std::string line;
  std::getline(in, line);
  unsigned long long drops = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string sk, eth, pid, groups, rmem, wmem, dump, locks, dropped;
    if (words >> sk >> eth >> pid >> groups >> rmem >> wmem >> dump >> locks >> dropped &&
        eth == "0" && groups == "00000055") {
      drops += std::stoull(dropped);
    }
  }
  return drops;
}

// The watch's socket overruns while its route goes: that removal is among
// what the kernel could not deliver, so "something was lost" must count as
// "anything may be gone".
TEST_F(Watch, ARemovalLostInAnOverrunIsPutBackAllTheSame) {
  const std::string during = Tables();
  const std::string batch = runtimeDir_ + "/flood";
  {
    std::ofstream out(batch);
    for (int i = 0; i < 20000; ++i) {
      out << "route add 10.100." << i / 250 << "." << i % 250 + 1 << "/32 dev v0 proto 99\n";
    }
    out << "route del 10.0.0.8/32 dev v0 proto 78\n";
  }
  // Stopped, the helper reads nothing: the flood fills its socket first, and
  // the removal of its route comes after, when nothing more fits.
  helper_->Pause();
  Exec({"ip", "-batch", batch});
  helper_->Resume();
  const auto notice = helper_->NextNotice(kNoticeMs);
  EXPECT_GT(WatchDrops(), 0u) << "the flood did not overrun the watch";
  ASSERT_TRUE(notice) << "the lost removal was never put back";
  EXPECT_EQ(notice->kind, proto::NoticeKind::PutBack);
  EXPECT_EQ(DeviceRoute(), SessionRouteText("10.0.0.8", mark_));
  Exec({"ip", "route", "flush", "proto", "99"});
  EXPECT_EQ(Tables(), during);
  EXPECT_EQ(helper_->Code(SessionRequest(K::EndSession)), os::NO_ERROR);
  EXPECT_EQ(Tables(), before_);
}

// What changes while the helper is stopped reaches it at once; the first
// thing it says is the verdict.
struct Change {
  const char* name;
  std::vector<std::vector<std::string>> commands;
  const char* why;         // in the notice's detail
  const char* routeAfter;  // `ip route show 10.0.0.8` afterwards, as the change left it
};

void PrintTo(const Change& c, std::ostream* out) {
  *out << c.name;
}

class RouteNotPutBack : public Watch, public ::testing::WithParamInterface<Change> {};

TEST_P(RouteNotPutBack, WhereTheSessionsConditionsNoLongerHoldAndItIsToldOnce) {
  const Change& c = GetParam();
  // Another run's mark than ours.
  const std::string other = std::to_string(mark_ == 1 ? 2 : mark_ - 1);
  const auto filled = [&](std::string text) {
    for (const auto& [name, value] :
         {std::pair<std::string, std::string>{"<index>", std::to_string(index())},
          {"<other>", other}}) {
      for (auto at = text.find(name); at != std::string::npos; at = text.find(name)) {
        text.replace(at, name.size(), value);
      }
    }
    return text;
  };
  const std::string routeAfter = filled(c.routeAfter);
  helper_->Pause();
  for (std::vector<std::string> command : c.commands) {
    for (std::string& word : command) word = filled(word);
    Exec(command);
  }
  helper_->Resume();
  const auto notice = helper_->NextNotice(kNoticeMs);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->kind, proto::NoticeKind::NotPutBack) << notice->detail;
  EXPECT_EQ(notice->address, os::inet_addr("10.0.0.8"));
  EXPECT_THAT(notice->detail, HasSubstr(c.why));
  EXPECT_EQ(DeviceRoute(), routeAfter);
  // Later changes do not repeat it, nor make the route.
  Exec({"ip", "link", "add", "d0", "type", "veth", "peer", "name", "d1"});
  Exec({"ip", "link", "set", "d0", "up"});
  EXPECT_FALSE(helper_->NextNotice(kQuietMs));
  EXPECT_EQ(DeviceRoute(), routeAfter);
  const auto ended = helper_->Send(SessionRequest(K::EndSession));
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, os::NO_ERROR) << ended->detail;
  EXPECT_EQ(DeviceRoute(), routeAfter);
}

const Change kChanges[] = {
    {"PortGone", {{"ip", "link", "del", "v0"}}, "The port v0 is gone", ""},
    {"PortRenamed",
     {{"ip", "link", "set", "v0", "down"},
      {"ip", "link", "set", "v0", "name", "v7"},
      {"ip", "link", "set", "v7", "up"}},
     "The port v0 that 10.0.0.8 answered on is gone",
     ""},
    {"IndexTakenByAnotherInterface",
     {{"ip", "link", "del", "v0"},
      {"ip", "link", "add", "v9", "index", "<index>", "type", "veth", "peer", "name", "v9p"},
      {"ip", "link", "set", "v9", "up"},
      {"ip", "link", "set", "v9p", "up"},
      {"ip", "addr", "add", "192.168.1.20/24", "dev", "v9"}},
     "The port v0",
     ""},
    {"DeviceNowInThePortsSubnet",
     {{"ip", "route", "del", "10.0.0.8/32", "dev", "v0", "proto", "78"},
      {"ip", "addr", "add", "10.0.0.1/24", "dev", "v0"}},
     "10.0.0.8 is in a subnet of the port v0",
     ""},
    {"AnAdministratorsRouteWithTheSessionsKey",
     {{"ip", "route", "del", "10.0.0.8/32", "dev", "v0", "proto", "78"},
      {"ip", "route", "add", "10.0.0.8/32", "dev", "v0", "proto", "static"}},
     "(10.0.0.8/32 dev v0 metric 0 proto 4)",
     "10.0.0.8 dev v0 proto static scope link \n"},
    {"AnotherRunsRouteWithTheSessionsKey",
     {{"ip", "route", "del", "10.0.0.8/32", "dev", "v0", "proto", "78"},
      {"ip", "route", "add", "10.0.0.8/32", "dev", "v0", "proto", "78", "realm", "<other>"}},
     "Another Tivesta session routes to 10.0.0.8",
     "10.0.0.8 dev v0 proto 78 scope link realm <other> \n"},
    // Replaced in place: the kernel tells only of the route that replaced it.
    {"ReplacedByAnAdministratorsRoute",
     {{"ip", "route", "replace", "10.0.0.8/32", "dev", "v0", "proto", "static"}},
     "(10.0.0.8/32 dev v0 metric 0 proto 4)",
     "10.0.0.8 dev v0 proto static scope link \n"},
};

INSTANTIATE_TEST_SUITE_P(Helper, RouteNotPutBack, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
