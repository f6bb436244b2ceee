/*
 * Checks the utility's BuildDatagram byte by byte against hand-made 152-byte images, one per
 * command the utility sends, and checks DirectedBroadcast against address and mask pairs. Each
 * image starts all zero, so a byte no patch names must come out zero. Every build uses the same
 * adapter address and MAC as its source; only the command, destination address, destination MAC
 * and next hop change from case to case.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "discovery/datagram.h"
#include "platform/net/inet.h"

namespace {

using Patch = std::pair<std::size_t, std::vector<std::uint8_t>>;

// 152 zero bytes with the given bytes written at their offsets.
Datagram Expected(std::initializer_list<Patch> patches) {
  // Value-initialised to zeros; at() throws on a patch that runs past the last byte.
  Datagram d{};
  for (const auto& [offset, bytes] : patches) {
    for (std::size_t i = 0; i < bytes.size(); ++i) d.at(offset + i) = bytes[i];
  }
  return d;
}

const std::uint8_t kAdapterMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
const std::uint8_t kProductMac[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
const std::uint8_t kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// dstMac is a pointer to six bytes, the form in which BuildDatagram takes a MAC.
struct BuildCase {
  const char* name;
  std::uint32_t command;
  const char* dstIp;
  const std::uint8_t* dstMac;
  const char* nextHop;
  Datagram expected;
};

TEST(BuildDatagram, WritesEveryFieldAtItsOffset) {
  // The type word pins each command's number: FindRequest 1, SessionRequest 3, SessionClose 5,
  // AddressChangeAck 61 and SessionPoll 7; an empty next hop goes out as four zero bytes, while an
  // unparsable destination goes out as all ones.
  const BuildCase cases[] = {
      {"FindRequest before any session", FindRequest, "192.168.1.255", kBroadcastMac, "",
       Expected({{0, {0x89, 0x16, 0x8A, 0xCE}},
                 {4, {0, 0, 0, 3}},
                 {8, {0, 0, 0, 1}},
                 {120, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
                 {128, {192, 168, 1, 20}},
                 {132, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                 {140, {192, 168, 1, 255}},
                 {144, {0, 0, 0, 0}}})},
      {"SessionRequest", SessionRequest, "10.0.0.5", kProductMac, "192.168.1.1",
       Expected({{0, {0x89, 0x16, 0x8A, 0xCE}},
                 {4, {0, 0, 0, 3}},
                 {8, {0, 0, 0, 3}},
                 {120, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
                 {128, {192, 168, 1, 20}},
                 {132, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}},
                 {140, {10, 0, 0, 5}},
                 {144, {192, 168, 1, 1}}})},
      {"SessionClose", SessionClose, "10.0.0.5", kProductMac, "192.168.1.1",
       Expected({{0, {0x89, 0x16, 0x8A, 0xCE}},
                 {4, {0, 0, 0, 3}},
                 {8, {0, 0, 0, 5}},
                 {120, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
                 {128, {192, 168, 1, 20}},
                 {132, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}},
                 {140, {10, 0, 0, 5}},
                 {144, {192, 168, 1, 1}}})},
      {"AddressChangeAck", AddressChangeAck, "10.0.0.5", kProductMac, "192.168.1.1",
       Expected({{0, {0x89, 0x16, 0x8A, 0xCE}},
                 {4, {0, 0, 0, 3}},
                 {8, {0, 0, 0, 61}},
                 {120, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
                 {128, {192, 168, 1, 20}},
                 {132, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}},
                 {140, {10, 0, 0, 5}},
                 {144, {192, 168, 1, 1}}})},
      {"SessionPoll", SessionPoll, "10.0.0.5", kProductMac, "192.168.1.2",
       Expected({{0, {0x89, 0x16, 0x8A, 0xCE}},
                 {4, {0, 0, 0, 3}},
                 {8, {0, 0, 0, 7}},
                 {120, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
                 {128, {192, 168, 1, 20}},
                 {132, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}},
                 {140, {10, 0, 0, 5}},
                 {144, {192, 168, 1, 2}}})},
      {"an unparsable destination goes out as all ones", SessionRequest, "not-an-address",
       kProductMac, "192.168.1.1",
       Expected({{0, {0x89, 0x16, 0x8A, 0xCE}},
                 {4, {0, 0, 0, 3}},
                 {8, {0, 0, 0, 3}},
                 {120, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
                 {128, {192, 168, 1, 20}},
                 {132, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}},
                 {140, {0xFF, 0xFF, 0xFF, 0xFF}},
                 {144, {192, 168, 1, 1}}})},
  };
  for (const auto& c : cases) {
    const Datagram built =
        BuildDatagram(c.command, c.dstIp, c.dstMac, "192.168.1.20", kAdapterMac, c.nextHop);
    // Compares all DatagramSize bytes and stops the test at the first wrong one, naming the case
    // and the offset.
    for (std::size_t i = 0; i < DatagramSize; ++i) {
      ASSERT_EQ(built[i], c.expected[i]) << c.name << ": byte " << i;
    }
  }
}

struct BroadcastCase {
  const char* address;
  const char* mask;
  const char* broadcast;
};

TEST(DirectedBroadcast, FollowsTheMask) {
  const BroadcastCase cases[] = {
      {"192.168.1.20", "255.255.255.0", "192.168.1.255"},
      {"192.168.1.20", "255.255.255.255", "192.168.1.20"},
      {"192.168.1.20", "0.0.0.0", "255.255.255.255"},
      {"10.20.30.40", "255.240.0.0", "10.31.255.255"},
  };
  for (const auto& c : cases) {
    // DirectedBroadcast is given and gives back host-order numbers here, so the inputs go through
    // ntohl and the result through htonl before inet_ntoa.
    const auto broadcast =
        DirectedBroadcast(os::ntohl(os::inet_addr(c.address)), os::ntohl(os::inet_addr(c.mask)));
    EXPECT_STREQ(os::inet_ntoa(os::htonl(broadcast)), c.broadcast) << c.address << "/" << c.mask;
  }
}

}  // namespace
