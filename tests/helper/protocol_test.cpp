// The window-helper messages: the bytes on the wire, every request kind read
// back as written, and every datagram that must not decode (each truncated
// prefix, a byte too many, an unknown kind, the previous protocol's magic).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/iphlp/helper_protocol.h"
#include "platform/net/inet.h"
#include "platform/net/relay_message.h"

namespace proto = os::helper_protocol;

namespace {

using Bytes = std::vector<std::uint8_t>;

proto::Request Listen(proto::RequestKind kind = proto::RequestKind::Listen) {
  proto::Request r;
  r.kind = kind;
  r.listen = {7, os::inet_addr("192.168.1.20"), os::inet_addr("192.168.1.255"), 7778};
  return r;
}

proto::Request WithAnswer(proto::RequestKind kind, std::uint32_t answer) {
  proto::Request r;
  r.kind = kind;
  r.answer = answer;
  return r;
}

proto::Request LinkLocal(os::DWORD ifIndex) {
  proto::Request r;
  r.kind = proto::RequestKind::AddLinkLocal;
  r.ifIndex = ifIndex;
  return r;
}

proto::Request Bare(proto::RequestKind kind) {
  proto::Request r;
  r.kind = kind;
  return r;
}

// One of every request the window sends.
std::vector<proto::Request> EveryRequest() {
  return {
      Bare(proto::RequestKind::EndSession),
      Listen(),
      Listen(proto::RequestKind::StopListening),
      LinkLocal(9),
      WithAnswer(proto::RequestKind::OpenSession, 0x01020304),
      WithAnswer(proto::RequestKind::FollowDevice, 0xFFFFFFFFu),
      Bare(proto::RequestKind::RenewDeviceNeighbour),
  };
}

const std::uint8_t kDevicePayload[3] = {0x89, 0x16, 0x8a};

os::RelayedDatagram Relayed() {
  os::RelayedDatagram d;
  d.ifIndex = 7;
  d.destination = 0xFFFFFFFFu;
  d.source = os::inet_addr("10.0.0.5");
  d.sourcePort = 7778;
  d.destinationPort = 7778;
  d.payload = kDevicePayload;
  d.answer = 0x0A0B0C0D;
  d.answeredAddress = os::inet_addr("10.0.0.9");
  d.refusal = "no";
  return d;
}

TEST(HelperProtocol, RequestsAndRelayedDatagramsHaveTheirFieldsAtFixedOffsets) {
  const Bytes open = {
      0x54, 0x56, 0x48, 0x32,  // 0: magic "TVH2"
      0,    0,    0,    9,     // 4: OpenSession
      1,    2,    3,    4,     // 8: answer id
  };
  EXPECT_EQ(proto::EncodeRequest(WithAnswer(proto::RequestKind::OpenSession, 0x01020304)), open);
  const Bytes listen = {
      0x54, 0x56, 0x48, 0x32,  // 0: magic "TVH2"
      0,    0,    0,    6,     // 4: Listen
      0,    0,    0,    7,     // 8: interface index
      192,  168,  1,    20,    // 12: address
      192,  168,  1,    255,   // 16: subnet broadcast
      0x1e, 0x62,              // 20: port 7778
  };
  EXPECT_EQ(proto::EncodeRequest(Listen()), listen);
  EXPECT_EQ(proto::EncodeRequest(Bare(proto::RequestKind::EndSession)),
            (Bytes{0x54, 0x56, 0x48, 0x32, 0, 0, 0, 5}));

  const Bytes relayed = {
      0x54, 0x56, 0x52, 0x33,  // 0: magic "TVR3"
      0,    0,    0,    7,     // 4: interface index
      255,  255,  255,  255,   // 8: destination
      10,   0,    0,    5,     // 12: source
      0x1e, 0x62,              // 16: source port
      0x1e, 0x62,              // 18: destination port
      0x0a, 0x0b, 0x0c, 0x0d,  // 20: answer id
      10,   0,    0,    9,     // 24: the address the answer names
      0,    3,                 // 28: payload length
      0x89, 0x16, 0x8a,        // 30: payload
      0,    2,                 // 33: refusal length
      'n',  'o',               // 35: refusal
  };
  EXPECT_EQ(os::EncodeRelayedDatagram(Relayed()), relayed);
  EXPECT_EQ(os::kRelayHeaderSize, 30u);
}

TEST(HelperProtocol, EveryRequestKindReadsBackAsWritten) {
  for (const proto::Request& request : EveryRequest()) {
    const auto kind = static_cast<std::uint32_t>(request.kind);
    const auto read = proto::DecodeRequest(proto::EncodeRequest(request));
    ASSERT_TRUE(read) << kind;
    EXPECT_EQ(read->kind, request.kind) << kind;
    EXPECT_EQ(read->answer, request.answer) << kind;
    EXPECT_EQ(read->ifIndex, request.ifIndex) << kind;
    EXPECT_EQ(read->listen.ifIndex, request.listen.ifIndex) << kind;
    EXPECT_EQ(read->listen.address, request.listen.address) << kind;
    EXPECT_EQ(read->listen.broadcast, request.listen.broadcast) << kind;
    EXPECT_EQ(read->listen.port, request.listen.port) << kind;
  }
}

TEST(HelperProtocol, RepliesNoticesAndEveryGreetingFlagReadBackAsWritten) {
  const auto reply = proto::DecodeReply(proto::EncodeReply({os::ERROR_ACCESS_DENIED, "refused"}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->code, os::ERROR_ACCESS_DENIED);
  EXPECT_EQ(reply->detail, "refused");

  const auto notice = proto::DecodeNotice(proto::EncodeNotice(
      {proto::NoticeKind::NotPutBack, os::inet_addr("10.0.0.8"), "No such device"}));
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->kind, proto::NoticeKind::NotPutBack);
  EXPECT_EQ(notice->address, os::inet_addr("10.0.0.8"));
  EXPECT_EQ(notice->detail, "No such device");

  // Each flag on its own and all together: none takes another's bit.
  for (unsigned flags = 0; flags < 8; ++flags) {
    proto::Greeting g;
    g.privileged = (flags & 1) != 0;
    g.receives = (flags & 2) != 0;
    g.noJournal = (flags & 4) != 0;
    g.restored = "put back";
    g.problem = "no group";
    const Bytes bytes = proto::EncodeGreeting(g);
    EXPECT_EQ(bytes[7], flags);
    const auto read = proto::DecodeGreeting(bytes);
    ASSERT_TRUE(read) << flags;
    EXPECT_EQ(read->privileged, g.privileged) << flags;
    EXPECT_EQ(read->receives, g.receives) << flags;
    EXPECT_EQ(read->noJournal, g.noJournal) << flags;
    EXPECT_EQ(read->restored, "put back");
    EXPECT_EQ(read->problem, "no group");
  }
  // A flag this side does not know means a helper it does not understand.
  Bytes unknownFlag = proto::EncodeGreeting({});
  unknownFlag[7] = 8;
  EXPECT_FALSE(proto::DecodeGreeting(unknownFlag));
}

TEST(HelperProtocol, RelayedDatagramsCarryTheAnswerAndItsAddress) {
  const Bytes message = os::EncodeRelayedDatagram(Relayed());
  const auto d = os::DecodeRelayedDatagram(message);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ifIndex, 7u);
  EXPECT_EQ(d->destination, 0xFFFFFFFFu);
  EXPECT_EQ(d->source, os::inet_addr("10.0.0.5"));
  EXPECT_EQ(d->sourcePort, 7778);
  EXPECT_EQ(d->destinationPort, 7778);
  EXPECT_EQ(d->answer, 0x0A0B0C0Du);
  EXPECT_EQ(d->answeredAddress, os::inet_addr("10.0.0.9"));
  EXPECT_EQ(Bytes(d->payload.begin(), d->payload.end()),
            Bytes(std::begin(kDevicePayload), std::end(kDevicePayload)));
  EXPECT_EQ(d->refusal, "no");

