// The helper's memory of the device answers it relayed: which datagrams are
// answers, the ids it gives them, and the bound on how many it keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "helper/heard_answers.h"
#include "platform/net/inet.h"

namespace {

using helper::FrameOrigin;
using helper::HeardAnswer;
using helper::HeardAnswers;
using helper::Mac;

// The two MACs differ only in the last byte, which is enough to count as another source.
constexpr Mac kDeviceMac = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
constexpr Mac kOtherMac = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x60};

// A device's 152-byte datagram: `command` 2 is a find reply, 4 an address
// change; it names `address` and `mac`.
std::vector<std::uint8_t> Datagram(const std::string& address, std::uint32_t command = 2,
                                   const Mac& mac = kDeviceMac) {
  // Only bytes 0-11, 112-115 and 120-125 are set; the cases below spoil bytes 3, 7 and 8 of the
  // head, and byte 20 stays free for changes that must not matter.
  std::vector<std::uint8_t> payload(152, 0);
  const std::uint8_t head[] = {0x89, 0x16, 0x8a, 0xce, 0, 0,
                               0,    3,    0,    0,    0, static_cast<std::uint8_t>(command)};
  std::memcpy(payload.data(), head, sizeof head);
  const std::uint32_t a = os::inet_addr(address.c_str());
  std::memcpy(payload.data() + 112, &a, 4);
  std::memcpy(payload.data() + 120, mac.data(), mac.size());
  return payload;
}

// The defaults give the origin every test treats as the device's own: port 2, kDeviceMac,
// 10.0.0.5.
FrameOrigin Frame(std::uint32_t ifIndex = 2, const Mac& mac = kDeviceMac,
                  const char* source = "10.0.0.5") {
  return {ifIndex, mac, os::inet_addr(source)};
}

TEST(HeardAnswers, AnAnswerIsKeptAsTheFrameAndTheDatagramSaidIt) {
  HeardAnswers answers;
  const std::uint32_t reply = answers.Note(Frame(), Datagram("10.0.0.5"));
  const std::uint32_t change =
      answers.Note(Frame(3, kOtherMac, "10.0.0.6"), Datagram("10.0.0.9", 4, kOtherMac));
  ASSERT_NE(reply, 0u);
  ASSERT_NE(change, 0u);
  EXPECT_NE(reply, change);

  // Find returns what was noted: the frame's port, MAC and IP, plus the address and MAC the
  // datagram itself named.
  const auto r = answers.Find(reply);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, reply);
  EXPECT_EQ(r->kind, HeardAnswer::Kind::FindReply);
  EXPECT_EQ(r->frame.ifIndex, 2u);
  EXPECT_EQ(r->frame.source, kDeviceMac);
  EXPECT_EQ(r->frame.address, os::inet_addr("10.0.0.5"));
  EXPECT_EQ(r->namedAddress, os::inet_addr("10.0.0.5"));
  EXPECT_EQ(r->namedMac, kDeviceMac);

  const auto c = answers.Find(change);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, HeardAnswer::Kind::AddressChanged);
  EXPECT_EQ(c->frame.ifIndex, 3u);
  EXPECT_EQ(c->frame.address, os::inet_addr("10.0.0.6"));
  EXPECT_EQ(c->namedAddress, os::inet_addr("10.0.0.9"));
  EXPECT_EQ(c->namedMac, kOtherMac);
  // NamedAddress reads a datagram alone, without Note or any kept state.
  EXPECT_EQ(HeardAnswers::NamedAddress(Datagram("10.0.0.9", 4)), os::inet_addr("10.0.0.9"));

  // Id 0 is never handed out, and change + 1 has not been handed out yet.
  EXPECT_FALSE(answers.Find(0));
  EXPECT_FALSE(answers.Find(change + 1));
}

TEST(HeardAnswers, TheSameAnswerKeepsItsIdAndAnyOtherOriginGetsANewOne) {
  HeardAnswers answers;
  const std::uint32_t first = answers.Note(Frame(), Datagram("10.0.0.5"));
  // Noting the identical answer again returns the id it already has rather than a new one.
  EXPECT_EQ(answers.Note(Frame(), Datagram("10.0.0.5")), first);
  // The payload's other bytes (a name, a counter) do not make it another answer.
  std::vector<std::uint8_t> renamed = Datagram("10.0.0.5");
  renamed[20] = 'x';
  EXPECT_EQ(answers.Note(Frame(), renamed), first);

  // Each case changes one thing from the first answer: port, frame MAC, frame IP, named address,
  // named MAC or kind; each must get a nonzero id unlike every earlier one.
  const struct {
    const char* what;
    FrameOrigin frame;
    std::vector<std::uint8_t> payload;
  } others[] = {
      {"another port", Frame(3), Datagram("10.0.0.5")},
      {"another Ethernet source", Frame(2, kOtherMac), Datagram("10.0.0.5")},
      {"another IP source", Frame(2, kDeviceMac, "10.0.0.6"), Datagram("10.0.0.5")},
      {"another named address", Frame(), Datagram("10.0.0.7")},
      {"another named MAC", Frame(), Datagram("10.0.0.5", 2, kOtherMac)},
      {"an address change", Frame(), Datagram("10.0.0.5", 4)},
  };
  std::vector<std::uint32_t> ids = {first};
  for (const auto& o : others) {
    const std::uint32_t id = answers.Note(o.frame, o.payload);
    EXPECT_NE(id, 0u) << o.what;
    // count is 0 only when this id was given neither to the first answer nor to an earlier case.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0) << o.what;
    ids.push_back(id);
  }
  // Each still names what it was given, the first one too.
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_TRUE(answers.Find(ids[i])) << i;
  // ids[1] is the answer from port 3, so its frame was not merged into the first.
  EXPECT_EQ(answers.Find(first)->frame.ifIndex, 2u);
  EXPECT_EQ(answers.Find(ids[1])->frame.ifIndex, 3u);
}

