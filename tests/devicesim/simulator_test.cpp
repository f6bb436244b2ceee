// The devices' behaviour frame by frame, with the time passed in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/datagram.h"
#include "tools/devicesim/simulator.h"

namespace {

using devicesim::Clock;
using devicesim::DeviceConfig;
using devicesim::Mac;
using devicesim::Simulator;
using devicesim::UdpFrame;
namespace at = datagram_offset;

// The PC's Ethernet address, seen as the frame source, is kept apart from kAdapterMac, the MAC
// written inside the datagram. The tests check that replies go to kPcEth on the wire and name
// kAdapterMac in the payload.
constexpr Mac kPcEth{0x02, 0, 0, 0, 0, 0xaa};
constexpr Mac kAdapterMac{0x02, 0, 0, 0, 0, 0x01};
constexpr Mac kEveryone{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
// Matches the MAC at the start of every Device() line.
constexpr Mac kDeviceMac{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};

std::uint32_t Ip(const char* text) {
  return *devicesim::ParseIpv4(text);
}

// Builds a device from a fixed MAC, address, model and name plus the given words. A parse failure
// fails the test and yields a default DeviceConfig.
DeviceConfig Device(const std::string& words) {
  std::string error;
  auto d = devicesim::ParseDeviceLine(
      "mac=0a:1b:2c:3d:4e:5f ip=10.0.0.5 model=KX-100 name=office " + words, error);
  EXPECT_TRUE(d) << error;
  return d.value_or(DeviceConfig{});
}

class SimulatorTest : public ::testing::Test {
 protected:
  // The hooks record instead of touching a network. Each sent frame is parsed back into sent, and
  // log lines go to log. Each address move is stored in moves and succeeds or fails according to
  // moveSucceeds, with "no such link" as the error.
  void Start(std::vector<DeviceConfig> devices) {
    devicesim::SimulatorHooks hooks;
    hooks.sendFrame = [this](std::span<const std::uint8_t> frame) {
      sent.push_back(*devicesim::ParseUdpFrame(frame));
    };
    hooks.log = [this](const std::string& line) { log.push_back(line); };
    hooks.changeAddress = [this](std::size_t device, std::uint32_t oldIp, std::uint32_t newIp,
                                 std::string& error) {
      moves.push_back({device, oldIp, newIp});
      error = "no such link";
      return moveSucceeds;
    };
    // This replaces any earlier simulator, so each loop case starts with fresh device state; sent
    // and log are not cleared here.
    sim = std::make_unique<Simulator>(std::move(devices), hooks);
  }

  // A datagram from the PC (192.168.1.20, adapter MAC kAdapterMac) on the wire.
  void Receive(std::uint32_t command, const Mac& dstMac, const char* dstIp,
               std::size_t length = DatagramSize, Clock::time_point at = Clock::time_point{}) {
    // The datagram may be cut to length to test short input. It is then framed by BuildUdpFrames,
    // and every resulting frame is fed in at the same time point.
    const Datagram d =
        BuildDatagram(command, dstIp, dstMac.data(), "192.168.1.20", kAdapterMac.data(), "");
    UdpFrame f;
    f.ethDst = dstMac == kEveryone ? kEveryone : dstMac;
    f.ethSrc = kPcEth;
    f.ipSrc = Ip("192.168.1.20");
    f.ipDst = Ip(dstIp);
    f.srcPort = f.dstPort = DevicePort;
    f.payload.assign(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(length));
    for (const auto& frame : devicesim::BuildUdpFrames(f, 1)) sim->OnFrame(frame, at);
  }
  void Find() { Receive(FindRequest, kEveryone, "192.168.1.255"); }

  std::unique_ptr<Simulator> sim;
  std::vector<UdpFrame> sent;
  std::vector<std::string> log;
  struct Move {
    std::size_t device;
    std::uint32_t oldIp, newIp;
  };
  std::vector<Move> moves;
  // The changeAddress hook reads this at call time, so a test can flip it between control
  // commands.
  bool moveSucceeds = true;
};

TEST_F(SimulatorTest, FindReplyCarriesWhatTheDeviceWordsSay) {
  struct Case {
    const char* words;
    std::uint32_t version;
    bool macSent;
    std::array<std::uint8_t, 4> memoBytes;
    std::uint8_t scheme;
  };
  // The memo goes out as four little-endian bytes: 16777216 is 0x01000000, so it lands as 0,0,0,1.
  // version=1 sends no MAC unless v1mac=yes, while versions 0 and 259 still send it.
  const Case cases[] = {
      {"version=1", 1, false, {0, 0, 0, 0}, 0},
      {"version=1 v1mac=yes", 1, true, {0, 0, 0, 0}, 0},
      {"version=2 memo=1", 2, true, {1, 0, 0, 0}, 0},
      {"version=3 memo=16777216 scheme=23", 3, true, {0, 0, 0, 1}, 23},
      {"version=259 scheme=24", 259, true, {0, 0, 0, 0}, 24},
      {"version=0", 0, true, {0, 0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    sent.clear();
    Start({Device(c.words)});
    Find();
    ASSERT_EQ(sent.size(), 1u);
    const auto& f = sent[0];
    ASSERT_EQ(f.payload.size(), DatagramSize);
    const DatagramReader r(f.payload);
    EXPECT_EQ(r.Magic(), DatagramMagic);
    EXPECT_EQ(r.Version(), c.version);
    EXPECT_EQ(r.Command(), FindReply);
    char text[64];
    r.Text(at::ProductModel, at::ProductModelSize, text);
    EXPECT_STREQ(text, "KX-100");
    r.Text(at::SystemName, at::SystemNameSize, text);
    EXPECT_STREQ(text, "office");
    EXPECT_EQ(r.Address(at::DeviceIp), Ip("10.0.0.5"));
    EXPECT_EQ(r.Address(at::SrcIp), Ip("10.0.0.5"));
    EXPECT_EQ(r.Mac(at::SrcMac), c.macSent ? kDeviceMac : MacAddress{});
    EXPECT_EQ(r.Mac(at::DstMac), kAdapterMac);
    EXPECT_EQ(r.Address(at::DstIp), Ip("192.168.1.20"));
    EXPECT_EQ(r.Byte(at::WebScheme), c.scheme);
    for (std::size_t b = 0; b < 4; ++b) EXPECT_EQ(r.Byte(at::MemoFlag + b), c.memoBytes[b]);
    EXPECT_EQ(f.ethSrc, kDeviceMac);
    EXPECT_EQ(f.ipSrc, Ip("10.0.0.5"));
    EXPECT_EQ(f.srcPort, DevicePort);
    EXPECT_EQ(f.dstPort, DevicePort);
  }
}

TEST_F(SimulatorTest, FindReplyGoesWhereTheReplyWordSays) {
  struct Case {
    const char* words;
    Mac ethDst;
    const char* ipDst;
  };
  // unicast goes to the PC's own Ethernet and IP address. subnet and broadcast both use the
  // all-ones Ethernet address and differ only in IP destination.
  for (const auto& c : {Case{"reply=unicast", kPcEth, "192.168.1.20"},
                        Case{"reply=subnet", kEveryone, "192.168.1.255"},
                        Case{"reply=broadcast", kEveryone, "255.255.255.255"}}) {
    SCOPED_TRACE(c.words);
    sent.clear();
    Start({Device(c.words)});
    Find();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ethDst, c.ethDst);
    EXPECT_EQ(sent[0].ipDst, Ip(c.ipDst));
  }
}

TEST_F(SimulatorTest, ADeviceAnswersEveryFindRequestOnlyTheFirstOrNoneButCanAnnounceItself) {
  std::vector<DeviceConfig> devices{Device("answer=every"), Device("answer=first"),
                                    Device("answer=never reply=subnet")};
  // Only the last MAC byte differs between the devices, so repliesFrom tells them apart by that
  // byte.
  devices[1].mac[5] = 0x60;
  devices[2].mac[5] = 0x61;
  Start(devices);
  auto repliesFrom = [this](std::uint8_t lastMacByte) {
    std::size_t n = 0;
    for (const auto& f : sent) n += f.ethSrc[5] == lastMacByte ? 1 : 0;
    return n;
  };
  Find();
  Find();
  Find();
  EXPECT_EQ(repliesFrom(0x5f), 3u);
  EXPECT_EQ(repliesFrom(0x60), 1u);
  EXPECT_EQ(repliesFrom(0x61), 0u);
  // set clears the answer=first record, so device 1 answers once more.
  EXPECT_EQ(sim->OnControl("set 1 answer=first"), "ok");
  Find();
  EXPECT_EQ(repliesFrom(0x60), 2u) << "set starts a device's first answer anew";

  sent.clear();
  // find-reply sends a FindReply unprompted, even from device 2, which answer=never keeps silent
  // on FindRequests.
  EXPECT_EQ(sim->OnControl("find-reply 2"), "ok");
  ASSERT_EQ(sent.size(), 1u);
  const auto reply = ReadFindReply(sent[0].payload);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->SrcMac, (MacAddress{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x61}));
  EXPECT_STREQ(reply->ProductModel, "KX-100");
  EXPECT_EQ(sent[0].ipDst, Ip("192.168.1.255")) << "where the last FindRequest went";
}

TEST_F(SimulatorTest, SessionRequestIsAnsweredAsConfiguredAndADelayRunsOnTheGivenClock) {
  struct Case {
    const char* words;
    std::vector<std::uint32_t> answers;
  };
  for (const auto& c : {Case{"session=accept", {SessionAccepted}},
                        Case{"session=deny", {SessionDenied}}, Case{"session=silent", {}}}) {
    SCOPED_TRACE(c.words);
    sent.clear();
    Start({Device(c.words)});
    Receive(SessionRequest, kDeviceMac, "10.0.0.5");
    std::vector<std::uint32_t> types;
    for (const auto& f : sent) types.push_back(DatagramReader(f.payload).Command());
    EXPECT_EQ(types, c.answers);
    for (const auto& f : sent) {
      const DatagramReader r(f.payload);
      EXPECT_EQ(r.Version(), 3u);
      EXPECT_EQ(r.Mac(at::SrcMac), kDeviceMac);
      EXPECT_EQ(r.Mac(at::DstMac), kAdapterMac);
      EXPECT_EQ(r.Address(at::DstIp), Ip("192.168.1.20"));
      EXPECT_EQ(f.ethDst, kPcEth);
    }
  }

  sent.clear();
  Start({Device("session=delay delay=500")});
  // A delayed accept is timed from the first request. The second request at 400 ms leaves the
  // deadline at 500 ms, and the accept goes out at 500 but not at 499. After that no deadline
  // remains.
  const Clock::time_point t0{std::chrono::seconds(100)};
  using std::chrono::milliseconds;
  Receive(SessionRequest, kDeviceMac, "10.0.0.5", DatagramSize, t0);
  Receive(SessionRequest, kDeviceMac, "10.0.0.5", DatagramSize, t0 + milliseconds(400));
  EXPECT_EQ(sim->NextDeadline(), t0 + milliseconds(500))
      << "a repeated request does not restart it";
  sim->OnTime(t0 + milliseconds(499));
  EXPECT_TRUE(sent.empty());
  sim->OnTime(t0 + milliseconds(500));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(DatagramReader(sent[0].payload).Command(), SessionAccepted);
  EXPECT_FALSE(sim->NextDeadline());
}

TEST_F(SimulatorTest, InvalidOrForeignDatagramsAreLoggedButNotAnswered) {
  Start({Device("")});
  Receive(FindRequest, kEveryone, "192.168.1.255", 12);  // magic, version, type only
  EXPECT_EQ(sent.size(), 1u) << "a short FindRequest is still a FindRequest";
  sent.clear();
  // This targets another device's MAC and address, so no device claims it and its log line says
  // device=none. That makes four log lines: rx, tx reply, this rx, and the 4-byte rx.
  Receive(FindRequest, Mac{0x0a, 0, 0, 0, 0, 1}, "10.9.9.9");  // for another device
  Receive(SessionRequest, kEveryone, "192.168.1.255", 4);      // magic only: version 0
  EXPECT_TRUE(sent.empty());
  ASSERT_EQ(log.size(), 4u);
  EXPECT_NE(log[0].find("rx cmd=1 len=12 magic=89168ace version=3 "), std::string::npos) << log[0];
  EXPECT_NE(log[2].find(" device=none"), std::string::npos) << log[2];
  EXPECT_NE(log[3].find("rx cmd=0 len=4 "), std::string::npos) << log[3];
  // count matches log lines that contain all the given words: here the two received FindRequests.
  EXPECT_EQ(sim->OnControl("count rx cmd=1"), "ok 2");
}

TEST_F(SimulatorTest, ControlCommandsSendToThePeerAndAnswerOneLine) {
  Start({Device("")});
  // Errors come back as one line starting with "error"; an index beyond the device list is
  // refused.
  EXPECT_EQ(sim->OnControl("refresh-arp 0"), "error device 0 has heard from no PC yet");
  EXPECT_EQ(sim->OnControl("fly 0"), "error unknown command 'fly'");
  EXPECT_EQ(sim->OnControl("refresh-arp 7"), "error no device '7'");
  // set refuses mac and ip; only address-changed may alter the address.
  EXPECT_EQ(sim->OnControl("set 0 ip=10.0.0.6"),
            "error mac and ip cannot be set; use address-changed for a new address");
  Find();
  sent.clear();

  // A device may also be named by its MAC. to= overrides both the IP destination and the
  // datagram's DstIp field.
  EXPECT_EQ(sim->OnControl("send 0a:1b:2c:3d:4e:5f 200 to=192.168.1.21"), "ok");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(DatagramReader(sent[0].payload).Command(), 200u);
  EXPECT_EQ(sent[0].ipDst, Ip("192.168.1.21"));
  EXPECT_EQ(DatagramReader(sent[0].payload).Address(at::DstIp), Ip("192.168.1.21"));

  moveSucceeds = false;
  // The hook's error string becomes the reply. The failed attempt is still recorded, which is why
  // moves holds two entries after the success.
  EXPECT_EQ(sim->OnControl("address-changed 0 10.0.0.9"), "error no such link");
  moveSucceeds = true;
  sent.clear();
  EXPECT_EQ(sim->OnControl("address-changed 0 10.0.0.9"), "ok");
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[1].oldIp, Ip("10.0.0.5"));
  EXPECT_EQ(moves[1].newIp, Ip("10.0.0.9"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(DatagramReader(sent[0].payload).Address(at::DeviceIp), Ip("10.0.0.9"));
  EXPECT_EQ(sim->OnControl("session-close 0"), "ok");
  EXPECT_EQ(sent.back().ipSrc, Ip("10.0.0.9")) << "the device now speaks from its new address";
  EXPECT_EQ(sim->OnControl("address-changed 0 10.0.0.9"), "ok");
  EXPECT_EQ(moves.size(), 2u) << "repeating the current address moves nothing";

  // raw accepts colons between hex bytes. A lone digit is not a whole byte and is refused.
  EXPECT_EQ(sim->OnControl("raw 0 89:16:8a:ce:00"), "ok");
  EXPECT_EQ(sent.back().payload, (std::vector<std::uint8_t>{0x89, 0x16, 0x8a, 0xce, 0x00}));
  EXPECT_EQ(sim->OnControl("raw 0 8"), "error bad hex");
  EXPECT_FALSE(sim->quitRequested());
  // quit answers and sets the flag that quitRequested reports.
  EXPECT_EQ(sim->OnControl("quit"), "ok bye");
  EXPECT_TRUE(sim->quitRequested());
}

}  // namespace
