// The simulator as a peer on a real veth link: the PC namespace is the test
// process's own throwaway namespace, the devices sit in another subnet.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "discovery/datagram.h"
#include "tests/support/device_link.h"
#include "tests/support/pc_socket.h"

namespace {

using tivesta_test::LinkOptions;
using tivesta_test::PcSocket;
using tivesta_test::SimDevice;

// The PC's address in the test namespace; FindRequests go to its subnet broadcast 192.168.1.255.
constexpr const char* kPcIp = "192.168.1.20";
// The MAC written into outgoing datagrams as the PC adapter's; devices copy it back as the
// destination MAC of their replies, which the tests check.
constexpr MacAddress kAdapterMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

// Each test runs in NetnsTest's fresh network namespace; StartLink and link() come from that base.
class DeviceSimLinkTest : public tivesta_test::NetnsTest {};

// Takes two hex digits every three characters, so it expects the "xx:xx:xx:xx:xx:xx" form and
// ignores what sits between the pairs.
MacAddress Mac(const std::string& text) {
  MacAddress mac{};
  for (std::size_t i = 0; i < 6; ++i)
    mac[i] = static_cast<std::uint8_t>(std::stoul(text.substr(i * 3, 2), nullptr, 16));
  return mac;
}

// Turns an address already in network byte order, as read from a datagram field, into dotted text.
std::string AddressText(std::uint32_t networkOrder) {
  in_addr a{networkOrder};
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, text, sizeof text);
}

// Builds a datagram aimed at the device's own IP and MAC, sent from kPcIp with kAdapterMac as the
// PC's address and MAC.
Datagram SessionDatagram(std::uint32_t command, const SimDevice& device) {
  const auto mac = Mac(device.mac);
  return BuildDatagram(command, device.ip.c_str(), mac.data(), kPcIp, kAdapterMac.data(),
                       "192.168.1.1");
}

// GET / from address:80 in the PC namespace; the whole response, or "" on failure.
std::string FetchPage(const std::string& address) {
  // Send and receive both time out after three seconds, so a device that never answers cannot hang
  // the test. The read loop ends when read returns 0 at close or -1 on timeout.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval timeout{3, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(80);
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  std::string response;
  // If connect or send fails, response stays empty; the socket is closed either way.
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    const std::string request = "GET / HTTP/1.0\r\nHost: " + address + "\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0) {
      char buffer[4096];
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        response.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return response;
}

