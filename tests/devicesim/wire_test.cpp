// The simulated device's own datagram codec, against bytes written out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/devicesim/wire.h"

namespace {

using devicesim::Mac;
using devicesim::wire::Bytes;
using devicesim::wire::Decode;
using devicesim::wire::Encode;
using devicesim::wire::Message;

using Patch = std::pair<std::size_t, std::vector<std::uint8_t>>;

// `base` with the given bytes written at their offsets.
Bytes Patched(Bytes base, std::initializer_list<Patch> patches) {
  // Each patch writes its bytes one after another from its offset, a later patch overwriting an
  // earlier one; at() throws if a patch runs past the end, so a wrong offset fails the test
  // instead of writing beyond the buffer.
  for (const auto& [offset, bytes] : patches) {
    for (std::size_t i = 0; i < bytes.size(); ++i) base.at(offset + i) = bytes[i];
  }
  return base;
}

// 152 zero bytes with the given bytes written at their offsets.
Bytes Expected(std::initializer_list<Patch> patches) {
  // Bytes{} starts every byte at zero, so any byte no patch names must stay zero.
  return Patched(Bytes{}, patches);
}

// The characters alone, without a terminating NUL; the zero that follows them in the field comes
// from the base.
std::vector<std::uint8_t> TextBytes(const std::string& text) {
  return {text.begin(), text.end()};
}

std::uint32_t Ip(const char* text) {
  return *devicesim::ParseIpv4(text);
}

constexpr Mac kDeviceMac{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
constexpr Mac kAdapterMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

// A reply of type 2, which the case names call a FindReply; scheme, next hop and memo keep their
// defaults, and the expected bytes show those as zero.
Message Reply(std::uint32_t version) {
  Message m;
  m.version = version;
  m.type = 2;
  m.model = "KX-100";
  m.systemName = "office";
  m.deviceIp = Ip("10.0.0.5");
  m.srcMac = kDeviceMac;
  m.srcIp = Ip("10.0.0.5");
  m.dstMac = kAdapterMac;
  m.dstIp = Ip("192.168.1.20");
  return m;
}

struct EncodeCase {
  const char* name;
  Message message;
  Bytes expected;
};

TEST(WireEncode, WritesEveryFieldAtItsOffset) {
  auto https = Reply(3);
  https.webScheme = 23;
  https.memo = 0x04030201;
  auto v1 = Reply(1);
  // An all-zero source MAC, so bytes 120 to 125 of this version 1 reply are expected to stay zero.
  v1.srcMac = {};
  auto moved = Reply(3);
  moved.type = 4;
  moved.model.clear();
  moved.systemName.clear();
  moved.deviceIp = Ip("10.0.0.9");
  // A default Message with only addressing set; the expected bytes still hold the magic and
  // version 3, so those are what a default Message carries.
  auto request = Message{};
  request.type = 3;
  request.srcMac = kAdapterMac;
  request.srcIp = Ip("192.168.1.20");
  request.dstMac = kDeviceMac;
  request.dstIp = Ip("10.0.0.5");
  request.nextHopIp = Ip("192.168.1.1");
  // Version 259 is written 0, 0, 1, 3, high byte first; the 40- and 70-character texts are cut to
  // 31 and 63, leaving bytes 47 and 111 zero.
  auto full = Reply(259);
  full.model = std::string(40, 'M');
  full.systemName = std::string(70, 'S');

  const EncodeCase cases[] = {
      {"FindReply: https, memo little-endian", https,
       Expected({{0, {0x89, 0x16, 0x8a, 0xce}},
                 {4, {0, 0, 0, 3}},
                 {8, {0, 0, 0, 2}},
                 {16, TextBytes("KX-100")},
                 {48, TextBytes("office")},
                 {112, {10, 0, 0, 5}},
                 {120, {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}},
                 {128, {10, 0, 0, 5}},
                 {132, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}},
                 {139, {23}},
                 {140, {192, 168, 1, 20}},
                 {148, {0x01, 0x02, 0x03, 0x04}}})},
      {"FindReply of version 1, without a MAC", v1,
       Expected({{0, {0x89, 0x16, 0x8a, 0xce}},
                 {4, {0, 0, 0, 1}},
                 {8, {0, 0, 0, 2}},
                 {16, TextBytes("KX-100")},
                 {48, TextBytes("office")},
                 {112, {10, 0, 0, 5}},
                 {128, {10, 0, 0, 5}},
                 {132, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}},
                 {140, {192, 168, 1, 20}}})},
      {"AddressChanged: the new address in DeviceIp", moved,
       Expected({{0, {0x89, 0x16, 0x8a, 0xce}},
                 {4, {0, 0, 0, 3}},
                 {8, {0, 0, 0, 4}},
                 {112, {10, 0, 0, 9}},
                 {120, {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}},
                 {128, {10, 0, 0, 5}},
                 {132, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}},
                 {140, {192, 168, 1, 20}}})},
      {"SessionRequest as the PC writes it, with a next hop", request,
       Expected({{0, {0x89, 0x16, 0x8a, 0xce}},
                 {4, {0, 0, 0, 3}},
                 {8, {0, 0, 0, 3}},
                 {120, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}},
                 {128, {192, 168, 1, 20}},
                 {132, {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}},
                 {140, {10, 0, 0, 5}},
                 {144, {192, 168, 1, 1}}})},
      {"texts too long are cut so that their NUL stays in the field", full,
       Expected({{0, {0x89, 0x16, 0x8a, 0xce}},
                 {4, {0, 0, 1, 3}},
                 {8, {0, 0, 0, 2}},
                 {16, TextBytes(std::string(31, 'M'))},
                 {48, TextBytes(std::string(63, 'S'))},
                 {112, {10, 0, 0, 5}},
                 {120, {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}},
                 {128, {10, 0, 0, 5}},
                 {132, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}},
                 {140, {192, 168, 1, 20}}})},
  };
  for (const auto& c : cases) {
    const Bytes built = Encode(c.message);
    // ASSERT_EQ ends the whole test at the first wrong byte, naming the case and the offset.
    for (std::size_t i = 0; i < built.size(); ++i) {
      ASSERT_EQ(built[i], c.expected[i]) << c.name << ": byte " << i;
    }
  }
}

