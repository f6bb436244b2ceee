// The device's codec and the utility's, each reading what the other wrote, for
// every kind of datagram the simulated device sends or acts on. Every field
// carries a value of its own, so a field read from a neighbour's bytes shows.
#include <gtest/gtest.h>

#include <string>

#include "discovery/datagram.h"
#include "tools/devicesim/wire.h"

namespace {

namespace wire = devicesim::wire;
namespace at = datagram_offset;
using devicesim::Mac;

// Turns a dotted-quad literal into the number both codecs keep in their address fields; every call
// here passes a literal that parses, since the result is dereferenced as it comes.
std::uint32_t Ip(const char* text) {
  return *devicesim::ParseIpv4(text);
}

constexpr Mac kDeviceMac{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
constexpr Mac kAdapterMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr Mac kEveryone{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// Copies the six bytes in order into the utility's MAC type, so a MAC given on the device side can
// be compared with what the utility read.
MacAddress UtilityMac(const Mac& mac) {
  return {mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]};
}

// One device datagram to try: only the version, type, scheme byte and source MAC differ between
// cases, and DeviceMessage fixes every other field.
struct FromDevice {
  const char* name;
  std::uint32_t type;
  std::uint32_t version;
  std::uint8_t webScheme;
  Mac srcMac;
};

wire::Message DeviceMessage(const FromDevice& c) {
  wire::Message m;
  m.version = c.version;
  m.type = c.type;
  m.model = "KX-100 rev. B";
  m.systemName = "office, second floor";
  m.deviceIp = Ip("10.0.0.9");
  m.srcMac = c.srcMac;
  m.srcIp = Ip("10.0.0.5");
  m.dstMac = kAdapterMac;
  m.webScheme = c.webScheme;
  m.dstIp = Ip("192.168.1.20");
  m.nextHopIp = Ip("192.168.1.1");
  // Four different bytes, so reading the memo in the wrong byte order would give another number.
  m.memo = 0x04030201;
  return m;
}

TEST(WireAgainstUtility, WhatTheDeviceWritesTheUtilityReadsFieldByField) {
  // Version 259 has a non-zero second byte and must still count as 3 or later; schemes 22 and 24
  // sit either side of 23, the only one read as https; the two version 1 cases show the Mac field
  // stays empty whether or not the source MAC is set.
  const FromDevice cases[] = {
      {"FindReply v3, https", wire::FindReply, 3, 23, kDeviceMac},
      {"FindReply v259", wire::FindReply, 259, 24, kDeviceMac},
      {"FindReply v2", wire::FindReply, 2, 22, kDeviceMac},
      {"FindReply v1 without a MAC", wire::FindReply, 1, 0, Mac{}},
      {"FindReply v1 with a MAC", wire::FindReply, 1, 0, kDeviceMac},
      {"AddressChanged", wire::AddressChanged, 3, 0, kDeviceMac},
      {"SessionClose", wire::SessionClose, 3, 0, kDeviceMac},
      {"RefreshArp", wire::RefreshArp, 3, 0, kDeviceMac},
      {"SessionAccepted", wire::SessionAccepted, 3, 0, kDeviceMac},
      {"SessionNotice62", wire::SessionNotice62, 3, 0, kDeviceMac},
      {"SessionNotice63", wire::SessionNotice63, 3, 0, kDeviceMac},
      {"SessionDenied", wire::SessionDenied, 3, 0, kDeviceMac},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = wire::Encode(DeviceMessage(c));
    const DatagramReader r(bytes);
    EXPECT_TRUE(r.IsDeviceDatagram());
    EXPECT_EQ(r.Magic(), DatagramMagic);
    EXPECT_EQ(r.Version(), c.version);
    EXPECT_EQ(r.Command(), c.type);
    // Buffers of exactly the field width; Text keeps at most one byte less and ends with a NUL, so
    // both texts fit whole.
    char model[at::ProductModelSize];
    char name[at::SystemNameSize];
    r.Text(at::ProductModel, sizeof model, model);
    r.Text(at::SystemName, sizeof name, name);
    EXPECT_STREQ(model, "KX-100 rev. B");
    EXPECT_STREQ(name, "office, second floor");
    EXPECT_EQ(r.Address(at::DeviceIp), Ip("10.0.0.9"));
    EXPECT_EQ(r.Mac(at::SrcMac), UtilityMac(c.srcMac));
    EXPECT_EQ(r.Address(at::SrcIp), Ip("10.0.0.5"));
    EXPECT_EQ(r.Mac(at::DstMac), UtilityMac(kAdapterMac));
    EXPECT_EQ(r.Byte(at::WebScheme), c.webScheme);
    EXPECT_EQ(r.Address(at::DstIp), Ip("192.168.1.20"));
    EXPECT_EQ(r.Address(at::NextHopIp), Ip("192.168.1.1"));
    EXPECT_EQ(r.LittleEndian32(at::MemoFlag), 0x04030201u);

    // Run on every case, so the utility must also refuse each kind of datagram that is not a
    // FindReply.
    const auto reply = ReadFindReply(bytes);
    ASSERT_EQ(reply.has_value(), c.type == wire::FindReply);
    if (!reply) continue;
    EXPECT_EQ(reply->Version, c.version);
    EXPECT_STREQ(reply->ProductModel, "KX-100 rev. B");
    EXPECT_STREQ(reply->SystemName, "office, second floor");
    EXPECT_EQ(reply->DeviceIp, Ip("10.0.0.9"));
    EXPECT_EQ(reply->SrcMac, UtilityMac(c.srcMac));
    // Only version 2 and later carry the MAC and only version 3 and later the memo, while SrcMac
    // is read for every version.
    EXPECT_EQ(reply->Mac, c.version >= 2 ? UtilityMac(c.srcMac) : MacAddress{});
    EXPECT_EQ(reply->MemoFlag, c.version >= 3 ? 0x04030201u : 0u);
    EXPECT_EQ(reply->Https, c.webScheme == 23);
  }
}

// The next hop comes both as the text BuildDatagram takes and as the number expected back, since
// the empty text of a FindRequest must decode as 0 and cannot go through Ip.
struct FromUtility {
  const char* name;
  std::uint32_t command;
  const char* dstIp;
  Mac dstMac;
  const char* nextHop;
  std::uint32_t nextHopIp;
};

TEST(WireAgainstUtility, WhatTheUtilityWritesTheDeviceReadsFieldByField) {
  const FromUtility cases[] = {
      {"FindRequest", FindRequest, "192.168.1.255", kEveryone, "", 0},
      {"SessionRequest", SessionRequest, "10.0.0.5", kDeviceMac, "192.168.1.1", Ip("192.168.1.1")},
      {"SessionClose", SessionClose, "10.0.0.5", kDeviceMac, "192.168.1.1", Ip("192.168.1.1")},
      {"SessionPoll", SessionPoll, "10.0.0.5", kDeviceMac, "192.168.1.2", Ip("192.168.1.2")},
      {"AddressChangeAck", AddressChangeAck, "10.0.0.9", kDeviceMac, "192.168.1.1",
       Ip("192.168.1.1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Datagram bytes = BuildDatagram(c.command, c.dstIp, c.dstMac.data(), "192.168.1.20",
                                         kAdapterMac.data(), c.nextHop);
    const wire::Message m = wire::Decode(bytes);
    EXPECT_TRUE(wire::IsDeviceDatagram(m));
    EXPECT_EQ(m.magic, wire::kMagic);
    EXPECT_EQ(m.version, wire::kVersion);
    EXPECT_EQ(m.type, c.command);
    // The utility writes no model, name, device address, scheme or memo, so these decode as empty
    // and zero.
    EXPECT_EQ(m.model, "");
    EXPECT_EQ(m.systemName, "");
    EXPECT_EQ(m.deviceIp, 0u);
    EXPECT_EQ(m.srcMac, kAdapterMac);
    EXPECT_EQ(m.srcIp, Ip("192.168.1.20"));
    EXPECT_EQ(m.dstMac, c.dstMac);
    EXPECT_EQ(m.webScheme, 0);
    EXPECT_EQ(m.dstIp, Ip(c.dstIp));
    EXPECT_EQ(m.nextHopIp, c.nextHopIp);
    EXPECT_EQ(m.memo, 0u);
    // Written again by the device's codec, the fields make the utility's very bytes.
    const auto again = wire::Encode(m);
    // The four-iterator form also compares lengths, so the device's encoding must be exactly as
    // long as the utility's datagram.
    EXPECT_TRUE(std::equal(again.begin(), again.end(), bytes.begin(), bytes.end()));
  }
}

}  // namespace
