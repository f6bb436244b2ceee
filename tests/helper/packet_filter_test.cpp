// The helper's kernel filter and the parse behind it, without a kernel: the
// filter program is run by a small interpreter of the classic BPF
// instructions it uses, over the same table of packets the parse sees.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/if_packet.h>

#include <optional>
#include <string>
#include <vector>

#include "helper/packet_filter.h"
#include "platform/net/inet.h"
#include "tests/helper/frames.h"

namespace {

// Runs `program` as the kernel would on a packet socket of type SOCK_DGRAM:
// offset 0 is the IPv4 header; a load past the end rejects the packet.
std::uint32_t RunFilter(const std::vector<sock_filter>& program, const std::vector<std::uint8_t>& p,
                        unsigned packetType) {
  // The accumulator and the index register of the classic filter machine, both starting at zero.
  std::uint32_t a = 0;
  std::uint32_t x = 0;
  // Reads `size` bytes big-endian from offset `at`. The ancillary packet-type offset answers with
  // the `packetType` given by the case instead. Writing the bound as `size > p.size() - at` after
  // checking `at` keeps the sum from overflowing. For example, on a 20-byte packet, a 4-byte load
  // at offset 18 fails because 4 > 2.
  const auto load = [&](std::uint32_t at, std::uint32_t size) -> std::optional<std::uint32_t> {
    if (at == static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_PKTTYPE)) return packetType;
    if (at > p.size() || size > p.size() - at) return std::nullopt;
    std::uint32_t v = 0;
    // Network byte order: the bytes 0x1E, 0x62 become 0x1E62, that is 7778.
    for (std::uint32_t i = 0; i < size; ++i) v = (v << 8) | p[at + i];
    return v;
  };
  for (std::size_t pc = 0; pc < program.size(); ++pc) {
    const sock_filter& f = program[pc];
    // The width field gives W as 4 bytes and H as 2; anything else is a single byte.
    const std::uint32_t size = BPF_SIZE(f.code) == BPF_W ? 4 : BPF_SIZE(f.code) == BPF_H ? 2 : 1;
    switch (BPF_CLASS(f.code)) {
      case BPF_LD: {
        // An indirect load adds X, which the BPF_MSH load set to the IPv4 header length, so `k`
        // then counts from the end of that header whatever the IHL.
        const std::uint32_t at = BPF_MODE(f.code) == BPF_IND ? x + f.k : f.k;
        const auto v = load(at, size);
        // A load past the end ends the run with 0, which is the same as dropping the packet.
        if (!v) return 0;
        a = *v;
        break;
      }
      case BPF_LDX: {
        // The only index-register load the filter is expected to use is the header-length form.
        EXPECT_EQ(BPF_MODE(f.code), BPF_MSH);
        const auto v = load(f.k, 1);
        if (!v) return 0;
        // Takes the low nibble of the byte, times 4. A first byte of 0x45 gives 20; 0x46 gives 24.
        x = (*v & 0x0F) * 4;
        break;
      }
      case BPF_ALU:
        // AND is the only arithmetic operation the filter is expected to use.
        EXPECT_EQ(BPF_OP(f.code), BPF_AND);
        a &= f.k;
        break;
      case BPF_MISC:
        // TXA copies the index register into the accumulator.
        EXPECT_EQ(BPF_MISCOP(f.code), BPF_TXA);
        a = x;
        break;
      case BPF_JMP: {
        bool taken = false;
        switch (BPF_OP(f.code)) {
          case BPF_JEQ:
            taken = a == f.k;
            break;
          case BPF_JGE:
            taken = a >= f.k;
            break;
          case BPF_JSET:
            taken = (a & f.k) != 0;
            break;
          default:
            ADD_FAILURE() << "unexpected jump " << f.code;
            return 0;
        }
        // Jump offsets count from the next instruction, and the loop's `++pc` supplies that one.
        // For example, at pc 3 a taken jt of 2 continues at pc 6, and an offset of 0 falls
        // through.
        pc += taken ? f.jt : f.jf;
        break;
      }
      case BPF_RET:
        // The returned value is the number of bytes to keep; the tests only compare it with zero.
        return f.k;
      default:
        ADD_FAILURE() << "unexpected instruction " << f.code;
        return 0;
    }
  }
  // Every path has to end in a RET. Running past the last instruction is reported and counts as a
  // drop.
  ADD_FAILURE() << "the program runs off its end";
  return 0;
}

