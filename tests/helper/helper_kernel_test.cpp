// The helper on a real kernel, each case in a network namespace of its own:
// the PC at 192.168.1.20/24 on v0 (v1 plays the link) with its router
// 192.168.1.1 (the default route's gateway, with an administrator's permanent
// neighbour entry) and two administrator's routes to the device 10.0.0.5: one
// of metric 77 (proto static), and one with the very key of a session's route
// (metric 1, main table), which the session replaces.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/rtnetlink.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "helper/kernel_tables.h"
#include "platform/iphlp/helper_protocol.h"
#include "platform/kernel/netns_cookie.h"
#include "platform/net/inet.h"
#include "tests/helper/device_answer.h"
#include "tests/helper/helper_process.h"
#include "tests/iphlp/netns.h"

namespace {

namespace proto = os::helper_protocol;
using helper_test::HelperProcess;
using helper_test::Member;
using netns::Exec;
using ::testing::HasSubstr;
using ::testing::Not;
using K = proto::RequestKind;

// Two users of the helper's group, neither of them root.
constexpr uid_t kMember = 4243;
constexpr uid_t kOtherMember = 4244;
constexpr gid_t kHelperGroup = 4250;

std::string TemporaryFolder(const char* what) {
  std::string path = std::string("/tmp/tivesta-") + what + "-XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
  return path;
}

class HelperOnKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!netns::EnterFreshNamespace(why)) GTEST_SKIP() << why;
    netns::AddVeth("v0", "v1", "192.168.1.20/24");
    Exec({"ip", "route", "add", "default", "via", "192.168.1.1"});
    Exec({"ip", "neigh", "replace", "192.168.1.1", "lladdr", "02:00:00:00:00:01", "dev", "v0",
          "nud", "permanent"});
    Exec({"ip", "route", "add", "10.0.0.5/32", "dev", "v0", "metric", "77", "proto", "static"});
    Exec({"ip", "route", "add", "10.0.0.5/32", "dev", "v0", "metric", "1"});
    index_ = netns::IndexOf("v0");
    runtimeDir_ = TemporaryFolder("helper-test");
    folders_.push_back(runtimeDir_);
  }
  void TearDown() override {
    for (const std::string& folder : folders_) std::filesystem::remove_all(folder);
  }

  // Every route of every table, and the entries someone made by hand.
  std::string Tables() {
    return Exec({"ip", "-4", "route", "show", "table", "all"}) +
           Exec({"ip", "-4", "neigh", "show", "nud", "permanent"}) +
           Exec({"ip", "-4", "neigh", "show", "nud", "noarp"});
  }
  std::string Router() { return Exec({"ip", "-4", "neigh", "show", "192.168.1.1", "dev", "v0"}); }
  std::string RoutesTo(const char* address) {
    return Exec({"ip", "-4", "route", "show", "table", "all", address});
  }

  // The helper as the package installs it: a copy owned by root and the
  // group, mode 0750, with the two file capabilities.
  Member InstalledMember(uid_t uid) {
    if (installed_.empty()) {
      const std::string folder = TemporaryFolder("installed");
      folders_.push_back(folder);
      ::chmod(folder.c_str(), 0755);
      installed_ = folder + "/tivesta-helper";
      std::filesystem::copy_file(TIVESTA_HELPER_PATH, installed_);
      EXPECT_EQ(::chown(installed_.c_str(), 0, kHelperGroup), 0);
      EXPECT_EQ(::chmod(installed_.c_str(), 0750), 0);
      Exec({"setcap", "cap_net_admin,cap_net_raw=ep", installed_});
    }
    return Member{uid, kHelperGroup, installed_};
  }
  // A runtime folder of that user's own.
  std::string RuntimeFolderOf(uid_t uid) {
    const std::string folder = TemporaryFolder("runtime");
    folders_.push_back(folder);
    EXPECT_EQ(::chown(folder.c_str(), uid, uid), 0);
    return folder;
  }

  proto::Request Route(K kind, const char* dest, const char* gateway, os::DWORD metric,
                       const char* mask = nullptr) {
    proto::Request r;
    r.kind = kind;
    r.route.dwForwardDest = os::inet_addr(dest);
    r.route.dwForwardMask = mask ? os::inet_addr(mask) : 0xFFFFFFFFu;
    r.route.dwForwardNextHop = os::inet_addr(gateway);
    r.route.dwForwardIfIndex = index_;
    r.route.dwForwardMetric1 = metric;
    return r;
  }
  proto::Request Neighbour(K kind, const char* address,
                           os::DWORD type = os::MIB_IPNET_TYPE_STATIC) {
    proto::Request r;
    r.kind = kind;
    r.neighbour.dwIndex = index_;
    r.neighbour.dwAddr = os::inet_addr(address);
    r.neighbour.dwType = type;
    r.neighbour.dwPhysAddrLen = 6;
    const std::uint8_t mac[6] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    std::copy(mac, mac + 6, r.neighbour.bPhysAddr);
    return r;
  }
  os::DWORD Code(HelperProcess& helper, const proto::Request& request) {
    const auto reply = helper.Send(request);
    return reply ? reply->code : 0xFFFFFFFFu;
  }

  // A device answers the helper's listener on v0 from `address` (a find
  // reply, or with command 4 an address change to it).
  void Answer(HelperProcess& helper, const char* address, std::uint8_t command = 2) {
    ASSERT_TRUE(helper_test::AnswerHelper(helper, "v0", "v1", index_, "192.168.1.20",
                                          "192.168.1.255", address, command))
        << address;
  }

  // What a session does on the on-link path: the administrator's route of
  // metric 77 out, the device's learnt entry renewed, ours in, which
  // replaces the administrator's route of the same key.
  void RunSession(HelperProcess& helper) {
    ASSERT_TRUE(helper.greeting());
    ASSERT_TRUE(helper.greeting()->privileged) << helper.greeting()->problem;
    Answer(helper, "10.0.0.5");
    Exec({"ip", "neigh", "replace", "10.0.0.5", "lladdr", "0a:1b:2c:3d:4e:5f", "dev", "v0", "nud",
          "reachable"});
    EXPECT_EQ(Code(helper, Route(K::DeleteRoute, "10.0.0.5", "0.0.0.0", 77)), os::NO_ERROR);
    EXPECT_EQ(Code(helper, Neighbour(K::DeleteNeighbour, "10.0.0.5", os::MIB_IPNET_TYPE_DYNAMIC)),
              os::NO_ERROR);
    EXPECT_EQ(Code(helper, Route(K::SetRoute, "10.0.0.5", "192.168.1.20", 1)), os::NO_ERROR);
    EXPECT_EQ(RoutesTo("10.0.0.5"), "10.0.0.5 dev v0 proto 78 scope link metric 1 \n");
  }
  // Both of the administrator's routes, exactly as they were.
  void ExpectAdministratorsRoutes() {
    EXPECT_EQ(RoutesTo("10.0.0.5"),
              "10.0.0.5 dev v0 scope link metric 1 \n"
              "10.0.0.5 dev v0 proto static scope link metric 77 \n");
  }

  std::string runtimeDir_;
  std::string installed_;
  std::vector<std::string> folders_;
  unsigned index_ = 0;
};