  // No answer: the fields stay 0 and empty.
  os::RelayedDatagram plain = Relayed();
  plain.answer = 0;
  plain.answeredAddress = 0;
  plain.refusal.clear();
  const auto p = os::DecodeRelayedDatagram(os::EncodeRelayedDatagram(plain));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->answer, 0u);
  EXPECT_EQ(p->answeredAddress, 0u);
  EXPECT_EQ(p->refusal, "");

  // Nothing to relay: an empty payload, or one longer than a frame carries;
  // the longest one that fits still goes.
  os::RelayedDatagram empty = Relayed();
  empty.payload = {};
  EXPECT_TRUE(os::EncodeRelayedDatagram(empty).empty());
  const Bytes huge(os::kMaxRelayedPayload + 1, 0);
  os::RelayedDatagram tooLong = Relayed();
  tooLong.payload = huge;
  EXPECT_TRUE(os::EncodeRelayedDatagram(tooLong).empty());
  tooLong.payload = std::span(huge).first(os::kMaxRelayedPayload);
  // A refusal longer than a message holds is cut, never the answer dropped.
  tooLong.refusal = std::string(os::kMaxRelayedRefusal + 100, 'r');
  const Bytes longest = os::EncodeRelayedDatagram(tooLong);
  EXPECT_EQ(longest.size(), os::kMaxRelayMessage);
  const auto read = os::DecodeRelayedDatagram(longest);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->refusal, std::string(os::kMaxRelayedRefusal, 'r'));

  // Each length field must say what follows.
  Bytes lying = message;
  lying[29] = 4;
  EXPECT_FALSE(os::DecodeRelayedDatagram(lying));
  lying = message;
  lying[34] = 1;
  EXPECT_FALSE(os::DecodeRelayedDatagram(lying));
}