// Sets one byte of a copy. By default it also recomputes the IPv4 header checksum, so that only
// the changed field is wrong; passing false leaves the checksum deliberately stale.
std::vector<std::uint8_t> WithByte(std::vector<std::uint8_t> p, std::size_t at, std::uint8_t v,
                                   bool fixChecksum = true) {
  p[at] = v;
  if (fixChecksum) frames::FixHeaderChecksum(p);
  return p;
}

std::vector<std::uint8_t> With16(std::vector<std::uint8_t> p, std::size_t at, std::uint16_t v,
                                 bool fixChecksum = true) {
  frames::Put16(p, at, v);
  // Only the 20-byte base header is covered by the header checksum, so writes at UDP offsets such
  // as 24 leave it alone.
  if (fixChecksum && at < 20) frames::FixHeaderChecksum(p);
  return p;
}

// A default frame that differs only in its IPv4 destination.
frames::Udp To(const char* destination) {
  frames::Udp u;
  u.destination = destination;
  return u;
}

// The filter and the parse are judged separately on each packet. Some packets pass the filter but
// not the parse (bad lengths or checksums); others are refused only by the filter (the wrong
// packet type, address or port).
struct Case {
  std::string what;
  std::vector<std::uint8_t> packet;
  unsigned packetType;
  bool filterPasses;
  bool parsePasses;
};

// Each `frames::Udp` variable changes one field of the default frame.
std::vector<Case> Cases() {
  using frames::Packet;
  const auto good = Packet({});
  frames::Udp fragmentFirst;
  // In the IPv4 flags and offset field, 0x2000 is more-fragments, 0x0010 is a nonzero fragment
  // offset and 0x4000 is don't-fragment.
  fragmentFirst.fragment = 0x2000;
  frames::Udp fragmentLater;
  fragmentLater.fragment = 0x0010;
  frames::Udp dontFragment;
  dontFragment.fragment = 0x4000;
  frames::Udp empty;
  empty.payload.clear();
  frames::Udp largest;
  // 1472 bytes plus the 8-byte UDP header and the 20-byte IPv4 header make 1500; 1473 is one byte
  // past that.
  largest.payload.assign(1472, 1);
  frames::Udp oversized;
  oversized.payload.assign(1473, 1);
  frames::Udp tcp;
  tcp.protocol = 6;
  frames::Udp otherPort;
  otherPort.destinationPort = 7777;
  frames::Udp noChecksum;
  noChecksum.udpChecksum = false;
  frames::Udp loopbackSource;
  loopbackSource.source = "127.0.0.1";
  frames::Udp multicastSource;
  multicastSource.source = "224.0.0.1";
  // IHL 6: a 4-byte option before the UDP header.
  std::vector<std::uint8_t> withOption = good;
  // The four option bytes go in at offset 20, and the first byte becomes IHL 6, which is 24 bytes.
  // The total length and the header checksum are then rewritten to match.
  withOption.insert(withOption.begin() + 20, {1, 1, 1, 0});
  withOption[0] = 0x46;
  frames::Put16(withOption, 2, static_cast<std::uint16_t>(withOption.size()));
  frames::FixHeaderChecksum(withOption);
  std::vector<std::uint8_t> padded = good;
  // Six zero bytes past the datagram's total length; both checks must still accept it.
  padded.insert(padded.end(), 6, 0);

  // The packet type that arrives at the adapter; only the cases below that name another type
  // differ from it.
  const unsigned host = PACKET_HOST;
  // Worked lengths for some cases: 0x4F is IHL 15, a 60-byte header cut to 36 bytes. A total
  // length of 27 is under the 28 bytes of IPv4 and UDP headers. `good.size() - 19` is one more
  // than the true UDP length of `size - 20`.
  return {
      {"a device's reply to the adapter", good, host, true, true},
      {"to the subnet broadcast", Packet(To("192.168.1.255")), PACKET_BROADCAST, true, true},
      {"to everyone", Packet(To("255.255.255.255")), PACKET_BROADCAST, true, true},
      {"with the don't-fragment flag", Packet(dontFragment), host, true, true},
      {"with an IP option", withOption, host, true, true},
      {"padded after the datagram", padded, host, true, true},
      {"without a UDP checksum", Packet(noChecksum), host, true, true},
      {"the largest payload relayed", Packet(largest), host, true, true},
      {"our own frame going out", good, PACKET_OUTGOING, false, true},
      {"our own broadcast looped back", good, PACKET_LOOPBACK, false, true},
      {"for another host on the link", good, PACKET_OTHERHOST, false, true},
      {"to another address", Packet(To("192.168.1.21")), host, false, true},
      {"to another port", Packet(otherPort), host, false, true},
      {"TCP", Packet(tcp), host, false, false},
      {"IPv6 version nibble", WithByte(good, 0, 0x65), host, false, false},
      {"a first fragment", Packet(fragmentFirst), host, false, false},
      {"a later fragment", Packet(fragmentLater), host, false, false},
      {"IHL 4", WithByte(good, 0, 0x44), host, false, false},
      {"IHL beyond the packet",
       WithByte(std::vector<std::uint8_t>(good.begin(), good.begin() + 36), 0, 0x4F), host, false,
       false},
      {"an empty payload", Packet(empty), host, true, false},
      {"an oversized payload", Packet(oversized), host, true, false},
      {"total length past the packet", With16(good, 2, static_cast<std::uint16_t>(good.size() + 1)),
       host, true, false},
      {"total length shorter than the headers", With16(good, 2, 27), host, true, false},
      {"UDP length below 8", With16(good, 24, 7), host, true, false},
      {"UDP length past the datagram",
       With16(good, 24, static_cast<std::uint16_t>(good.size() - 19)), host, true, false},
      {"a wrong header checksum", With16(good, 10, 0x1234, false), host, true, false},
      {"a wrong UDP checksum", WithByte(good, 40, 0x00, false), host, true, false},
      {"a loopback source", Packet(loopbackSource), host, true, false},
      {"a multicast source", Packet(multicastSource), host, true, false},
      {"only the IPv4 header", std::vector<std::uint8_t>(good.begin(), good.begin() + 20), host,
       false, false},
      {"cut inside the IPv4 header", std::vector<std::uint8_t>(good.begin(), good.begin() + 12),
       host, false, false},
      {"nothing", {}, host, false, false},
  };
}

