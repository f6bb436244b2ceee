/*
 * Checks the program's own IPv4 text conversions and byte-order helpers. inet_addr must accept
 * dotted texts of one to four parts in decimal, octal or hex, and reject anything else with
 * INADDR_NONE. inet_ntoa must format network-order values and keep its text in one buffer per
 * thread. htonl must lay bytes out big-endian.
 */
#include "platform/net/inet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ParseCase {
  const char* text;
  std::uint32_t hostOrder;  // expected, host order; INADDR_NONE for a bad text
};

TEST(InetAddr, ParsesTheClassicFormsAndRejectsEverythingElse) {
  // Short forms put the last part into the remaining low bits: "10.1" is 10<<24 | 1 = 0x0A000001,
  // and "10.1.2" puts 2 into the low 16 bits. "08" fails because 8 is no octal digit, and
  // "4294967296" is 2^32, one past 32 bits.
  const ParseCase cases[] = {
      {"192.168.1.20", 0xC0A80114},
      {"0.0.0.0", 0},
      {"255.255.255.255", os::INADDR_NONE},  // all ones, same as a bad text
      {"127.0.0.2", 0x7F000002},
      {"10.1", 0x0A000001},
      {"10.1.2", 0x0A010002},
      {"3232235796", 0xC0A80114},
      {"0x7f.1", 0x7F000001},
      {"010.0.0.1", 0x08000001},  // a leading zero means octal
      {"", os::INADDR_NONE},
      {"1.2.3.4.5", os::INADDR_NONE},
      {"256.1.1.1", os::INADDR_NONE},
      {"1.2.3.4 ", os::INADDR_NONE},
      {"1..2.3", os::INADDR_NONE},
      {"1.2.3.", os::INADDR_NONE},
      {"0x", os::INADDR_NONE},
      {"08", os::INADDR_NONE},
      {"4294967296", os::INADDR_NONE},
      {"abc", os::INADDR_NONE},
      {"-1", os::INADDR_NONE},
  };
  for (const auto& c : cases) {
    // ntohl turns the network-order result back to host order, so the table can hold plain
    // numbers; the streamed text names the case that failed.
    EXPECT_EQ(os::ntohl(os::inet_addr(c.text)), c.hostOrder) << '"' << c.text << '"';
  }
  EXPECT_EQ(os::inet_addr(nullptr), os::INADDR_NONE);
}

TEST(InetNtoa, FormatsNetworkOrderAndRoundTrips) {
  for (const char* text : {"0.0.0.0", "192.168.1.255", "255.255.255.255", "10.0.0.5"}) {
    EXPECT_STREQ(os::inet_ntoa(os::inet_addr(text)), text);
  }
  // The text is the calling thread's until its next conversion.
  const char* first = os::inet_ntoa(os::htonl(0x01020304));
  EXPECT_STREQ(first, "1.2.3.4");
  os::inet_ntoa(os::htonl(0x05060708));
  // `first` still points at the shared buffer, so the second call has overwritten the text it
  // shows.
  EXPECT_STREQ(first, "5.6.7.8");
}

TEST(ByteOrder, HostToNetworkIsBigEndian) {
  const std::uint32_t n = os::htonl(0x0A1B2C3D);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&n);
  EXPECT_EQ(bytes[0], 0x0A);
  EXPECT_EQ(bytes[3], 0x3D);
  EXPECT_EQ(os::ntohl(n), 0x0A1B2C3Du);
  EXPECT_EQ(os::ntohs(os::htons(7778)), 7778);
}

}  // namespace