TEST_F(DeviceSimLinkTest, EveryDeviceAnswersABroadcastFindRequestWithItsOwnFindReply) {
  LinkOptions options;
  // Three devices at versions 3, 2 and 1. The last field holds extra device words in the form
  // ParseDeviceLine reads.
  options.devices = {
      {"0a:1b:2c:3d:4e:5f", "10.0.0.5", "KX 100", "office", "version=3 memo=1 scheme=23"},
      {"0a:1b:2c:3d:4e:60", "10.0.0.6", "KX-200", "lab", "version=2 memo=1"},
      {"0a:1b:2c:3d:4e:61", "10.0.0.7", "KX-300", "store", "version=1"},
  };
  ASSERT_TRUE(StartLink(options));
  PcSocket pc(kPcIp);
  ASSERT_TRUE(pc.SendTo("192.168.1.255",
                        tivesta_test::FindRequestFrom(kPcIp, kAdapterMac, "192.168.1.255")));

  std::map<std::string, std::vector<std::uint8_t>> replies;
  // Replies are keyed by sender address, so a device that answers twice counts once. A Receive
  // that gets nothing stops the test and reports how many devices answered.
  while (replies.size() < 3) {
    auto r = pc.Receive();
    ASSERT_TRUE(r) << "only " << replies.size() << " of 3 devices answered";
    EXPECT_EQ(r->fromPort, DevicePort);
    EXPECT_EQ(r->to, kPcIp);
    replies[r->from] = r->bytes;
  }
  for (const auto& device : options.devices) {
    SCOPED_TRACE(device.model);
    ASSERT_TRUE(replies.count(device.ip)) << "no reply from " << device.ip;
    const auto& bytes = replies[device.ip];
    ASSERT_EQ(bytes.size(), DatagramSize);
    const DatagramReader r(bytes);
    EXPECT_EQ(r.Magic(), DatagramMagic);
    EXPECT_EQ(r.Command(), FindReply);
    const auto reply = ReadFindReply(bytes);
    ASSERT_TRUE(reply);
    EXPECT_STREQ(reply->ProductModel, device.model.c_str());
    EXPECT_STREQ(reply->SystemName, device.name.c_str());
    EXPECT_EQ(AddressText(reply->DeviceIp), device.ip);
    // Each reply is addressed back to the adapter MAC and PC address carried in the request.
    EXPECT_EQ(r.Mac(datagram_offset::DstMac), kAdapterMac);
    EXPECT_EQ(AddressText(r.Address(datagram_offset::DstIp)), kPcIp);
  }
  const DatagramReader v3(replies["10.0.0.5"]), v2(replies["10.0.0.6"]), v1(replies["10.0.0.7"]);
  EXPECT_EQ(v3.Version(), 3u);
  EXPECT_EQ(v2.Version(), 2u);
  EXPECT_EQ(v1.Version(), 1u);
  EXPECT_EQ(v3.Mac(datagram_offset::SrcMac), Mac("0a:1b:2c:3d:4e:5f"));
  EXPECT_EQ(v2.Mac(datagram_offset::SrcMac), Mac("0a:1b:2c:3d:4e:60"));
  EXPECT_EQ(v1.Mac(datagram_offset::SrcMac), MacAddress{}) << "a version-1 reply carries no MAC";
  // scheme=23 on the version 3 device is expected to read back as WebSchemeHttps. The version 2
  // device has no scheme word and carries 0.
  EXPECT_EQ(v3.Byte(datagram_offset::WebScheme), WebSchemeHttps);
  EXPECT_EQ(v2.Byte(datagram_offset::WebScheme), 0);
  // The memo is written little-endian whatever the version; readers take it from version 3.
  EXPECT_EQ(v3.Byte(148), 1);
  // So memo=1 puts 1 in byte 148, the first of the four, and 0 in byte 151, the last, for both
  // version 3 and version 2.
  EXPECT_EQ(v3.Byte(151), 0);
  EXPECT_EQ(v2.Byte(148), 1);

  // The simulator logs each datagram it receives and sends. The single broadcast FindRequest
  // should appear as one rx line marked device=all, followed by three tx FindReply lines, one per
  // device.
  EXPECT_EQ(link().WaitForLog({"rx", "cmd=1", "dst=192.168.1.255", "device=all"}), 1u);
  EXPECT_EQ(link().WaitForLog({"tx", "cmd=2"}, 3), 3u);
}

TEST_F(DeviceSimLinkTest, RepliesGoToTheSubnetBroadcastOrToEveryoneWhenConfigured) {
  LinkOptions options;
  options.devices = {
      {"0a:1b:2c:3d:4e:5f", "10.0.0.5", "KX-100", "subnet", "reply=subnet"},
      {"0a:1b:2c:3d:4e:60", "10.0.0.6", "KX-200", "everyone", "reply=broadcast"},
  };
  ASSERT_TRUE(StartLink(options));
  PcSocket pc("0.0.0.0");  // a socket bound to the PC's address is not handed broadcasts
  ASSERT_TRUE(pc.SendTo("192.168.1.255",
                        tivesta_test::FindRequestFrom(kPcIp, kAdapterMac, "192.168.1.255")));
  std::map<std::string, std::string> sentTo;
  while (sentTo.size() < 2) {
    auto r = pc.Receive();
    ASSERT_TRUE(r) << "only " << sentTo.size() << " of 2 replies arrived";
    if (r->from != kPcIp) sentTo[r->from] = r->to;  // the PC hears its own broadcast too
  }
  // reply=subnet answers to the PC's subnet broadcast, while reply=broadcast answers to the
  // all-ones address.
  EXPECT_EQ(sentTo["10.0.0.5"], "192.168.1.255");
  EXPECT_EQ(sentTo["10.0.0.6"], "255.255.255.255");
}