TEST(HelperProtocol, TruncatedLongOrUnknownDatagramsDoNotDecode) {
  using Decodes = std::function<bool(std::span<const std::uint8_t>)>;
  const Decodes request = [](auto b) { return proto::DecodeRequest(b).has_value(); };
  std::vector<std::pair<Bytes, Decodes>> messages;
  for (const proto::Request& r : EveryRequest())
    messages.emplace_back(proto::EncodeRequest(r), request);
  messages.emplace_back(proto::EncodeReply({5, "text"}),
                        [](auto b) { return proto::DecodeReply(b).has_value(); });
  messages.emplace_back(proto::EncodeGreeting({true, "a", "b", true, true}),
                        [](auto b) { return proto::DecodeGreeting(b).has_value(); });
  messages.emplace_back(
      proto::EncodeNotice({proto::NoticeKind::PutBack, os::inet_addr("10.0.0.8"), "x"}),
      [](auto b) { return proto::DecodeNotice(b).has_value(); });
  messages.emplace_back(os::EncodeRelayedDatagram(Relayed()),
                        [](auto b) { return os::DecodeRelayedDatagram(b).has_value(); });
  for (const auto& [bytes, decodes] : messages) {
    ASSERT_TRUE(decodes(bytes));
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      // Each prefix in an allocation of exactly its size, so an over-read shows.
      const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<long>(n));
      EXPECT_FALSE(decodes(prefix)) << n << " of " << bytes.size();
    }
    Bytes longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(decodes(longer)) << bytes.size();
    // The previous protocol's magic ("TVH1", "TVR1") is another protocol.
    Bytes old = bytes;
    old[3] = 0x31;
    EXPECT_FALSE(decodes(old)) << bytes.size();
  }

  // The kinds this protocol no longer has (routes, neighbour entries, a
  // restore of everything) and ones it never had, whatever follows them.
  for (std::uint32_t kind : {0u, 1u, 2u, 3u, 4u, 12u, 0x100u, 0xFFFFFFFFu}) {
    for (std::size_t payload : {0u, 4u, 14u, 20u}) {
      Bytes unknown = {0x54,
                       0x56,
                       0x48,
                       0x32,
                       static_cast<std::uint8_t>(kind >> 24),
                       static_cast<std::uint8_t>(kind >> 16),
                       static_cast<std::uint8_t>(kind >> 8),
                       static_cast<std::uint8_t>(kind)};
      unknown.resize(unknown.size() + payload, 0x01);
      EXPECT_FALSE(proto::DecodeRequest(unknown)) << kind << " + " << payload;
    }
  }
  Bytes unknownNotice = proto::EncodeNotice({});
  unknownNotice[7] = 3;
  EXPECT_FALSE(proto::DecodeNotice(unknownNotice));
}

}  // namespace
