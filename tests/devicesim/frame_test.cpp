/*
 * Exercises the UDP frame code. BuildUdpFrames wraps a UdpFrame in Ethernet, IPv4 and UDP headers
 * and splits it into IP fragments when it is too large for one frame. ParseUdpFrame reads a whole
 * unfragmented frame back. SampleFrame supplies fixed addresses, ports and a patterned payload,
 * and UdpChecksumHolds recomputes the UDP checksum over the IPv4 pseudo-header to confirm what the
 * builder wrote.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>

#include "tools/devicesim/frame.h"

namespace {

using devicesim::UdpFrame;

// Payload byte i is i*7 truncated to a byte, so a dropped or shifted byte changes the comparison.
UdpFrame SampleFrame(std::size_t payloadSize) {
  UdpFrame f;
  f.ethDst = {0x02, 0, 0, 0, 0, 0x01};
  f.ethSrc = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
  f.ipSrc = *devicesim::ParseIpv4("10.0.0.5");
  f.ipDst = *devicesim::ParseIpv4("192.168.1.20");
  f.srcPort = 7778;
  f.dstPort = 7778;
  for (std::size_t i = 0; i < payloadSize; ++i)
    f.payload.push_back(static_cast<std::uint8_t>(i * 7));
  return f;
}

// A checksum over data that includes its own correct checksum comes out 0.
bool UdpChecksumHolds(const std::vector<std::uint8_t>& datagram, std::uint32_t src,
                      std::uint32_t dst) {
  // Pseudo-header layout: source and destination address copied as they lie in memory, a zero
  // byte, protocol 17 for UDP, then the UDP length big-endian. The length counts the 8-byte UDP
  // header too, since the datagram passed in starts at the UDP header.
  std::vector<std::uint8_t> pseudo(12, 0);
  std::memcpy(&pseudo[0], &src, 4);
  std::memcpy(&pseudo[4], &dst, 4);
  pseudo[9] = 17;
  pseudo[10] = static_cast<std::uint8_t>(datagram.size() >> 8);
  pseudo[11] = static_cast<std::uint8_t>(datagram.size());
  pseudo.insert(pseudo.end(), datagram.begin(), datagram.end());
  return devicesim::InternetChecksum(pseudo) == 0;
}

TEST(Frame, OneDatagramIsOneFrameWithValidChecksumsThatParsesBack) {
  const auto sent = SampleFrame(152);
  const auto frames = devicesim::BuildUdpFrames(sent, 77);
  ASSERT_EQ(frames.size(), 1u);
  const auto& b = frames[0];
  // A 14-byte Ethernet header, a 20-byte IPv4 header without options, an 8-byte UDP header, then
  // 152 payload bytes: 194 in all.
  ASSERT_EQ(b.size(), 14u + 20 + 8 + 152);
  // Bytes 14 to 33 are the IPv4 header; summing it with its stored checksum included gives 0 only
  // when that checksum is right.
  EXPECT_EQ(devicesim::InternetChecksum(std::span(b).subspan(14, 20)), 0);
  // Offset 34 is where the UDP header begins, so this slice is the whole UDP datagram.
  EXPECT_TRUE(UdpChecksumHolds({b.begin() + 34, b.end()}, sent.ipSrc, sent.ipDst));

  const auto read = devicesim::ParseUdpFrame(b);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->ethDst, sent.ethDst);
  EXPECT_EQ(read->ipSrc, sent.ipSrc);
  EXPECT_EQ(read->ipDst, sent.ipDst);
  EXPECT_EQ(read->dstPort, 7778);
  EXPECT_EQ(read->payload, sent.payload);
  // Every shorter prefix is refused rather than read past its end.
  for (std::size_t n = 0; n < b.size(); ++n) {
    EXPECT_FALSE(devicesim::ParseUdpFrame(std::span(b).first(n))) << n;
  }
}

TEST(Frame, ADatagramLargerThanTheMtuLeavesAsFragmentsThatReassemble) {
  const auto sent = SampleFrame(2000);
  const auto frames = devicesim::BuildUdpFrames(sent, 9);
  // The 2000 payload bytes plus the 8-byte UDP header are 2008 bytes. That is too many for one
  // frame of at most 1514 bytes (14 Ethernet plus 1500 IP), so the builder must split them in two.
  ASSERT_EQ(frames.size(), 2u);
  std::vector<std::uint8_t> udp;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto& b = frames[i];
    EXPECT_LE(b.size(), 1514u);
    EXPECT_EQ(devicesim::InternetChecksum(std::span(b).subspan(14, 20)), 0);
    // Bytes 20 and 21 hold the IPv4 flags and fragment offset. 0x2000 is the more-fragments bit,
    // and the low 13 bits give the offset in 8-byte units. Each fragment's offset must therefore
    // equal the UDP bytes gathered so far: 0 for the first fragment.
    const unsigned flags = static_cast<unsigned>(b[20] << 8 | b[21]);
    EXPECT_EQ((flags & 0x2000) != 0, i == 0) << "more-fragments only on the first";
    EXPECT_EQ((flags & 0x1FFF) * 8u, udp.size());
    // ParseUdpFrame reads only whole datagrams, so every fragment is refused, even the first,
    // which carries the UDP header.
    EXPECT_FALSE(devicesim::ParseUdpFrame(b)) << "a fragment is not read as a datagram";
    // Appending each fragment's data after its IP header rebuilds the UDP datagram in order.
    udp.insert(udp.end(), b.begin() + 34, b.end());
  }
  ASSERT_EQ(udp.size(), 8u + 2000);
  // The UDP checksum covers the whole reassembled datagram, so it is checked only once all
  // fragments are joined.
  EXPECT_TRUE(UdpChecksumHolds(udp, sent.ipSrc, sent.ipDst));
  EXPECT_TRUE(std::equal(sent.payload.begin(), sent.payload.end(), udp.begin() + 8));
}

}  // namespace