TEST_F(DeviceSimLinkTest, SessionRequestIsAcceptedDeniedOrIgnoredAsConfigured) {
  LinkOptions options;
  options.devices = {
      {"0a:1b:2c:3d:4e:5f", "10.0.0.5", "KX-100", "accepts", "session=accept"},
      {"0a:1b:2c:3d:4e:60", "10.0.0.6", "KX-200", "denies", "session=deny"},
      {"0a:1b:2c:3d:4e:61", "10.0.0.7", "KX-300", "silent", "session=silent"},
  };
  ASSERT_TRUE(StartLink(options));
  ASSERT_EQ(
      link().RunInPc({"ip", "route", "add", "10.0.0.0/24", "dev", link().pcInterface()}).exitCode,
      0);
  PcSocket pc(kPcIp);

  struct Case {
    std::size_t device;
    std::uint32_t answer;  // 0: none
  };
  // An answer of 0 marks the silent device, for which no reply may arrive.
  for (const Case c : {Case{0, SessionAccepted}, Case{1, SessionDenied}, Case{2, 0}}) {
    const auto& device = options.devices[c.device];
    SCOPED_TRACE(device.name);
    ASSERT_TRUE(pc.SendTo(device.ip, SessionDatagram(SessionRequest, device)));
    // The rx log line proves the request arrived, even when no answer follows.
    EXPECT_EQ(link().WaitForLog({"rx", "cmd=3", "device=" + device.mac}), 1u);
    // A short wait is enough to show silence, while real answers get the full three seconds.
    auto r = pc.Receive(std::chrono::milliseconds(c.answer == 0 ? 300 : 3000));
    if (c.answer == 0) {
      EXPECT_FALSE(r) << "a silent device answered";
      continue;
    }
    ASSERT_TRUE(r);
    const DatagramReader d(r->bytes);
    EXPECT_EQ(r->from, device.ip);
    EXPECT_EQ(d.Magic(), DatagramMagic);
    // Session answers are expected at version 3, although these devices set no version word.
    EXPECT_EQ(d.Version(), 3u);
    EXPECT_EQ(d.Command(), c.answer);
    EXPECT_EQ(d.Mac(datagram_offset::SrcMac), Mac(device.mac));
    EXPECT_EQ(d.Mac(datagram_offset::DstMac), kAdapterMac);
    EXPECT_EQ(AddressText(d.Address(datagram_offset::DstIp)), kPcIp);
  }
}