enum class Ending { Restore, SocketClosed, Term, Int, Hup, KillAndNextStart };

class HelperEndings : public HelperOnKernel, public ::testing::WithParamInterface<Ending> {};

// Undone newest first, with the route that stood before recorded as it was:
// either mistake loses the administrator's route of the same key for good.
TEST_P(HelperEndings, EveryEndingLeavesTheTablesExactlyAsTheyWere) {
  const std::string before = Tables();
  HelperProcess helper(runtimeDir_);
  RunSession(helper);
  ASSERT_NE(Tables(), before);
  switch (GetParam()) {
    case Ending::Restore: {
      const auto reply = helper.Send(proto::Request{K::Restore, {}, {}});
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->code, os::NO_ERROR) << reply->detail;
      EXPECT_EQ(Tables(), before);
      // Restoring twice changes nothing more; the helper goes on serving.
      EXPECT_EQ(Code(helper, proto::Request{K::Restore, {}, {}}), os::NO_ERROR);
      EXPECT_EQ(helper.CloseAndWait(), 0);
      break;
    }
    case Ending::SocketClosed:
      EXPECT_EQ(helper.CloseAndWait(), 0);
      break;
    case Ending::Term:
      EXPECT_EQ(helper.SignalAndWait(SIGTERM), 0);
      break;
    case Ending::Int:
      EXPECT_EQ(helper.SignalAndWait(SIGINT), 0);
      break;
    case Ending::Hup:
      EXPECT_EQ(helper.SignalAndWait(SIGHUP), 0);
      break;
    case Ending::KillAndNextStart: {
      EXPECT_TRUE(WIFSIGNALED(helper.SignalAndWait(SIGKILL)));
      ASSERT_NE(Tables(), before);  // nothing ran to undo them
      HelperProcess next(runtimeDir_);
      ASSERT_TRUE(next.greeting());
      const std::string report = next.greeting()->restored;
      EXPECT_THAT(report, HasSubstr("removed the route 10.0.0.5/32 dev v0 metric 1 proto 78"));
      EXPECT_THAT(report, HasSubstr("put back the route 10.0.0.5/32 dev v0 metric 1 proto 3"));
      EXPECT_THAT(report, HasSubstr("put back the route 10.0.0.5/32 dev v0 metric 77 proto 4"));
      next.CloseAndWait();
      // Said once: a later start finds nothing to put back.
      HelperProcess later(runtimeDir_);
      ASSERT_TRUE(later.greeting());
      EXPECT_EQ(later.greeting()->restored, "");
      break;
    }
  }
  EXPECT_EQ(Tables(), before);
  ExpectAdministratorsRoutes();
  // A clean end leaves no journal behind.
  if (GetParam() != Ending::KillAndNextStart) {
    EXPECT_TRUE(std::filesystem::is_empty(runtimeDir_ + "/tivesta"));
  }
}

