/*
 * Tests the utility's reading side: whether ReadFindReply takes bytes as a device's FindReply and
 * which fields it fills for each version, and how DatagramReader and ReadFindReply cope with
 * datagrams shorter than 152 bytes. Reply builds one FindReply image whose version, scheme byte
 * and memo bytes a case can choose, and each case then changes one thing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "discovery/datagram.h"
#include "platform/net/inet.h"

namespace {

// A FindReply from a device, with the fields a device fills.
std::vector<std::uint8_t> Reply(std::uint32_t version, std::uint8_t scheme = 0,
                                std::vector<std::uint8_t> memo = {0, 0, 0, 0}) {
  std::vector<std::uint8_t> d(DatagramSize, 0);
  const std::uint8_t head[] = {0x89, 0x16, 0x8A, 0xCE};
  std::memcpy(&d[0], head, 4);
  // The version goes in high byte first, for example 259 as 0, 0, 1, 3.
  d[4] = static_cast<std::uint8_t>(version >> 24);
  d[5] = static_cast<std::uint8_t>(version >> 16);
  d[6] = static_cast<std::uint8_t>(version >> 8);
  d[7] = static_cast<std::uint8_t>(version);
  // Only the low byte of the big-endian type word is set; the three above it stay zero.
  d[11] = FindReply;
  // Texts are copied without a NUL; the zeros already in the buffer end them.
  std::memcpy(&d[16], "GS-2210", 7);
  std::memcpy(&d[48], "lab-switch", 10);
  const std::uint8_t ip[] = {10, 0, 0, 5};
  std::memcpy(&d[112], ip, 4);
  const std::uint8_t mac[] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  std::memcpy(&d[120], mac, 6);
  d[139] = scheme;
  std::memcpy(&d[148], memo.data(), 4);
  return d;
}

const MacAddress kMac{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
const MacAddress kNoMac{};

struct ReadCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  bool taken;
  MacAddress mac;
  std::uint32_t memo;
  bool https;
};

TEST(ReadFindReply, TakesTheFieldsItsVersionCarries) {
  auto wrongMagic = Reply(3);
  wrongMagic[3] = 0xCF;
  auto findRequest = Reply(3);
  findRequest[11] = FindRequest;
  // Memo bytes 1, 0, 0, 0 read as 1 only from version 3 on, and bytes 0, 0, 0, 1 read as 16777216,
  // so the memo is little-endian; schemes 22 and 24 show that only 23 is https.
  const ReadCase cases[] = {
      {"wrong magic", wrongMagic, false, kNoMac, 0, false},
      {"version 0", Reply(0), false, kNoMac, 0, false},
      {"a FindRequest", findRequest, false, kNoMac, 0, false},
      {"version 1: no MAC, no memo", Reply(1, 0, {1, 0, 0, 0}), true, kNoMac, 0, false},
      {"version 2: MAC, no memo", Reply(2, 0, {1, 0, 0, 0}), true, kMac, 0, false},
      {"version 3: MAC and memo", Reply(3, 0, {1, 0, 0, 0}), true, kMac, 1, false},
      {"version 259 counts as 3 and later", Reply(259, 0, {1, 0, 0, 0}), true, kMac, 1, false},
      {"memo is little-endian", Reply(3, 0, {0, 0, 0, 1}), true, kMac, 16777216, false},
      {"scheme 23 is https", Reply(3, 23), true, kMac, 0, true},
      {"scheme 22 is http", Reply(3, 22), true, kMac, 0, false},
      {"scheme 24 is http", Reply(3, 24), true, kMac, 0, false},
  };
  for (const auto& c : cases) {
    const auto f = ReadFindReply(c.bytes);
    ASSERT_EQ(f.has_value(), c.taken) << c.name;
    if (!f) continue;
    EXPECT_EQ(f->Mac, c.mac) << c.name;
    // SrcMac is read for every version, even version 1, whose Mac stays empty.
    EXPECT_EQ(f->SrcMac, kMac) << c.name;
    EXPECT_EQ(f->MemoFlag, c.memo) << c.name;
    EXPECT_EQ(f->Https, c.https) << c.name;
    EXPECT_STREQ(f->ProductModel, "GS-2210") << c.name;
    EXPECT_STREQ(f->SystemName, "lab-switch") << c.name;
    EXPECT_STREQ(os::inet_ntoa(f->DeviceIp), "10.0.0.5") << c.name;
  }
}

TEST(ReadFindReply, CutsATextWithoutNulToItsFieldWidth) {
  auto d = Reply(3);
  std::memset(&d[16], 'M', 32);  // model fills its field, runs into the system name
  std::memset(&d[48], 'S', 64);  // system name fills its field, runs into DeviceIp
  const auto f = ReadFindReply(d);
  ASSERT_TRUE(f);
  EXPECT_EQ(std::string(f->ProductModel), std::string(31, 'M'));
  EXPECT_EQ(std::string(f->SystemName), std::string(63, 'S'));
}

TEST(DatagramReader, AShortDatagramReadsAsZeroPadded) {
  // Exactly 12 bytes in an allocation of 12, so the sanitizer sees any over-read.
  const std::uint8_t head[12] = {0x89, 0x16, 0x8A, 0xCE, 0, 0, 0, 3, 0, 0, 0, 60};
  // Twelve bytes with type 60, which Command reports as SessionAccepted; every later field must
  // read as zero or empty.
  auto bytes = std::make_unique<std::uint8_t[]>(12);
  std::memcpy(bytes.get(), head, 12);
  const DatagramReader r({bytes.get(), 12});
  EXPECT_TRUE(r.IsDeviceDatagram());
  EXPECT_EQ(r.Command(), SessionAccepted);
  EXPECT_EQ(r.Mac(datagram_offset::SrcMac), kNoMac);
  EXPECT_EQ(r.Mac(datagram_offset::DstMac), kNoMac);
  EXPECT_EQ(r.Address(datagram_offset::DeviceIp), 0u);
  EXPECT_EQ(r.LittleEndian32(datagram_offset::MemoFlag), 0u);
  char model[32];
  r.Text(datagram_offset::ProductModel, sizeof model, model);
  EXPECT_STREQ(model, "");
}

TEST(DatagramReader, EveryTruncationOfAReplyIsReadSafely) {
  const auto full = Reply(3, 23, {1, 0, 0, 0});
  for (std::size_t n = 0; n <= full.size(); ++n) {
    auto copy = std::make_unique<std::uint8_t[]>(n == 0 ? 1 : n);
    std::memcpy(copy.get(), full.data(), n);
    const auto f = ReadFindReply({copy.get(), n});
    // Twelve bytes of magic, version and type are enough to be taken; with n at most 148 no memo
    // byte is present, so the memo must read 0.
    EXPECT_EQ(f.has_value(), n >= 12) << n;
    if (f && n <= datagram_offset::MemoFlag) {
      EXPECT_EQ(f->MemoFlag, 0u) << n;  // the memo is the last field
    }
  }
}

}  // namespace