TEST_F(DeviceSimLinkTest, ControlCommandsReachThePcThatLastTalkedToTheDevice) {
  ASSERT_TRUE(StartLink());
  PcSocket pc(kPcIp);
  // Control commands need a PC to aim at. Until a FindRequest has arrived, device 0 knows none, so
  // the command fails.
  EXPECT_EQ(link().Control("session-close 0"), "error device 0 has heard from no PC yet");
  ASSERT_TRUE(pc.SendTo("192.168.1.255",
                        tivesta_test::FindRequestFrom(kPcIp, kAdapterMac, "192.168.1.255")));
  ASSERT_TRUE(pc.Receive());  // the FindReply

  struct Case {
    const char* command;
    std::uint32_t type;
  };
  // Devices are named by index, or by MAC as in the notice62 case; send takes a bare command
  // number, 99 here.
  for (const Case c : {Case{"session-close 0", SessionClose}, Case{"refresh-arp 0", RefreshArp},
                       Case{"notice62 0a:1b:2c:3d:4e:5f", SessionNotice62},
                       Case{"notice63 0", SessionNotice63}, Case{"send 0 99", 99}}) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(link().Control(c.command), "ok");
    auto r = pc.Receive();
    ASSERT_TRUE(r);
    const DatagramReader d(r->bytes);
    EXPECT_EQ(r->bytes.size(), DatagramSize);
    EXPECT_EQ(d.Command(), c.type);
    EXPECT_EQ(d.Mac(datagram_offset::SrcMac), Mac("0a:1b:2c:3d:4e:5f"));
    EXPECT_EQ(d.Mac(datagram_offset::DstMac), kAdapterMac);
  }
  // raw sends the given hex bytes as the whole payload, outside the datagram layout, so the PC
  // receives exactly these six bytes.
  EXPECT_EQ(link().Control("raw 0 89168ace0000"), "ok");
  auto raw = pc.Receive();
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->bytes, (std::vector<std::uint8_t>{0x89, 0x16, 0x8a, 0xce, 0x00, 0x00}));
  // Longer than the link's MTU: it leaves in fragments and the PC gets it whole.
  EXPECT_EQ(link().Control("raw 0 " + std::string(4000, 'a')), "ok");
  auto big = pc.Receive();
  ASSERT_TRUE(big);
  EXPECT_EQ(big->bytes, std::vector<std::uint8_t>(2000, 0xaa));
}

TEST_F(DeviceSimLinkTest, AKilledSimulatorCanBeStartedAgain) {
  ASSERT_TRUE(StartLink());
  // After the stop, control commands must fail. After the restart, the same single device must be
  // back and answer a FindRequest again.
  link().StopSimulator();
  EXPECT_NE(link().Control("ping"), "ok");
  ASSERT_NO_THROW(link().StartSimulator());
  EXPECT_EQ(link().Control("devices"), "ok 1");
  PcSocket pc(kPcIp);
  ASSERT_TRUE(pc.SendTo("192.168.1.255",
                        tivesta_test::FindRequestFrom(kPcIp, kAdapterMac, "192.168.1.255")));
  EXPECT_TRUE(pc.Receive());
}

TEST_F(DeviceSimLinkTest, AddressChangedArrivesAndTheDeviceMovesToTheNewAddress) {
  ASSERT_TRUE(StartLink());
  PcSocket pc(kPcIp);
  ASSERT_TRUE(pc.SendTo("192.168.1.255",
                        tivesta_test::FindRequestFrom(kPcIp, kAdapterMac, "192.168.1.255")));
  ASSERT_TRUE(pc.Receive());

  // address-changed both announces the new address to the PC and moves it on the device side,
  // which ip addr checks below.
  EXPECT_EQ(link().Control("address-changed 0 10.0.0.9"), "ok");
  auto r = pc.Receive();
  ASSERT_TRUE(r);
  const DatagramReader d(r->bytes);
  EXPECT_EQ(d.Command(), AddressChanged);
  EXPECT_EQ(AddressText(d.Address(datagram_offset::DeviceIp)), "10.0.0.9");
  EXPECT_EQ(d.Mac(datagram_offset::SrcMac), Mac("0a:1b:2c:3d:4e:5f"));

  const auto addresses = link().RunInDevice({"ip", "-4", "-br", "addr", "show", "dev", "tvd0"});
  EXPECT_NE(addresses.output.find("10.0.0.9/32"), std::string::npos) << addresses.output;
  EXPECT_EQ(addresses.output.find("10.0.0.5"), std::string::npos) << addresses.output;
  // A host route to the new address lets the PC fetch the page from it.
  ASSERT_EQ(
      link().RunInPc({"ip", "route", "add", "10.0.0.9/32", "dev", link().pcInterface()}).exitCode,
      0);
  EXPECT_NE(FetchPage("10.0.0.9").find("<title>KX-100 - office</title>"), std::string::npos);
  // Later datagrams come from the new address.
  EXPECT_EQ(link().Control("session-close 0"), "ok");
  auto close = pc.Receive();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->from, "10.0.0.9");
}