// A datagram with something in every byte: texts fill their fields without a
// NUL, reserved bytes are not zero.
Bytes EveryByteSet() {
  // Byte i holds 0x21 plus i modulo 90, a value from 0x21 to 0x7a and never zero, so neither text
  // has a NUL; for example byte 16 holds 0x31 and byte 100 holds 0x2b.
  Bytes d;
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(0x21 + i % 90);
  // The magic and version 3 go on top, so the result decodes as a device datagram while the type
  // and every other byte keep their fill.
  return Patched(d, {{0, {0x89, 0x16, 0x8a, 0xce}}, {4, {0, 0, 0, 3}}});
}

TEST(WireDecode, ReadsEveryFieldFromItsOffset) {
  // Type 60 and every address, MAC, scheme and memo get known values; the texts and the reserved
  // bytes keep the fill.
  const Bytes d = Patched(EveryByteSet(), {{8, {0, 0, 0, 60}},
                                           {112, {10, 0, 0, 5}},
                                           {120, {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}},
                                           {128, {10, 0, 0, 6}},
                                           {132, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}},
                                           {139, {23}},
                                           {140, {192, 168, 1, 20}},
                                           {144, {192, 168, 1, 1}},
                                           {148, {0x01, 0x02, 0x03, 0x04}}});
  // The whole 32- and 64-byte fields, since the fill has no NUL; the utility's reader cuts the
  // same bytes to 31 and 63 characters.
  const std::string model(d.begin() + 16, d.begin() + 48);
  const std::string name(d.begin() + 48, d.begin() + 112);

  const Message m = Decode(d);
  EXPECT_EQ(m.magic, 0x89168aceu);
  EXPECT_EQ(m.version, 3u);
  EXPECT_EQ(m.type, 60u);
  EXPECT_EQ(m.model, model) << "a text without a NUL is its whole field";
  EXPECT_EQ(m.systemName, name);
  EXPECT_EQ(m.deviceIp, Ip("10.0.0.5"));
  EXPECT_EQ(m.srcMac, kDeviceMac);
  EXPECT_EQ(m.srcIp, Ip("10.0.0.6"));
  EXPECT_EQ(m.dstMac, kAdapterMac);
  EXPECT_EQ(m.webScheme, 23);
  EXPECT_EQ(m.dstIp, Ip("192.168.1.20"));
  EXPECT_EQ(m.nextHopIp, Ip("192.168.1.1"));
  EXPECT_EQ(m.memo, 0x04030201u);
  EXPECT_TRUE(devicesim::wire::IsDeviceDatagram(m));
}

// Which field each byte belongs to, from the layout drawn in wire.h; reserved
// bytes belong to none.
const char* FieldAt(std::size_t offset) {
  // A half-open byte range from `from` up to but not including `to`, with the name ChangedFields
  // uses for it.
  struct Span {
    std::size_t from, to;
    const char* name;
  };
  // Offsets 12 to 15, 116 to 119, 126, 127 and 138 fall in no span; for example offset 138 gives
  // "none" and 139 gives "webScheme".
  static constexpr Span kSpans[] = {
      {0, 4, "magic"},      {4, 8, "version"},       {8, 12, "type"},      {16, 48, "model"},
      {48, 112, "name"},    {112, 116, "deviceIp"},  {120, 126, "srcMac"}, {128, 132, "srcIp"},
      {132, 138, "dstMac"}, {139, 140, "webScheme"}, {140, 144, "dstIp"},  {144, 148, "nextHopIp"},
      {148, 152, "memo"},
  };
  for (const auto& s : kSpans) {
    if (offset >= s.from && offset < s.to) return s.name;
  }
  return "none";
}