TEST(HeardAnswers, WhatIsNoDevicesAnswerGetsNoId) {
  // Starts from a valid datagram, so each case differs from a kept answer by one spoilt byte or by
  // its length.
  const auto spoilt = [](auto spoil) {
    std::vector<std::uint8_t> payload = Datagram("10.0.0.5");
    spoil(payload);
    return payload;
  };
  const struct {
    const char* what;
    std::vector<std::uint8_t> payload;
  } cases[] = {
      {"another magic", spoilt([](auto& p) { p[3] = 0xcf; })},
      {"version 0", spoilt([](auto& p) { p[7] = 0; })},
      {"a search", Datagram("10.0.0.5", 1)},
      {"command 3", Datagram("10.0.0.5", 3)},
      {"command 5", Datagram("10.0.0.5", 5)},
      {"a command in a high byte", spoilt([](auto& p) { p[8] = 1; })},
      {"one byte short", spoilt([](auto& p) { p.resize(151); })},
      {"only the head", spoilt([](auto& p) { p.resize(12); })},
      {"empty", {}},
      {"naming no address", Datagram("0.0.0.0")},
  };
  HeardAnswers answers;
  for (const auto& c : cases) {
    EXPECT_EQ(answers.Note(Frame(), c.payload), 0u) << c.what;
  }
  // Nothing was kept: the next answer gets the first id.
  EXPECT_EQ(answers.Note(Frame(), Datagram("10.0.0.5")), 1u);
  for (const auto& c : cases) {
    if (std::string(c.what) == "naming no address") continue;
    EXPECT_FALSE(HeardAnswers::NamedAddress(c.payload)) << c.what;
  }
}

TEST(HeardAnswers, AFloodOfAnswersForgetsTheOldestFirst) {
  HeardAnswers answers;
  const std::uint32_t old = answers.Note(Frame(), Datagram("10.0.0.5"));
  const std::uint32_t refreshed = answers.Note(Frame(), Datagram("10.0.0.6"));
  // Heard again, it counts as heard last.
  answers.Note(Frame(), Datagram("10.0.0.5"));
  std::uint32_t last = 0;
  // kMaxRemembered - 1 new answers bring the count to kMaxRemembered + 1, one past the bound, so
  // exactly one entry, refreshed, is dropped.
  for (std::size_t i = 0; i + 1 < HeardAnswers::kMaxRemembered; ++i) {
    // i / 256 and i % 256 give a distinct 10.2.x.y for each i below 65536.
    const std::string address = "10.2." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    last = answers.Note(Frame(), Datagram(address));
  }
  EXPECT_TRUE(answers.Find(last));
  EXPECT_TRUE(answers.Find(old));
  EXPECT_FALSE(answers.Find(refreshed));
  // One more, and the next oldest goes.
  answers.Note(Frame(), Datagram("10.3.0.0"));
  EXPECT_FALSE(answers.Find(old));
  EXPECT_TRUE(answers.Find(last));
  // A forgotten answer heard again is a new one: its old id names nothing.
  const std::uint32_t again = answers.Note(Frame(), Datagram("10.0.0.6"));
  EXPECT_NE(again, refreshed);
  EXPECT_FALSE(answers.Find(refreshed));
  EXPECT_TRUE(answers.Find(again));
}

TEST(HeardAnswers, ADeviceThatAnswersAgainAndAgainTakesOnePlace) {
  HeardAnswers answers;
  const std::uint32_t quiet = answers.Note(Frame(), Datagram("10.0.0.5"));
  // Repeats of one answer refresh a single entry, so even with one more answer after the loop only
  // three entries exist, under the bound, and quiet stays.
  for (std::size_t i = 0; i < 2 * HeardAnswers::kMaxRemembered; ++i) {
    answers.Note(Frame(3), Datagram("10.0.0.6"));
  }
  answers.Note(Frame(3), Datagram("10.0.0.7"));
  EXPECT_TRUE(answers.Find(quiet));
}

}  // namespace