// The adapter's address and its subnet broadcast, which the filter under test is built for.
const std::uint32_t kAddress = os::inet_addr("192.168.1.20");
const std::uint32_t kBroadcast = os::inet_addr("192.168.1.255");

TEST(PacketFilter, PassesOnlyArrivingUnfragmentedUdpToTheAdapterOnItsPort) {
  // A filter for this address, this broadcast and port 7778, run over every case.
  const auto program = helper::DeviceDatagramFilter(kAddress, kBroadcast, 7778);
  for (const Case& c : Cases()) {
    // Any nonzero return counts as a pass.
    EXPECT_EQ(RunFilter(program, c.packet, c.packetType) != 0, c.filterPasses) << c.what;
  }
}

TEST(PacketFilter, TheParseTakesOnlyWholeSoundDatagramsWorthRelaying) {
  for (const Case& c : Cases()) {
    // With false, an unfinished UDP checksum is held against the datagram, as the last test shows.
    const auto d = helper::ParseUdpDatagram(c.packet, false);
    EXPECT_EQ(d.has_value(), c.parsePasses) << c.what;
  }
  // The default frame's fields, read back through the parse of a broadcast copy.
  const auto broadcast = frames::Packet(To("192.168.1.255"));
  const auto d = helper::ParseUdpDatagram(broadcast, false);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->source, os::inet_addr("10.0.0.5"));
  EXPECT_EQ(d->destination, kBroadcast);
  EXPECT_EQ(d->sourcePort, 7778);
  EXPECT_EQ(d->destinationPort, 7778);
  EXPECT_EQ(d->payload.size(), 152u);
  EXPECT_EQ(d->payload[0], 0x5A);
}

TEST(PacketFilter, EveryCutOfAGoodPacketIsRefusedAndReadsNothingPastItsEnd) {
  const auto good = frames::Packet({});
  // Every strict prefix, the empty one included, has to be refused.
  for (std::size_t n = 0; n < good.size(); ++n) {
    // An allocation of exactly the cut's size, so the sanitizer sees an over-read.
    const std::vector<std::uint8_t> cut(good.begin(),
                                        good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(helper::ParseUdpDatagram(cut, false)) << n;
  }
}

TEST(PacketFilter, AChecksumLeftToHardwareIsNotHeldAgainstTheDatagram) {
  // A sender on a local virtual link leaves the UDP checksum unfinished.
  const auto partial = WithByte(frames::Packet({}), 26, 0x77, false);
  EXPECT_FALSE(helper::ParseUdpDatagram(partial, false));
  EXPECT_TRUE(helper::ParseUdpDatagram(partial, true));
}

}  // namespace
