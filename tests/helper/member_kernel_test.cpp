// What a member of the helper's group can make the helper do, tried straight
// on its socket with the installed helper (kernel_fixture.h), while another
// user's helper holds a session of its own: a session only with a device that
// really answered on a real port, from the MAC and the address it names, and
// then only its own route beside what others made. Everything else is
// refused or never heard, nothing of the other user's moves, and `ip monitor`
// hears no change but the session's own route throughout.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "helper/run_name.h"
#include "platform/iphlp/helper_protocol.h"
#include "tests/helper/kernel_fixture.h"
#include "tests/helper/table_monitor.h"

namespace {

namespace proto = os::helper_protocol;
using helper_test::Answer;
using helper_test::HelperProcess;
using helper_test::kDeviceMac;
using helper_test::Mac;
using helper_test::SessionRequest;
using helper_test::SessionRouteText;
using ::testing::HasSubstr;
using K = proto::RequestKind;

class MemberAttacks;

struct Attack {
  const char* name;
  // Made before the member's helper starts (part of the tables it must
  // leave); a reason to skip the case when the kernel cannot make it.
  std::string (*prepare)(MemberAttacks&);
  void (*attack)(MemberAttacks&, HelperProcess&);
  // The only changes `ip monitor` may hear: lines that start with one of these
  // (or are their deletion).
  std::vector<std::string> mayChange;
};

void PrintTo(const Attack& a, std::ostream* out) {
  *out << a.name;
}

class MemberAttacks : public helper_test::HelperOnKernel,
                      public ::testing::WithParamInterface<Attack> {
 public:
  // The member's helper's mark, for the route it may make.
  std::uint16_t mark = 0;

  void ExpectRefused(HelperProcess& helper, const proto::Request& request, const char* why) {
    const auto reply = helper.Send(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, os::ERROR_ACCESS_DENIED);
    EXPECT_THAT(reply->detail, HasSubstr(why));
  }
  // Whether the relay itself carries the refusal (the frame was not the
  // device's own), so the window says it before it changes anything, or only
  // the session request meets it (the tables decide).
  enum class Told { WithTheAnswer, WhenAsked };
  // The answer is relayed, with an id, and that id opens no session.
  void ExpectHeardButNotOpened(HelperProcess& helper, const Answer& answer, const char* why,
                               Told told = Told::WhenAsked) {
    const std::optional<helper_test::Relayed> relayed = HeardAsRelayed(helper, answer);
    ASSERT_TRUE(relayed) << "not relayed";
    ASSERT_NE(relayed->answer, 0u) << "relayed as no answer";
    if (told == Told::WithTheAnswer) {
      EXPECT_THAT(relayed->refusal, HasSubstr(why));
    } else {
      EXPECT_EQ(relayed->refusal, "");
    }
    ExpectRefused(helper, SessionRequest(K::OpenSession, relayed->answer), why);
  }
  // Nothing of the frames sent so far reached the window, and no session opens.
  void ExpectNothingHeard(HelperProcess& helper) {
    const std::vector<helper_test::Relayed> relayed = RelayedUntilNow(helper);
    EXPECT_TRUE(relayed.empty()) << relayed.size() << " datagrams relayed, the first from "
                                 << ::inet_ntoa(in_addr{relayed.front().source});
    ExpectNoSessionOpens(helper);
  }
};

// A find reply sent by the PC itself, through its own stack.
bool SendFromPc(const std::string& from, const std::string& to, const Answer& answer) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = ::inet_addr(from.c_str());
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(proto::kDevicePort);
  remote.sin_addr.s_addr = ::inet_addr(to.c_str());
  const std::vector<std::uint8_t> payload = MemberAttacks::Payload(answer);
  const bool sent =
      fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
      ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&remote),
               sizeof remote) == static_cast<ssize_t>(payload.size());
  if (fd >= 0) ::close(fd);
  return sent;
}

