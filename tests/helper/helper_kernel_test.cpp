// The helper on a real kernel, each case in a network namespace of its own:
// the PC at 192.168.1.20/24 on v0 with its router 192.168.1.1 (the default
// route's gateway, with an administrator's permanent neighbour entry) and an
// administrator's own route to the device 10.0.0.5 (metric 77, proto 42).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "helper/kernel_tables.h"
#include "platform/iphlp/helper_protocol.h"
#include "platform/net/inet.h"
#include "tests/helper/helper_process.h"
#include "tests/iphlp/netns.h"

namespace {

namespace proto = os::helper_protocol;
using helper_test::HelperProcess;
using netns::Exec;
using ::testing::HasSubstr;

class HelperOnKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!netns::EnterFreshNamespace(why)) GTEST_SKIP() << why;
    netns::AddVeth("v0", "v1", "192.168.1.20/24");
    Exec({"ip", "route", "add", "default", "via", "192.168.1.1"});
    Exec({"ip", "neigh", "replace", "192.168.1.1", "lladdr", "02:00:00:00:00:01", "dev", "v0",
          "nud", "permanent"});
    Exec({"ip", "route", "add", "10.0.0.5/32", "dev", "v0", "metric", "77", "proto", "42"});
    index_ = netns::IndexOf("v0");
    char dir[] = "/tmp/tivesta-helper-test-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    runtimeDir_ = dir;
  }
  void TearDown() override {
    if (!runtimeDir_.empty()) std::filesystem::remove_all(runtimeDir_);
  }

  // Every route of every table, and the entries someone made by hand.
  std::string Tables() {
    return Exec({"ip", "-4", "route", "show", "table", "all"}) +
           Exec({"ip", "-4", "neigh", "show", "nud", "permanent"}) +
           Exec({"ip", "-4", "neigh", "show", "nud", "noarp"});
  }
  std::string Router() { return Exec({"ip", "-4", "neigh", "show", "192.168.1.1", "dev", "v0"}); }

  proto::Request Route(proto::RequestKind kind, const char* dest, const char* gateway,
                       os::DWORD metric, const char* mask = nullptr) {
    proto::Request r;
    r.kind = kind;
    r.route.dwForwardDest = os::inet_addr(dest);
    r.route.dwForwardMask = mask ? os::inet_addr(mask) : 0xFFFFFFFFu;
    r.route.dwForwardNextHop = os::inet_addr(gateway);
    r.route.dwForwardIfIndex = index_;
    r.route.dwForwardMetric1 = metric;
    return r;
  }
  proto::Request Neighbour(proto::RequestKind kind, const char* address,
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

  // What a session does on the next-hop path, with a refresh of the device's
  // neighbour entry: the administrator's route out, ours in, the router's
  // entry pointed at the device.
  void RunSession(HelperProcess& helper) {
    ASSERT_TRUE(helper.greeting());
    ASSERT_TRUE(helper.greeting()->privileged);
    EXPECT_EQ(Code(helper, Route(proto::RequestKind::DeleteRoute, "10.0.0.5", "0.0.0.0", 77)),
              os::NO_ERROR);
    EXPECT_EQ(Code(helper, Route(proto::RequestKind::SetRoute, "10.0.0.5", "192.168.1.1", 1)),
              os::NO_ERROR);
    EXPECT_EQ(Code(helper, Neighbour(proto::RequestKind::SetNeighbour, "192.168.1.1")),
              os::NO_ERROR);
    EXPECT_EQ(Code(helper, Neighbour(proto::RequestKind::DeleteNeighbour, "192.168.1.1")),
              os::NO_ERROR);
    EXPECT_EQ(Code(helper, Neighbour(proto::RequestKind::SetNeighbour, "192.168.1.1")),
              os::NO_ERROR);
    EXPECT_THAT(Exec({"ip", "-4", "route", "show", "10.0.0.5"}),
                HasSubstr("10.0.0.5 via 192.168.1.1 dev v0 proto 78 metric 1"));
    EXPECT_THAT(Router(), HasSubstr("0a:1b:2c:3d:4e:5f PERMANENT"));
  }

  std::string runtimeDir_;
  unsigned index_ = 0;
};

enum class Ending { Restore, SocketClosed, Term, Int, Hup };

class HelperEndings : public HelperOnKernel, public ::testing::WithParamInterface<Ending> {};