// Lists the fields whose decoded values differ, in layout order and under the same names FieldAt
// returns, so the two can be compared as vectors.
std::vector<std::string> ChangedFields(const Message& a, const Message& b) {
  std::vector<std::string> changed;
  const auto note = [&](bool differs, const char* name) {
    if (differs) changed.push_back(name);
  };
  note(a.magic != b.magic, "magic");
  note(a.version != b.version, "version");
  note(a.type != b.type, "type");
  note(a.model != b.model, "model");
  note(a.systemName != b.systemName, "name");
  note(a.deviceIp != b.deviceIp, "deviceIp");
  note(a.srcMac != b.srcMac, "srcMac");
  note(a.srcIp != b.srcIp, "srcIp");
  note(a.dstMac != b.dstMac, "dstMac");
  note(a.webScheme != b.webScheme, "webScheme");
  note(a.dstIp != b.dstIp, "dstIp");
  note(a.nextHopIp != b.nextHopIp, "nextHopIp");
  note(a.memo != b.memo, "memo");
  return changed;
}

TEST(WireDecode, ACorruptedByteChangesItsOwnFieldAndNoOther) {
  const Bytes original = EveryByteSet();
  const Message before = Decode(original);
  // XOR with 0xff changes every byte, and a fill byte from 0x21 to 0x7a becomes one from 0x85 to
  // 0xde, never zero, so a corrupted text keeps its full length and only that text changes; a
  // broken magic must likewise change the magic alone, with every other field still decoded.
  for (std::size_t i = 0; i < original.size(); ++i) {
    Bytes corrupted = original;
    corrupted[i] ^= 0xff;
    const auto changed = ChangedFields(before, Decode(corrupted));
    const std::string expected = FieldAt(i);
    if (expected == "none") {
      // gtest builds the streamed message only when the expectation fails, so front() is reached
      // only when changed has an entry.
      EXPECT_TRUE(changed.empty()) << "reserved byte " << i << " changed " << changed.front();
    } else {
      EXPECT_EQ(changed, std::vector<std::string>{expected}) << "byte " << i;
    }
  }
}

void ExpectSameFields(const Message& a, const Message& b, std::size_t length) {
  EXPECT_EQ(ChangedFields(a, b), std::vector<std::string>{}) << "length " << length;
}

TEST(WireDecode, APayloadReadsAsPaddedOrCutTo152Bytes) {
  const Bytes full = EveryByteSet();
  // Every length from 0 to 152: a prefix must decode exactly like the same bytes followed by zeros
  // up to 152.
  for (std::size_t n = 0; n <= full.size(); ++n) {
    // Exactly n bytes in an allocation of n, so the sanitizer sees any over-read.
    auto prefix = std::make_unique<std::uint8_t[]>(n == 0 ? 1 : n);
    std::memcpy(prefix.get(), full.data(), n);
    Bytes padded{};
    std::memcpy(padded.data(), full.data(), n);
    ExpectSameFields(Decode({prefix.get(), n}), Decode(padded), n);
  }
  // 248 bytes of 0xee past the end must be ignored, so a 400-byte payload decodes like its first
  // 152 bytes.
  std::vector<std::uint8_t> longer(full.begin(), full.end());
  longer.resize(400, 0xee);
  ExpectSameFields(Decode(longer), Decode(full), longer.size());

  // Only magic, version 3 and type 5 in the first 12 bytes; the rest of the array is zero, but
  // only the first 12 bytes are passed.
  const Bytes twelve =
      Expected({{0, {0x89, 0x16, 0x8a, 0xce}}, {4, {0, 0, 0, 3}}, {8, {0, 0, 0, 5}}});
  const Message head = Decode(std::span(twelve).first(12));
  EXPECT_TRUE(devicesim::wire::IsDeviceDatagram(head));
  EXPECT_EQ(head.type, 5u);
  EXPECT_EQ(head.dstMac, Mac{}) << "a 12-byte datagram carries no addresses";
  EXPECT_EQ(head.dstIp, 0u);
}

TEST(WireDecode, OnlyTheRightMagicAndANonZeroVersionMakeADeviceDatagram) {
  struct Case {
    Bytes bytes;
    bool device;
  };
  // Any non-zero version counts, even one held in the high byte alone; version 0, the magic in
  // reversed byte order and a magic with its last byte off by one do not.
  const Case cases[] = {
      {Expected({{0, {0x89, 0x16, 0x8a, 0xce}}, {4, {0, 0, 0, 1}}}), true},
      {Expected({{0, {0x89, 0x16, 0x8a, 0xce}}, {4, {1, 0, 0, 0}}}), true},
      {Expected({{0, {0x89, 0x16, 0x8a, 0xce}}}), false},
      {Expected({{0, {0xce, 0x8a, 0x16, 0x89}}, {4, {0, 0, 0, 3}}}), false},
      {Expected({{0, {0x89, 0x16, 0x8a, 0xcf}}, {4, {0, 0, 0, 3}}}), false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(devicesim::wire::IsDeviceDatagram(Decode(cases[i].bytes)), cases[i].device) << i;
  }
}

}  // namespace