std::string EndingName(const ::testing::TestParamInfo<Ending>& info) {
  static const char* const names[] = {"Restore", "SocketClosed", "Term",
                                      "Int",     "Hup",          "KillAndNextStart"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Helper, HelperEndings,
                         ::testing::Values(Ending::Restore, Ending::SocketClosed, Ending::Term,
                                           Ending::Int, Ending::Hup, Ending::KillAndNextStart),
                         EndingName);

// A member of the group drives the installed helper straight over its socket.
// Devices answered from the router, the second hop of a multipath route and a
// point-to-point peer, so only the policy stands between them and the tables.
class MemberOnKernel : public HelperOnKernel {
 protected:
  void SetUp() override {
    HelperOnKernel::SetUp();
    if (IsSkipped()) return;
    Exec({"ip", "route", "add", "172.16.0.0/16", "nexthop", "via", "192.168.1.1", "nexthop", "via",
          "192.168.1.2"});
    Exec({"ip", "addr", "add", "10.9.0.1", "peer", "10.9.0.2", "dev", "v0"});
  }
  void AnswerFromEveryone(HelperProcess& helper) {
    for (const char* device : {"10.0.0.5", "192.168.1.1", "192.168.1.2", "10.9.0.2"}) {
      Answer(helper, device);
    }
  }
};

TEST_F(MemberOnKernel, WhatNoSessionNeedsIsRefusedAndChangesNothing) {
  const std::string before = Tables();
  const Member member = InstalledMember(kMember);
  const std::string runtime = RuntimeFolderOf(kMember);
  HelperProcess helper(runtime, &member);
  ASSERT_TRUE(helper.greeting());
  ASSERT_TRUE(helper.greeting()->privileged) << helper.greeting()->problem;
  // The capabilities came from the file, not from root.
  EXPECT_EQ(helper_test::CapabilitySet(helper.pid(), "CapEff"),
            (1ull << CAP_NET_ADMIN) | (1ull << CAP_NET_RAW));
  AnswerFromEveryone(helper);
  const std::vector<std::pair<proto::Request, const char*>> refused = {
      {Neighbour(K::SetNeighbour, "192.168.1.1"), "the router's entry"},
      {Neighbour(K::SetNeighbour, "192.168.1.2"), "the second hop's entry"},
      {Neighbour(K::SetNeighbour, "192.168.1.77"), "an entry nobody's route goes through"},
      {Route(K::SetRoute, "10.0.0.6", "0.0.0.0", 1), "no device answered from it"},
      {Route(K::SetRoute, "1.1.1.1", "192.168.1.1", 1), "a resolver through the router"},
      {Route(K::SetRoute, "192.168.1.1", "0.0.0.0", 1), "the router"},
      {Route(K::SetRoute, "192.168.1.2", "0.0.0.0", 1), "the second hop of a multipath route"},
      {Route(K::SetRoute, "10.9.0.2", "0.0.0.0", 1), "a point-to-point peer"},
      {Route(K::SetRoute, "10.0.0.5", "10.9.0.2", 1), "through a point-to-point peer"},
      {Route(K::SetRoute, "10.0.0.5", "127.0.0.1", 1), "through loopback"},
      {Route(K::SetRoute, "10.0.0.5", "0.1.2.3", 1), "through 0.0.0.0/8"},
      {Route(K::DeleteRoute, "10.9.0.2", "0.0.0.0", 0), "the peer's route"},
      {Route(K::SetRoute, "192.168.1.20", "0.0.0.0", 1), "own address"},
      {Route(K::SetRoute, "192.168.1.255", "0.0.0.0", 1), "subnet broadcast"},
      {Route(K::SetRoute, "10.0.0.0", "0.0.0.0", 1, "255.0.0.0"), "a network route"},
      {Route(K::SetRoute, "0.0.0.0", "192.168.1.2", 1, "0.0.0.0"), "a default route"},
      {Route(K::DeleteRoute, "192.168.1.0", "0.0.0.0", 0, "255.255.255.0"), "the connected route"},
      {Route(K::DeleteRoute, "0.0.0.0", "192.168.1.1", 0, "0.0.0.0"), "the default route"},
      {Neighbour(K::DeleteNeighbour, "192.168.1.1"), "the administrator's router entry"},
  };
  for (const auto& [request, what] : refused) {
    const auto reply = helper.Send(request);
    ASSERT_TRUE(reply) << what;
    EXPECT_EQ(reply->code, os::ERROR_ACCESS_DENIED) << what;
    EXPECT_FALSE(reply->detail.empty()) << what;
  }
  EXPECT_EQ(Tables(), before);
  EXPECT_THAT(Router(), HasSubstr("02:00:00:00:00:01 PERMANENT"));
  // A device that answered is routed to as ever.
  EXPECT_EQ(Code(helper, Route(K::SetRoute, "10.0.0.5", "192.168.1.20", 1)), os::NO_ERROR);
  EXPECT_THAT(RoutesTo("10.0.0.5"), HasSubstr("proto 78"));
  // Killed, and started again: what it did is undone, what it refused was never there.
  EXPECT_TRUE(WIFSIGNALED(helper.SignalAndWait(SIGKILL)));
  HelperProcess next(runtime, &member);
  ASSERT_TRUE(next.greeting());
  EXPECT_EQ(Tables(), before);
  EXPECT_THAT(Router(), HasSubstr("02:00:00:00:00:01 PERMANENT"));
}

TEST_F(MemberOnKernel, WithoutAJournalTheHelperChangesNothingAndSaysSo) {
  const std::string before = Tables();
  const Member member = InstalledMember(kMember);
  {
    HelperProcess helper("", &member);
    ASSERT_TRUE(helper.greeting());
    EXPECT_FALSE(helper.greeting()->privileged);
    EXPECT_THAT(helper.greeting()->problem, HasSubstr("journal"));
    AnswerFromEveryone(helper);  // receiving still works
    EXPECT_EQ(Code(helper, Neighbour(K::SetNeighbour, "192.168.1.1")), os::ERROR_ACCESS_DENIED);
    EXPECT_EQ(Code(helper, Route(K::SetRoute, "10.0.0.5", "0.0.0.0", 1)), os::ERROR_ACCESS_DENIED);
    EXPECT_TRUE(WIFSIGNALED(helper.SignalAndWait(SIGKILL)));
  }
  EXPECT_EQ(Tables(), before);
  HelperProcess next(RuntimeFolderOf(kMember), &member);
  ASSERT_TRUE(next.greeting());
  EXPECT_EQ(next.greeting()->restored, "");
  EXPECT_EQ(Tables(), before);
}

TEST_F(MemberOnKernel, TheWholeSessionWorksForAMemberAndAKillIsUndoneByTheNextStart) {
  const std::string before = Tables();
  const Member member = InstalledMember(kMember);
  const std::string runtime = RuntimeFolderOf(kMember);
  {
    HelperProcess helper(runtime, &member);
    RunSession(helper);
    EXPECT_TRUE(WIFSIGNALED(helper.SignalAndWait(SIGKILL)));
  }
  ASSERT_NE(Tables(), before);
  HelperProcess next(runtime, &member);
  ASSERT_TRUE(next.greeting());
  EXPECT_NE(next.greeting()->restored, "");
  EXPECT_EQ(Tables(), before);
  ExpectAdministratorsRoutes();
}

TEST_F(MemberOnKernel, TwoUsersHelpersNeverUndoEachOther) {
  const std::string before = Tables();
  const Member first = InstalledMember(kMember);
  const Member second = InstalledMember(kOtherMember);
  const std::string firstRuntime = RuntimeFolderOf(kMember);
  {
    HelperProcess one(firstRuntime, &first);
    RunSession(one);
    const std::string during = Tables();
    {
      // The second user's start and end leave the first one's session alone.
      HelperProcess two(RuntimeFolderOf(kOtherMember), &second);
      ASSERT_TRUE(two.greeting());
      EXPECT_EQ(two.greeting()->restored, "");
      Answer(two, "10.0.0.5");
      // Its route would replace the first one's: refused while that lives.
      EXPECT_EQ(Code(two, Route(K::SetRoute, "10.0.0.5", "0.0.0.0", 1)), os::ERROR_ACCESS_DENIED);
      EXPECT_EQ(Code(two, Route(K::DeleteRoute, "10.0.0.5", "0.0.0.0", 1)),
                os::ERROR_ACCESS_DENIED);
      EXPECT_EQ(Code(two, proto::Request{K::Restore, {}, {}}), os::NO_ERROR);
      EXPECT_EQ(Tables(), during);
      EXPECT_EQ(two.CloseAndWait(), 0);
    }
    EXPECT_EQ(Tables(), during);
    // The same user's second helper (the command line, say) leaves it alone too.
    {
      HelperProcess again(firstRuntime, &first);
      ASSERT_TRUE(again.greeting());
      EXPECT_EQ(again.greeting()->restored, "");
      EXPECT_EQ(again.CloseAndWait(), 0);
    }
    EXPECT_EQ(Tables(), during);
    EXPECT_TRUE(WIFSIGNALED(one.SignalAndWait(SIGKILL)));
  }
  ASSERT_NE(Tables(), before);
  HelperProcess next(firstRuntime, &first);
  ASSERT_TRUE(next.greeting());
  EXPECT_EQ(Tables(), before);
  ExpectAdministratorsRoutes();
}

TEST_F(HelperOnKernel, TheNextHopPathsEntryIsMarkedAndFoundAgainAfterAKill) {
  const std::string before = Tables();
  {
    HelperProcess helper(runtimeDir_);
    ASSERT_TRUE(helper.greeting());
    Answer(helper, "10.0.0.5");
    // No route through it yet: the entry is nobody's next hop.
    EXPECT_EQ(Code(helper, Neighbour(K::SetNeighbour, "192.168.1.50")), os::ERROR_ACCESS_DENIED);
    EXPECT_EQ(Code(helper, Route(K::SetRoute, "10.0.0.5", "192.168.1.50", 2)), os::NO_ERROR);
    EXPECT_EQ(Code(helper, Neighbour(K::SetNeighbour, "192.168.1.50")), os::NO_ERROR);
    EXPECT_THAT(Exec({"ip", "-4", "neigh", "show", "192.168.1.50", "dev", "v0"}),
                HasSubstr("0a:1b:2c:3d:4e:5f PERMANENT proto 78"));
    EXPECT_TRUE(WIFSIGNALED(helper.SignalAndWait(SIGKILL)));
  }
  // Even with the journal gone, the mark tells the next start what is ours.
  std::filesystem::remove_all(runtimeDir_ + "/tivesta");
  HelperProcess next(runtimeDir_);
  ASSERT_TRUE(next.greeting());
  EXPECT_THAT(next.greeting()->restored, HasSubstr("removed the neighbour entry 192.168.1.50"));
  EXPECT_EQ(Tables(), before);
}

// Files as a dead helper of this user would have left them in this namespace.
void PlantJournal(const std::string& runtimeDir, std::uint64_t cookie, const std::string& text) {
  const std::string folder = runtimeDir + "/tivesta";
  std::filesystem::create_directory(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  const std::string name = folder + "/net" + std::to_string(cookie) + "-forged";
  std::ofstream(name + ".lock") << "";
  std::ofstream(name + ".journal") << text;
}

// A route request with an attribute added, as a forger would write it.
std::vector<std::uint8_t> WithAttribute(std::vector<std::uint8_t> message, std::uint16_t type,
                                        const std::vector<std::uint8_t>& payload) {
  const std::uint16_t length = static_cast<std::uint16_t>(4 + payload.size());
  message.push_back(static_cast<std::uint8_t>(length));
  message.push_back(static_cast<std::uint8_t>(length >> 8));
  message.push_back(static_cast<std::uint8_t>(type));
  message.push_back(static_cast<std::uint8_t>(type >> 8));
  message.insert(message.end(), payload.begin(), payload.end());
  while (message.size() % 4 != 0) message.push_back(0);
  const auto total = static_cast<std::uint32_t>(message.size());
  std::memcpy(message.data(), &total, 4);
  return message;
}

std::string RouteLine(const char* kind, const std::vector<std::uint8_t>& message) {
  return std::string(kind) + " " + helper::HexOf(message) + "\n";
}

// A journal may ask for what a session could have removed, and for nothing
// more; a journal of another namespace is never read at all.
TEST_F(HelperOnKernel, NothingOfAForgedJournalReachesTheTables) {
  const auto cookie = os::NetworkNamespaceCookie();
  ASSERT_TRUE(cookie);
  // The administrator's plain route to 10.0.0.7, which a session replaced: a
  // route of ours to the same address stands, as a killed helper leaves it.
  helper::RouteRecord admin = helper::NewHostRoute(os::inet_addr("10.0.0.7"), 0, index_, 5);
  // rtmsg after the 16-byte header: family, dst_len, src_len, tos, table,
  // protocol (21), scope, type, then the flags (24).
  admin.message[21] = RTPROT_STATIC;
  // Each removal is followed, as in a session's journal, by the route of ours
  // that replaced it.
  const std::string ours = RouteLine(
      "route-added", helper::NewHostRoute(os::inet_addr("10.0.0.7"), 0, index_, 5).message);
  const std::string plain = RouteLine("route-removed", admin.message) + ours;
  std::vector<std::uint8_t> onlink =
      helper::NewHostRoute(os::inet_addr("10.0.0.7"), os::inet_addr("10.99.0.1"), index_, 5)
          .message;
  onlink[21] = RTPROT_STATIC;
  onlink[24] = RTNH_F_ONLINK;
  std::vector<std::uint8_t> otherProtocol = admin.message;
  otherProtocol[21] = RTPROT_KERNEL;
  const std::vector<std::uint8_t> mtu = {8, 0, RTAX_MTU, 0, 0x78, 0x05, 0, 0};
  const std::vector<std::uint8_t> encapType = {2, 0};                 // LWTUNNEL_ENCAP_IP
  const std::vector<std::uint8_t> encap = {8, 0, 2, 0, 10, 0, 0, 1};  // LWTUNNEL_IP_DST
  struct Case {
    const char* what;
    std::string journal;
    bool ownNamespace;
    const char* expected;  // in `ip route show 10.0.0.7`, or "" for nothing
  };
  const std::string neighbour = "neighbour-set " + std::to_string(index_) +
                                " 192.168.1.50 128 0 0a1b2c3d4e5f prior 2 0 ffffffffffff\n";
  const Case cases[] = {
      {"the plain route, as a session records it", plain, true,
       "10.0.0.7 dev v0 proto static scope link metric 5"},
      {"the same from a deleted namespace", plain, false, ""},
      {"on-link by flag through a foreign gateway", RouteLine("route-removed", onlink) + ours, true,
       ""},
      {"the kernel's protocol", RouteLine("route-removed", otherProtocol) + ours, true, ""},
      {"a metrics attribute",
       RouteLine("route-removed", WithAttribute(admin.message, RTA_METRICS, mtu)) + ours, true,
       "10.0.0.7 dev v0 proto static scope link metric 5"},
      {"an encapsulation",
       RouteLine("route-removed",
                 WithAttribute(WithAttribute(admin.message, RTA_ENCAP_TYPE, encapType), RTA_ENCAP,
                               encap)) +
           ours,
       true, "10.0.0.7 dev v0 proto static scope link metric 5"},
      {"a broadcast MAC as a neighbour's prior", neighbour, true, ""},
      {"the administrator's route as one of ours",
       RouteLine("route-added",
                 helper::NewHostRoute(os::inet_addr("10.0.0.5"), 0, index_, 1).message),
       true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = Tables();
    Exec({"ip", "route", "add", "10.0.0.7/32", "dev", "v0", "proto", "78", "metric", "5"});
    Exec({"ip", "neigh", "replace", "192.168.1.50", "lladdr", "0a:1b:2c:3d:4e:5f", "dev", "v0",
          "nud", "permanent", "proto", "78"});
    PlantJournal(runtimeDir_, c.ownNamespace ? *cookie : *cookie + 1000, c.journal);
    {
      HelperProcess helper(runtimeDir_);
      ASSERT_TRUE(helper.greeting());
      EXPECT_EQ(helper.CloseAndWait(), 0);
    }
    // Ours were swept or undone; of the journal only the plain route came back.
    const std::string routes = RoutesTo("10.0.0.7");
    EXPECT_EQ(routes, c.expected[0] ? std::string(c.expected) + " \n" : "");
    EXPECT_THAT(Exec({"ip", "-4", "route", "show", "table", "all"}),
                Not(::testing::AnyOf(HasSubstr("mtu"), HasSubstr("encap"), HasSubstr("onlink"))));
    EXPECT_THAT(Exec({"ip", "-4", "neigh", "show"}), Not(HasSubstr("ff:ff:ff:ff:ff:ff")));
    EXPECT_EQ(Exec({"ip", "-4", "neigh", "show", "192.168.1.50", "dev", "v0"}), "");
    ExpectAdministratorsRoutes();
    if (!routes.empty()) Exec({"ip", "route", "del", "10.0.0.7/32", "dev", "v0", "metric", "5"});
    EXPECT_EQ(Tables(), before);
    // A journal of another namespace is left alone, read by no one here.
    std::filesystem::remove_all(runtimeDir_ + "/tivesta");
  }
}

TEST_F(HelperOnKernel, AJournalInADirectoryOthersMayWriteIsNotUsedAndNothingChanges) {
  ASSERT_EQ(::chmod(runtimeDir_.c_str(), 0777), 0);
  const std::string before = Tables();
  HelperProcess helper(runtimeDir_);
  ASSERT_TRUE(helper.greeting());
  EXPECT_FALSE(helper.greeting()->privileged);
  EXPECT_THAT(helper.greeting()->problem, HasSubstr("is not a directory of this user's own"));
  Answer(helper, "10.0.0.5");
  EXPECT_EQ(Code(helper, Route(K::SetRoute, "10.0.0.5", "0.0.0.0", 1)), os::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(std::filesystem::exists(runtimeDir_ + "/tivesta"));
  EXPECT_EQ(Tables(), before);
}

TEST_F(HelperOnKernel, TheStartAsksTheKernelForOurOwnRoutesAlone) {
  for (int i = 0; i < 50; ++i) {
    Exec({"ip", "route", "add", "10.1.0." + std::to_string(i) + "/32", "dev", "v0"});
  }
  Exec({"ip", "route", "add", "10.2.0.1/32", "dev", "v0", "proto", "78"});
  std::vector<helper::RouteRecord> routes;
  ASSERT_EQ(helper::ReadOwnRoutes(routes).error, 0);
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0].destination, os::inet_addr("10.2.0.1"));
}

TEST_F(HelperOnKernel, TheHelperHoldsExactlyTheTwoNetworkCapabilities) {
  HelperProcess helper(runtimeDir_);
  ASSERT_TRUE(helper.greeting());
  const unsigned long long wanted = (1ull << CAP_NET_ADMIN) | (1ull << CAP_NET_RAW);
  EXPECT_EQ(helper_test::CapabilitySet(helper.pid(), "CapEff"), wanted);
  EXPECT_EQ(helper_test::CapabilitySet(helper.pid(), "CapPrm"), wanted);
  EXPECT_EQ(helper_test::CapabilitySet(helper.pid(), "CapInh"), 0u);
  EXPECT_EQ(helper_test::CapabilitySet(helper.pid(), "CapAmb"), 0u);
  EXPECT_EQ(helper_test::CapabilitySet(helper.pid(), "CapBnd"), wanted);
}

// A wired port with carrier and no IPv4 address (w0, its peer w1 silent):
// the helper claims a link-local address for the run. A session's restore
// keeps it; the end of the run removes it, and so does the next start after
// a killed helper.
class LinkLocalOnKernel : public HelperOnKernel {
 protected:
  void SetUp() override {
    HelperOnKernel::SetUp();
    if (IsSkipped()) return;
    Exec({"ip", "link", "add", "w0", "type", "veth", "peer", "name", "w1"});
    Exec({"ip", "link", "set", "w0", "up"});
    Exec({"ip", "link", "set", "w1", "up"});
    port_ = netns::IndexOf("w0");
  }
  proto::Request Claim(unsigned ifIndex) {
    proto::Request r;
    r.kind = proto::RequestKind::AddLinkLocal;
    r.ifIndex = ifIndex;
    return r;
  }
  std::string PortAddresses() { return Exec({"ip", "-4", "addr", "show", "dev", "w0"}); }
  // The address the helper claimed, seen on the port with its mark.
  std::string ClaimOn(HelperProcess& helper) {
    const auto reply = helper.Send(Claim(port_));
    if (!reply || reply->code != os::NO_ERROR) {
      ADD_FAILURE() << (reply ? reply->detail : std::string("no reply"));
      return {};
    }
    const std::uint32_t host = os::ntohl(os::inet_addr(reply->detail.c_str()));
    EXPECT_GE(host, 0xA9FE0100u) << reply->detail;
    EXPECT_LE(host, 0xA9FEFEFFu) << reply->detail;
    EXPECT_THAT(PortAddresses(), HasSubstr("inet " + reply->detail + "/16"));
    // Marked as ours (this iproute2 does not print an address's protocol).
    std::vector<helper::AddressRecord> addresses;
    EXPECT_EQ(helper::ReadAddresses(addresses).error, 0);
    EXPECT_TRUE(std::any_of(addresses.begin(), addresses.end(), [&](const auto& a) {
      return a.ifIndex == port_ && a.address == os::inet_addr(reply->detail.c_str()) &&
             a.prefixLength == 16 && a.protocol == proto::kRouteProtocol;
    }));
    return reply->detail;
  }
  unsigned port_ = 0;
};

TEST_F(LinkLocalOnKernel, TheAddressOutlivesASessionAndGoesWithTheRun) {
  const std::string before = Tables() + PortAddresses();
  {
    HelperProcess helper(runtimeDir_);
    ASSERT_TRUE(helper.greeting());
    const std::string address = ClaimOn(helper);
    ASSERT_FALSE(address.empty());
    // A port that has its address now, or has one of its own, is not claimed again.
    EXPECT_EQ(Code(helper, Claim(port_)), os::ERROR_ACCESS_DENIED);
    EXPECT_EQ(Code(helper, Claim(index_)), os::ERROR_ACCESS_DENIED);
    RunSession(helper);
    EXPECT_EQ(Code(helper, proto::Request{K::Restore, {}, {}}), os::NO_ERROR);
    EXPECT_THAT(PortAddresses(), HasSubstr("inet " + address + "/16"));
    EXPECT_EQ(helper.CloseAndWait(), 0);
  }
  EXPECT_EQ(Tables() + PortAddresses(), before);
}

TEST_F(LinkLocalOnKernel, APortWithoutCarrierOrUpIsRefused) {
  HelperProcess helper(runtimeDir_);
  Exec({"ip", "link", "set", "w1", "down"});  // w0 loses its carrier
  EXPECT_EQ(Code(helper, Claim(port_)), os::ERROR_ACCESS_DENIED);
  Exec({"ip", "link", "set", "w0", "down"});
  EXPECT_EQ(Code(helper, Claim(port_)), os::ERROR_ACCESS_DENIED);
  const auto noSuchPort = helper.Send(Claim(99999));
  ASSERT_TRUE(noSuchPort);
  EXPECT_NE(noSuchPort->code, os::NO_ERROR);
  EXPECT_THAT(PortAddresses(), ::testing::Not(HasSubstr("inet ")));
}

TEST_F(LinkLocalOnKernel, AKilledHelpersAddressIsRemovedByTheNextStart) {
  const std::string before = PortAddresses();
  std::string address;
  {
    HelperProcess killed(runtimeDir_);
    address = ClaimOn(killed);
    killed.SignalAndWait(SIGKILL);
  }
  ASSERT_THAT(PortAddresses(), HasSubstr("inet " + address + "/16"));
  HelperProcess next(runtimeDir_);
  ASSERT_TRUE(next.greeting());
  EXPECT_THAT(next.greeting()->restored, HasSubstr("removed the link-local address " + address));
  EXPECT_EQ(PortAddresses(), before);
}

}  // namespace