TEST_P(HelperEndings, EveryEndingLeavesTheTablesExactlyAsTheyWere) {
  const std::string before = Tables();
  HelperProcess helper(runtimeDir_);
  RunSession(helper);
  ASSERT_NE(Tables(), before);
  switch (GetParam()) {
    case Ending::Restore: {
      const auto reply = helper.Send(proto::Request{proto::RequestKind::Restore, {}, {}});
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->code, os::NO_ERROR) << reply->detail;
      EXPECT_EQ(Tables(), before);
      // Restoring twice changes nothing more; the helper goes on serving.
      EXPECT_EQ(Code(helper, proto::Request{proto::RequestKind::Restore, {}, {}}), os::NO_ERROR);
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
  }
  EXPECT_EQ(Tables(), before);
  EXPECT_THAT(Exec({"ip", "-4", "route", "show", "10.0.0.5"}),
              HasSubstr("dev v0 proto babel scope link metric 77"));
}

std::string EndingName(const ::testing::TestParamInfo<Ending>& info) {
  static const char* const names[] = {"Restore", "SocketClosed", "Term", "Int", "Hup"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Helper, HelperEndings,
                         ::testing::Values(Ending::Restore, Ending::SocketClosed, Ending::Term,
                                           Ending::Int, Ending::Hup),
                         EndingName);

TEST_F(HelperOnKernel, RequestsOutsideASessionsNeedsAreRefusedAndChangeNothing) {
  const std::string before = Tables();
  HelperProcess helper(runtimeDir_);
  ASSERT_TRUE(helper.greeting());
  using K = proto::RequestKind;
  const std::vector<std::pair<proto::Request, const char*>> refused = {
      {Route(K::SetRoute, "192.168.1.20", "0.0.0.0", 1), "own address"},
      {Route(K::SetRoute, "192.168.1.0", "0.0.0.0", 1), "network address"},
      {Route(K::SetRoute, "192.168.1.255", "0.0.0.0", 1), "subnet broadcast"},
      {Route(K::SetRoute, "192.168.1.1", "0.0.0.0", 1), "the router"},
      {Route(K::SetRoute, "0.0.0.0", "0.0.0.0", 1), "unspecified"},
      {Route(K::SetRoute, "127.0.0.1", "0.0.0.0", 1), "loopback"},
      {Route(K::SetRoute, "239.1.2.3", "0.0.0.0", 1), "multicast"},
      {Route(K::SetRoute, "255.255.255.255", "0.0.0.0", 1), "broadcast"},
      {Route(K::SetRoute, "10.0.0.0", "0.0.0.0", 1, "255.0.0.0"), "a network route"},
      {Route(K::SetRoute, "0.0.0.0", "192.168.1.2", 1, "0.0.0.0"), "a default route"},
      {Route(K::DeleteRoute, "192.168.1.0", "0.0.0.0", 0, "255.255.255.0"), "the connected route"},
      {Route(K::DeleteRoute, "0.0.0.0", "192.168.1.1", 0, "0.0.0.0"), "the default route"},
      {Neighbour(K::DeleteNeighbour, "192.168.1.1"), "the administrator's router entry"},
      {Neighbour(K::SetNeighbour, "192.168.1.20"), "an entry for our own address"},
      {Neighbour(K::SetNeighbour, "10.0.0.5"), "an entry off the link"},
  };
  for (const auto& [request, what] : refused) {
    const auto reply = helper.Send(request);
    ASSERT_TRUE(reply) << what;
    EXPECT_EQ(reply->code, os::ERROR_ACCESS_DENIED) << what;
    EXPECT_FALSE(reply->detail.empty()) << what;
  }
  // A learnt router entry is not ours to remove either, but it is not there.
  EXPECT_EQ(Code(helper, Neighbour(K::DeleteNeighbour, "192.168.1.1", os::MIB_IPNET_TYPE_DYNAMIC)),
            os::ERROR_NOT_FOUND);
  const std::vector<std::uint8_t> junk = {0x54, 0x56, 0x48, 0x31, 0, 0, 0, 1, 10};
  EXPECT_EQ(helper.Send(junk)->code, os::ERROR_INVALID_PARAMETER);
  const std::vector<std::uint8_t> huge(proto::kMaxMessageSize + 100, 0x41);
  EXPECT_EQ(helper.Send(huge)->code, os::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Tables(), before);
  EXPECT_EQ(helper.CloseAndWait(), 0);
  EXPECT_EQ(Tables(), before);
}

TEST_F(HelperOnKernel, ADynamicEntryOfTheDeviceMayGoButAStaticOneStays) {
  Exec({"ip", "neigh", "replace", "192.168.1.77", "lladdr", "0a:1b:2c:3d:4e:5f", "dev", "v0", "nud",
        "reachable"});
  Exec({"ip", "neigh", "replace", "192.168.1.78", "lladdr", "0a:1b:2c:3d:4e:60", "dev", "v0", "nud",
        "permanent"});
  HelperProcess helper(runtimeDir_);
  using K = proto::RequestKind;
  EXPECT_EQ(Code(helper, Neighbour(K::DeleteNeighbour, "192.168.1.77", os::MIB_IPNET_TYPE_DYNAMIC)),
            os::NO_ERROR);
  EXPECT_EQ(Exec({"ip", "neigh", "show", "192.168.1.77", "dev", "v0"}), "");
  EXPECT_EQ(Code(helper, Neighbour(K::DeleteNeighbour, "192.168.1.78", os::MIB_IPNET_TYPE_DYNAMIC)),
            os::ERROR_NOT_FOUND);
  EXPECT_THAT(Exec({"ip", "neigh", "show", "192.168.1.78", "dev", "v0"}), HasSubstr("PERMANENT"));
}

TEST_F(HelperOnKernel, AKilledHelpersChangesAreUndoneByTheNextStartWhichSaysSo) {
  const std::string before = Tables();
  {
    HelperProcess killed(runtimeDir_);
    RunSession(killed);
    const int status = killed.SignalAndWait(SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(status));
  }
  ASSERT_NE(Tables(), before);  // nothing ran to undo them
  HelperProcess next(runtimeDir_);
  ASSERT_TRUE(next.greeting());
  EXPECT_EQ(Tables(), before);
  const std::string report = next.greeting()->restored;
  EXPECT_THAT(report, HasSubstr("removed the route 10.0.0.5/32 via 192.168.1.1 dev v0"));
  EXPECT_THAT(report, HasSubstr("put back the route 10.0.0.5/32 dev v0 metric 77 proto 42"));
  EXPECT_THAT(report, HasSubstr("put back the neighbour entry 192.168.1.1 dev v0 lladdr "
                                "02:00:00:00:00:01 permanent"));
  next.CloseAndWait();
  // Said once: a later start finds nothing to put back.
  HelperProcess later(runtimeDir_);
  ASSERT_TRUE(later.greeting());
  EXPECT_EQ(later.greeting()->restored, "");
}

TEST_F(HelperOnKernel, AForgedJournalCanDoNoMoreThanTheSocket) {
  // A left-over route of ours that no journal mentions is swept.
  Exec({"ip", "route", "add", "10.0.0.9/32", "dev", "v0", "proto", "78"});
  const std::string swept = Exec({"ip", "-4", "route", "show", "table", "all"});
  Exec({"ip", "route", "del", "10.0.0.9/32", "dev", "v0", "proto", "78"});
  const std::string before = Tables();
  Exec({"ip", "route", "add", "10.0.0.9/32", "dev", "v0", "proto", "78"});
  ASSERT_EQ(Exec({"ip", "-4", "route", "show", "table", "all"}), swept);

  // What a forger would ask for: a route to the router put back, the
  // administrator's own route removed, the router's entry pointed elsewhere.
  const auto toRouter = helper::NewHostRoute(os::inet_addr("192.168.1.1"), 0, index_, 1);
  helper::RouteRecord admin = helper::NewHostRoute(os::inet_addr("10.0.0.5"), 0, index_, 77);
  const std::string journal = "route-removed " + helper::HexOf(toRouter.message) + "\n" +
                              "route-added " + helper::HexOf(admin.message) + "\n" +
                              "neighbour-set " + std::to_string(index_) +
                              " 192.168.1.1 128 0 0a1b2c3d4e5f prior 128 0 0affffffffff\n";
  struct stat st {};
  ASSERT_EQ(::stat("/proc/self/ns/net", &st), 0);
  std::filesystem::create_directory(runtimeDir_ + "/tivesta");
  std::filesystem::permissions(runtimeDir_ + "/tivesta", std::filesystem::perms::owner_all);
  std::ofstream(runtimeDir_ + "/tivesta/journal-net" + std::to_string(st.st_ino)) << journal;

  HelperProcess helper(runtimeDir_);
  ASSERT_TRUE(helper.greeting());
  EXPECT_EQ(Tables(), before);
  EXPECT_EQ(helper.greeting()->restored,
            "Tivesta was stopped during an earlier session and could not undo its changes then. "
            "They are undone now:\n- removed the route 10.0.0.9/32 dev v0 metric 0 proto 78");
}

TEST_F(HelperOnKernel, AJournalInADirectoryOthersMayWriteIsNotUsed) {
  ASSERT_EQ(::chmod(runtimeDir_.c_str(), 0777), 0);
  const std::string before = Tables();
  {
    HelperProcess helper(runtimeDir_);
    RunSession(helper);
    helper.SignalAndWait(SIGKILL);
  }
  EXPECT_FALSE(std::filesystem::exists(runtimeDir_ + "/tivesta"));
  // Without a journal only the sweep of our own routes remains.
  HelperProcess next(runtimeDir_);
  EXPECT_THAT(next.greeting()->restored, HasSubstr("removed the route 10.0.0.5/32"));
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
    EXPECT_EQ(Code(helper, proto::Request{proto::RequestKind::Restore, {}, {}}), os::NO_ERROR);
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