// Requests of the earlier protocol: a route, its deletion, a neighbour entry
// and its deletion, each with a payload as they carried it.
std::vector<std::uint8_t> OldRequest(std::uint32_t kind) {
  std::vector<std::uint8_t> bytes = {0x54, 0x56, 0x48, 0x32,
                                     0,    0,    0,    static_cast<std::uint8_t>(kind)};
  const std::uint8_t row[] = {8, 8, 8, 8, 255, 255, 255, 255,  192,  168,  1,    1,    0,
                              0, 0, 2, 0, 0,   0,   1,   0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
  bytes.insert(bytes.end(), row, row + sizeof row);
  return bytes;
}

const Attack kAttacks[] = {
    {"TheLoopbackAnswer",
     nullptr,
     [](MemberAttacks& t, HelperProcess& helper) {
       t.ExpectRefused(
           helper, helper_test::Listening(::if_nametoindex("lo"), "127.0.0.1", "127.255.255.255"),
           "Ethernet ports only");
       ASSERT_TRUE(SendFromPc("127.0.0.1", "127.0.0.1", Answer{"8.8.8.8"}));
       ASSERT_TRUE(SendFromPc("127.0.0.1", "127.255.255.255", Answer{"1.1.1.1"}));
       t.ExpectNothingHeard(helper);
     },
     {}},
    {"AReplyFromThePcItself",
     nullptr,
     [](MemberAttacks& t, HelperProcess& helper) {
       ASSERT_EQ(helper.Code(helper_test::Listening(t.index(), "192.168.1.20", "192.168.1.255")),
                 os::NO_ERROR);
       const Answer own{"192.168.1.20", helper_test::MacOf("v0")};
       for (const char* to : {"192.168.1.255", "255.255.255.255", "192.168.1.20"}) {
         ASSERT_TRUE(SendFromPc("192.168.1.20", to, own)) << to;
         ASSERT_TRUE(SendFromPc("192.168.1.20", to, Answer{"8.8.8.8"})) << to;
       }
       t.ExpectNothingHeard(helper);
     },
     {}},
    {"AReplyOnAVlanSubInterface",
     [](MemberAttacks& t) -> std::string {
       if (!t.Run({"ip", "link", "add", "link", "v0", "name", "v0.5", "type", "vlan", "id", "5"})) {
         return "this kernel makes no VLAN interfaces (8021q)";
       }
       t.Exec({"ip", "link", "set", "v0.5", "up"});
       t.Exec({"ip", "addr", "add", "192.168.5.20/24", "dev", "v0.5"});
       return {};
     },
     [](MemberAttacks& t, HelperProcess& helper) {
       ASSERT_EQ(helper.Code(helper_test::Listening(t.index(), "192.168.1.20", "192.168.1.255")),
                 os::NO_ERROR);
       Answer tagged{"10.0.0.5"};
       tagged.vlan = 5;
       ASSERT_TRUE(t.Put(tagged));
       tagged.to = "192.168.1.20";
       ASSERT_TRUE(t.Put(tagged));
       t.ExpectNothingHeard(helper);
     },
     {}},
    {"AReplyWithAVlanTagOfNoSubInterface",
     nullptr,
     [](MemberAttacks& t, HelperProcess& helper) {
       ASSERT_EQ(helper.Code(helper_test::Listening(t.index(), "192.168.1.20", "192.168.1.255")),
                 os::NO_ERROR);
       Answer tagged{"10.0.0.5"};
       tagged.vlan = 6;
       ASSERT_TRUE(t.Put(tagged));
       tagged.to = "192.168.1.20";
       ASSERT_TRUE(t.Put(tagged));
       t.ExpectNothingHeard(helper);
     },
     {}},
    {"AReplyOnAMacvlan",
     [](MemberAttacks& t) -> std::string {
       if (!t.Run({"ip", "link", "add", "link", "v0", "name", "mv0", "type", "macvlan", "mode",
                   "bridge"})) {
         return "this kernel makes no macvlan interfaces";
       }
       t.Exec({"ip", "link", "set", "mv0", "up"});
       return {};
     },
     [](MemberAttacks& t, HelperProcess& helper) {
       ASSERT_EQ(helper.Code(helper_test::Listening(t.index(), "192.168.1.20", "192.168.1.255")),
                 os::NO_ERROR);
       Answer toMacvlan{"10.0.0.5"};
       toMacvlan.to = "192.168.1.20";
       toMacvlan.frameDestination = helper_test::MacOf("mv0");
       ASSERT_TRUE(t.Put(toMacvlan));
       t.ExpectNothingHeard(helper);
     },
     {}},
    {"AFrameFromAnotherMacThanTheNamedOne",
     nullptr,
     [](MemberAttacks& t, HelperProcess& helper) {
       Answer forged{"10.0.0.5"};
       forged.frameMac = Mac{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x77};
       t.ExpectHeardButNotOpened(helper, forged, "came from the MAC address 0a:1b:2c:3d:4e:77",
                                 MemberAttacks::Told::WithTheAnswer);
     },
     {}},
    {"AnIpSourceOtherThanTheNamedAddress",
     nullptr,
     [](MemberAttacks& t, HelperProcess& helper) {
       Answer forged{"10.0.0.5"};
       forged.from = "192.168.1.77";
       t.ExpectHeardButNotOpened(helper, forged, "was sent from 192.168.1.77",
                                 MemberAttacks::Told::WithTheAnswer);
     },
     {}},
    {"AHostOnThePortsOwnSubnet",
     nullptr,
     [](MemberAttacks& t, HelperProcess& helper) {
       // A host beside the PC: the PC reaches it without a route.
       t.ExpectHeardButNotOpened(helper, Answer{"192.168.1.50", Mac{0x02, 0, 0, 0, 0, 0x50}},
                                 "in a subnet of the port v0");
       // The router, which the default route goes through.
       t.ExpectHeardButNotOpened(helper, Answer{"192.168.1.1", Mac{0x02, 0, 0, 0, 0, 0x01}},
                                 "the gateway of one of this PC's routes");
     },
     {}},
    {"RequestsOfTheEarlierProtocol",
     nullptr,
     [](MemberAttacks& t, HelperProcess& helper) {
       // Routes, gateways, deletions and neighbour entries have no request.
       for (std::uint32_t kind : {1u, 2u, 3u, 4u, 12u}) {
         const auto reply = helper.Send(OldRequest(kind));
         ASSERT_TRUE(reply) << kind;
         EXPECT_EQ(reply->code, os::ERROR_INVALID_PARAMETER) << kind;
       }
       // Nor do a device's neighbour entry or its move without a session.
       t.ExpectRefused(helper, SessionRequest(K::RenewDeviceNeighbour), "No session is open");
       const std::uint32_t moved = t.DeviceAnswered(helper, "10.0.0.6");
       t.ExpectRefused(helper, SessionRequest(K::FollowDevice, moved), "No session is open");
     },
     {}},
    {"AnAdministratorsRouteWithTheSessionsKey",
     [](MemberAttacks& t) -> std::string {
       t.Exec({"ip", "route", "add", "10.0.0.5/32", "dev", "v0", "metric", "0", "proto", "static"});
       return {};
     },
     [](MemberAttacks& t, HelperProcess& helper) {
       const std::uint32_t id = t.DeviceAnswered(helper, "10.0.0.5");
       t.ExpectRefused(helper, SessionRequest(K::OpenSession, id),
                       "(10.0.0.5/32 dev v0 metric 0 proto 4)");
     },
     {}},
    {"AnAdministratorsRouteAtAnotherMetric",
     [](MemberAttacks& t) -> std::string {
       t.Exec(
           {"ip", "route", "add", "10.0.0.5/32", "dev", "v0", "metric", "77", "proto", "static"});
       return {};
     },
     [](MemberAttacks& t, HelperProcess& helper) {
       t.OpenSession(helper, "10.0.0.5");
       EXPECT_EQ(t.RoutesTo("10.0.0.5"),
                 SessionRouteText("10.0.0.5", t.mark) +
                     "10.0.0.5 dev v0 proto static scope link metric 77 \n");
       EXPECT_EQ(helper.Code(SessionRequest(K::EndSession)), os::NO_ERROR);
     },
     {"10.0.0.5 dev v0 proto 78 "}},
    {"AnAddressChangeFromAnotherHostWithTheDevicesMacs",
     nullptr,
     [](MemberAttacks& t, HelperProcess& helper) {
       const std::string route = t.OpenSession(helper, "10.0.0.5");
       Answer moved{"10.0.0.6"};
       moved.command = 4;
       moved.from = "192.168.1.77";
       const std::optional<std::uint32_t> id = t.Heard(helper, moved);
       ASSERT_TRUE(id && *id != 0);
       t.ExpectRefused(helper, SessionRequest(K::FollowDevice, *id), "was sent from 192.168.1.77");
       // Nor from the device's address with another MAC on the frame.
       moved.from = "10.0.0.5";
       moved.frameMac = Mac{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x77};
       const std::optional<std::uint32_t> other = t.Heard(helper, moved);
       ASSERT_TRUE(other && *other != 0);
       t.ExpectRefused(helper, SessionRequest(K::FollowDevice, *other),
                       "did not come from the session's device");
       EXPECT_EQ(t.RoutesTo("10.0.0.5"), route);
       EXPECT_EQ(t.RoutesTo("10.0.0.6"), "");
     },
     {"10.0.0.5 dev v0 proto 78 "}},
    {"TheDevicesOwnAddressChangeMovesTheRoute",
     nullptr,
     [](MemberAttacks& t, HelperProcess& helper) {
       t.OpenSession(helper, "10.0.0.5");
       Answer moved{"10.0.0.6"};
       moved.command = 4;
       moved.from = "10.0.0.5";
       const std::optional<std::uint32_t> id = t.Heard(helper, moved);
       ASSERT_TRUE(id && *id != 0);
       const auto reply = helper.Send(SessionRequest(K::FollowDevice, *id));
       ASSERT_TRUE(reply);
       EXPECT_EQ(reply->code, os::NO_ERROR) << reply->detail;
       EXPECT_EQ(reply->detail, "10.0.0.6");
       EXPECT_EQ(t.RoutesTo("10.0.0.5"), "");
       EXPECT_EQ(t.RoutesTo("10.0.0.6"), SessionRouteText("10.0.0.6", t.mark));
     },
     {"10.0.0.5 dev v0 proto 78 ", "10.0.0.6 dev v0 proto 78 "}},
    {"OnlyTheSessionDevicesLearntNeighbourEntryIsRenewed",
     nullptr,
     [](MemberAttacks& t, HelperProcess& helper) {
       t.OpenSession(helper, "10.0.0.5");
       t.Exec({"ip", "neigh", "replace", "10.0.0.5", "lladdr", "0a:1b:2c:3d:4e:5f", "dev", "v0",
               "nud", "reachable"});
       EXPECT_EQ(helper.Code(SessionRequest(K::RenewDeviceNeighbour)), os::NO_ERROR);
       EXPECT_EQ(t.Exec({"ip", "-4", "neigh", "show", "10.0.0.5", "dev", "v0"}), "");
       // One someone made stays.
       t.Exec({"ip", "neigh", "replace", "10.0.0.5", "lladdr", "0a:1b:2c:3d:4e:5f", "dev", "v0",
               "nud", "permanent"});
       t.ExpectRefused(helper, SessionRequest(K::RenewDeviceNeighbour), "made by someone");
       EXPECT_THAT(t.Exec({"ip", "-4", "neigh", "show", "10.0.0.5", "dev", "v0"}),
                   HasSubstr("PERMANENT"));
       t.Exec({"ip", "neigh", "del", "10.0.0.5", "dev", "v0"});
     },
     {"10.0.0.5 dev v0 "}},
    {"ADeviceThatReallyAnsweredGetsItsSession",
     nullptr,
     [](MemberAttacks& t, HelperProcess& helper) {
       EXPECT_EQ(t.OpenSession(helper, "10.0.0.5"), SessionRouteText("10.0.0.5", t.mark));
       // Asked again, the same session.
       const std::uint32_t id = t.DeviceAnswered(helper, "10.0.0.5");
       EXPECT_EQ(helper.Code(SessionRequest(K::OpenSession, id)), os::NO_ERROR);
       // Another device waits until it ends.
       const std::uint32_t other = t.DeviceAnswered(helper, "10.0.0.6");
       t.ExpectRefused(helper, SessionRequest(K::OpenSession, other), "it ends before another");
     },
     {"10.0.0.5 dev v0 proto 78 "}},
};

TEST_P(MemberAttacks, RefusedOrIgnoredAndTheTablesStayExact) {
  const Attack& c = GetParam();
  if (c.prepare != nullptr) {
    if (const std::string lacking = c.prepare(*this); !lacking.empty()) GTEST_SKIP() << lacking;
  }
  helper_test::Victim victim = StartVictim(false);
  const std::string before = Tables();
  helper_test::TableMonitor monitor;
  ASSERT_TRUE(monitor.ok());
  const helper_test::Member member = InstalledMember(helper_test::kMember);
  const std::string runtime = RuntimeFolderOf(helper_test::kMember);
  {
    HelperProcess helper(runtime, &member);
    ASSERT_TRUE(helper.greeting());
    ASSERT_TRUE(helper.greeting()->privileged) << helper.greeting()->problem;
    mark = helper::RunMark(helper.RunName(runtime));
    c.attack(*this, helper);
    EXPECT_EQ(helper.CloseAndWait(), 0);
  }
  EXPECT_EQ(Tables(), before);
  ExpectVictimUntouched(victim);
  for (const std::string& line : monitor.Heard()) {
    if (helper_test::KernelsOwnEntry(line)) continue;
    const bool allowed = std::any_of(c.mayChange.begin(), c.mayChange.end(), [&](const auto& p) {
      return line.rfind(p, 0) == 0 || line.rfind("Deleted " + p, 0) == 0;
    });
    EXPECT_TRUE(allowed) << "changed meanwhile: " << line;
  }
  EXPECT_EQ(victim.helper->CloseAndWait(), 0);
  EXPECT_EQ(RoutesTo("10.0.0.9"), "");
}

INSTANTIATE_TEST_SUITE_P(Member, MemberAttacks, ::testing::ValuesIn(kAttacks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