TEST_F(DeviceSimLinkTest, EachDeviceServesItsOwnPageOverAnOnLinkHostRoute) {
  LinkOptions options;
  // The second device sits in an unrelated subnet. The first device's name holds angle brackets,
  // to check that the title escapes them.
  options.devices = {{"0a:1b:2c:3d:4e:5f", "10.0.0.5", "KX 100", "office <1>", ""},
                     {"0a:1b:2c:3d:4e:60", "172.16.4.6", "KX-200", "lab", ""}};
  ASSERT_TRUE(StartLink(options));
  for (const auto& device : options.devices) {
    // Each device gets a /32 route over the PC interface, so it is reached on-link whatever its
    // subnet.
    ASSERT_EQ(link()
                  .RunInPc({"ip", "route", "add", device.ip + "/32", "dev", link().pcInterface()})
                  .exitCode,
              0);
  }
  const auto first = FetchPage("10.0.0.5");
  // rfind at position 0 checks that the response begins with this status line.
  EXPECT_EQ(first.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << first;
  EXPECT_NE(first.find("<title>KX 100 - office &lt;1&gt;</title>"), std::string::npos) << first;
  const auto second = FetchPage("172.16.4.6");
  EXPECT_NE(second.find("<title>KX-200 - lab</title>"), std::string::npos) << second;
  // Each device answers ARP with its own MAC.
  const auto neighbours = link().RunInPc({"ip", "neigh", "show", "dev", link().pcInterface()});
  EXPECT_NE(neighbours.output.find("10.0.0.5 lladdr 0a:1b:2c:3d:4e:5f"), std::string::npos)
      << neighbours.output;
  EXPECT_NE(neighbours.output.find("172.16.4.6 lladdr 0a:1b:2c:3d:4e:60"), std::string::npos)
      << neighbours.output;
}

TEST_F(DeviceSimLinkTest, HundredDevicesEachAnswerOneFindRequestOnce) {
  LinkOptions options;
  options.devices = tivesta_test::NumberedDevices(100);
  ASSERT_TRUE(StartLink(options));
  PcSocket pc(kPcIp);
  ASSERT_TRUE(pc.SendTo("192.168.1.255",
                        tivesta_test::FindRequestFrom(kPcIp, kAdapterMac, "192.168.1.255")));
  std::set<MacAddress> macs;
  std::set<std::string> senders;
  std::size_t replies = 0;
  // The wait is up to five seconds for each of the first 100 replies, then only 300 ms to show
  // that nothing more comes. Every reply is counted, so a duplicate pushes the total past 100.
  while (auto r = pc.Receive(std::chrono::milliseconds(replies < 100 ? 5000 : 300))) {
    ++replies;
    macs.insert(DatagramReader(r->bytes).Mac(datagram_offset::SrcMac));
    senders.insert(r->from);
  }
  EXPECT_EQ(replies, 100u);
  // Distinct MACs and distinct sender addresses show that each reply came from a different device.
  EXPECT_EQ(macs.size(), 100u);
  EXPECT_EQ(senders.size(), 100u);
}

TEST_F(DeviceSimLinkTest, TwoLinksEachCarryTheirOwnDevices) {
  ASSERT_TRUE(StartLink());
  LinkOptions second;
  // The second link needs its own interface names and PC subnet so that it can sit beside the
  // first.
  second.pcInterface = "tv-pc2";
  second.deviceInterface = "tv-dev2";
  second.pcAddresses = {"192.168.2.20/24"};
  second.devices = {{"0a:1b:2c:3d:4e:70", "10.0.1.5", "KX-900", "second", ""}};
  ASSERT_TRUE(StartLink(second));

  PcSocket first(kPcIp);
  PcSocket other("192.168.2.20");
  ASSERT_TRUE(first.SendTo("192.168.1.255",
                           tivesta_test::FindRequestFrom(kPcIp, kAdapterMac, "192.168.1.255")));
  ASSERT_TRUE(other.SendTo("192.168.2.255", tivesta_test::FindRequestFrom(
                                                "192.168.2.20", kAdapterMac, "192.168.2.255")));
  auto one = first.Receive();
  auto two = other.Receive();
  ASSERT_TRUE(one);
  ASSERT_TRUE(two);
  EXPECT_EQ(one->from, "10.0.0.5");
  EXPECT_EQ(two->from, "10.0.1.5");
  // The first socket hears nothing more, so the second link's device did not answer across links.
  EXPECT_FALSE(first.Receive(std::chrono::milliseconds(200)));
  // link(0) and link(1) follow the order StartLink made them; each simulator logged only its own
  // FindRequest.
  EXPECT_EQ(link(0).CountLog({"rx", "cmd=1"}), 1u);
  EXPECT_EQ(link(1).CountLog({"rx", "cmd=1", "src=192.168.2.20"}), 1u);
}

TEST_F(DeviceSimLinkTest, RefusesToRunWhereItWasStartedOrOnAnythingButAVeth) {
  ASSERT_TRUE(StartLink());
  // These arguments start a second simulator by hand, with its own control path and device, for
  // each case below.
  const std::vector<std::string> common{"--control", link().workDir() + "/other", "--device",
                                        "mac=0a:1b:2c:3d:4e:70 ip=10.0.0.70"};
  auto inPc = std::vector<std::string>{TIVESTA_DEVICESIM_PATH, "--interface", link().pcInterface()};
  inPc.insert(inPc.end(), common.begin(), common.end());
  // Started in the PC namespace on the PC interface, the simulator is still in the namespace it
  // began in and exits with status 1.
  const auto here = link().RunInPc(inPc);
  EXPECT_EQ(here.exitCode, 1);
  EXPECT_NE(here.output.find("refusing to run in the network namespace it was started from"),
            std::string::npos)
      << here.output;

  auto onLoopback = std::vector<std::string>{TIVESTA_DEVICESIM_PATH, "--interface", "lo"};
  onLoopback.insert(onLoopback.end(), common.begin(), common.end());
  // In the device namespace, loopback is refused because it is not a veth interface.
  const auto loopback = link().RunInDevice(onLoopback);
  EXPECT_EQ(loopback.exitCode, 1);
  EXPECT_NE(loopback.output.find("not a veth interface"), std::string::npos) << loopback.output;

  const auto noInterface = link().RunInDevice(
      {TIVESTA_DEVICESIM_PATH, "--control", "x", "--device", "mac=0a:1b:2c:3d:4e:70 ip=10.0.0.70"});
  // A missing --interface is a usage error, status 2, set apart from the refusals' status 1.
  EXPECT_EQ(noInterface.exitCode, 2);
  EXPECT_NE(noInterface.output.find("--interface is required"), std::string::npos);
}

}  // namespace

namespace {

// Without NetnsTest's fresh namespace the fixture must not make anything.
TEST(DeviceLinkGuard, RefusesToWorkInTheNamespaceTheTestStartedIn) {
  // Once this process has left its starting namespace, the guard can no longer be exercised here.
  if (tivesta_test::InThrowawayNamespace()) {
    GTEST_SKIP() << "an earlier case in this process has left the starting namespace";
  }
  try {
    // Constructing a DeviceLink must throw; reaching the next line means a link was made in the
    // starting namespace.
    tivesta_test::DeviceLink link{tivesta_test::LinkOptions{}};
    ADD_FAILURE() << "a link was made in the test's starting namespace";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("refusing"), std::string::npos) << e.what();
  }
}

}  // namespace
