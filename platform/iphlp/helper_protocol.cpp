/*
 * Turns the helper's four message types into byte vectors and back, one datagram each. Encoders
 * append big-endian numbers, raw address bytes and length-prefixed text through a Writer. Decoders
 * refuse anything over the size limit or with a wrong magic, then read fields in the encoder's
 * order through a Reader. A decode succeeds only when every read stayed in bounds and no byte is
 * left over, so a short, padded or unknown-kind datagram yields nullopt rather than a partial
 * message.
 */
#include "platform/iphlp/helper_protocol.h"

#include <algorithm>

namespace os::helper_protocol {

namespace {

class Writer {
 public:
  // Only the low 16 bits are kept: 0x12345 is written as 0x23 0x45.
  void U16(std::uint32_t value) {
    bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(value));
  }
  void U32(std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }
  // An address as its four bytes in memory order (network order).
  void Address(DWORD address) {
    // No byte swapping: an address already in network order reaches the wire in that order on any
    // host.
    const auto* p = reinterpret_cast<const std::uint8_t*>(&address);
    bytes_.insert(bytes_.end(), p, p + 4);
  }
  void Bytes(const std::uint8_t* data, std::size_t length) {
    bytes_.insert(bytes_.end(), data, data + length);
  }
  // At most what a u16 length and the datagram limit allow.
  void Text(const std::string& text) {
    // A longer text is cut silently: a 1500-byte detail goes out as its first 1024 bytes with
    // length 1024.
    const std::size_t length = std::min<std::size_t>(text.size(), 1024);
    U16(static_cast<std::uint32_t>(length));
    Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), length);
  }
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Every read checks what remains first; a failed read leaves the reader failed.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  // The subtraction runs only after n <= size holds, so it cannot wrap; a 10-byte datagram at
  // position 8 has room for 2 bytes but not 4. Once ok_ is false every later check fails.
  bool Has(std::size_t n) const { return ok_ && n <= bytes_.size() && pos_ <= bytes_.size() - n; }
  std::uint32_t U16() {
    if (!Has(2)) return Fail();
    const std::uint32_t value = (std::uint32_t{bytes_[pos_]} << 8) | bytes_[pos_ + 1];
    pos_ += 2;
    return value;
  }
  std::uint32_t U32() {
    if (!Has(4)) return Fail();
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | bytes_[pos_ + i];
    pos_ += 4;
    return value;
  }
  DWORD Address() {
    if (!Has(4)) return Fail();
    DWORD address = 0;
    auto* p = reinterpret_cast<std::uint8_t*>(&address);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), 4, p);
    pos_ += 4;
    return address;
  }
  std::string Text() {
    const std::size_t length = U16();
    // A length naming more bytes than remain (50 with 10 left) fails without reading; a failed
    // length prefix also lands here, because Has fails once ok_ is false.
    if (!Has(length)) return Fail(), std::string();
    std::string text(reinterpret_cast<const char*>(bytes_.data() + pos_), length);
    pos_ += length;
    return text;
  }
  // Everything read, nothing left over.
  bool Complete() const { return ok_ && pos_ == bytes_.size(); }

 private:
  // A failed read yields zero, so callers learn of failures only through Complete.
  std::uint32_t Fail() {
    ok_ = false;
    return 0;
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

bool Oversized(std::span<const std::uint8_t> bytes) {
  return bytes.size() > kMaxMessageSize;
}

}  // namespace

std::vector<std::uint8_t> EncodeRequest(const Request& request) {
  Writer w;
  w.U32(kMagic);
  w.U32(static_cast<std::uint32_t>(request.kind));
  switch (request.kind) {
    case RequestKind::Listen:
    case RequestKind::StopListening:
      w.U32(request.listen.ifIndex);
      w.Address(request.listen.address);
      w.Address(request.listen.broadcast);
      w.U16(request.listen.port);
      break;
    case RequestKind::AddLinkLocal:
      w.U32(request.ifIndex);
      break;
    case RequestKind::OpenSession:
    case RequestKind::FollowDevice:
      w.U32(request.answer);
      break;
    case RequestKind::EndSession:
    case RequestKind::RenewDeviceNeighbour:
      // These kinds carry no payload: the message is magic and kind, 8 bytes.
      break;
  }
  return w.Take();
}

std::optional<Request> DecodeRequest(std::span<const std::uint8_t> bytes) {
  if (Oversized(bytes)) return std::nullopt;
  Reader r(bytes);
  // A datagram under 4 bytes reads as 0 here, which never equals kMagic.
  if (r.U32() != kMagic) return std::nullopt;
  Request request;
  const std::uint32_t kind = r.U32();
  // Every accepted kind is listed by value, so a number outside the enum is never cast to
  // RequestKind.
  switch (kind) {
    case static_cast<std::uint32_t>(RequestKind::EndSession):
    case static_cast<std::uint32_t>(RequestKind::RenewDeviceNeighbour):
      request.kind = static_cast<RequestKind>(kind);
      break;
    case static_cast<std::uint32_t>(RequestKind::AddLinkLocal):
      request.kind = RequestKind::AddLinkLocal;
      request.ifIndex = r.U32();
      break;
    case static_cast<std::uint32_t>(RequestKind::OpenSession):
    case static_cast<std::uint32_t>(RequestKind::FollowDevice):
      request.kind = static_cast<RequestKind>(kind);
      request.answer = r.U32();
      break;
    case static_cast<std::uint32_t>(RequestKind::Listen):
    case static_cast<std::uint32_t>(RequestKind::StopListening):
      request.kind = static_cast<RequestKind>(kind);
      request.listen.ifIndex = r.U32();
      request.listen.address = r.Address();
      request.listen.broadcast = r.Address();
      request.listen.port = static_cast<WORD>(r.U16());
      break;
    default:
      return std::nullopt;
  }
  // Trailing bytes reject the request too, e.g. an EndSession followed by 4 extra bytes.
  if (!r.Complete()) return std::nullopt;
  return request;
}

std::vector<std::uint8_t> EncodeReply(const Reply& reply) {
  Writer w;
  w.U32(kMagic);
  w.U32(reply.code);
  w.Text(reply.detail);
  return w.Take();
}

std::optional<Reply> DecodeReply(std::span<const std::uint8_t> bytes) {
  if (Oversized(bytes)) return std::nullopt;
  Reader r(bytes);
  if (r.U32() != kMagic) return std::nullopt;
  Reply reply;
  reply.code = r.U32();
  reply.detail = r.Text();
  if (!r.Complete()) return std::nullopt;
  return reply;
}

std::vector<std::uint8_t> EncodeGreeting(const Greeting& greeting) {
  Writer w;
  w.U32(kMagic);
  // Privileged and receives together give flags 3.
  w.U32((greeting.privileged ? 1u : 0u) | (greeting.receives ? 2u : 0u) |
        (greeting.noJournal ? 4u : 0u));
  w.Text(greeting.restored);
  w.Text(greeting.problem);
  return w.Take();
}

std::optional<Greeting> DecodeGreeting(std::span<const std::uint8_t> bytes) {
  if (Oversized(bytes)) return std::nullopt;
  Reader r(bytes);
  if (r.U32() != kMagic) return std::nullopt;
  Greeting greeting;
  const std::uint32_t flags = r.U32();
  greeting.privileged = (flags & 1u) != 0;
  greeting.receives = (flags & 2u) != 0;
  greeting.noJournal = (flags & 4u) != 0;
  greeting.restored = r.Text();
  greeting.problem = r.Text();
  // A greeting carrying any flag bit above the three known ones is refused, even when its fields
  // read cleanly.
  if (!r.Complete() || (flags & ~7u) != 0) return std::nullopt;
  return greeting;
}

std::vector<std::uint8_t> EncodeNotice(const Notice& notice) {
  Writer w;
  w.U32(kMagic);
  w.U32(static_cast<std::uint32_t>(notice.kind));
  w.Address(notice.address);
  w.Text(notice.detail);
  return w.Take();
}

std::optional<Notice> DecodeNotice(std::span<const std::uint8_t> bytes) {
  if (Oversized(bytes)) return std::nullopt;
  Reader r(bytes);
  if (r.U32() != kMagic) return std::nullopt;
  Notice notice;
  const std::uint32_t kind = r.U32();
  // The kind is checked before the cast, so only the two known notice kinds decode.
  if (kind != static_cast<std::uint32_t>(NoticeKind::PutBack) &&
      kind != static_cast<std::uint32_t>(NoticeKind::NotPutBack)) {
    return std::nullopt;
  }
  notice.kind = static_cast<NoticeKind>(kind);
  notice.address = r.Address();
  notice.detail = r.Text();
  if (!r.Complete()) return std::nullopt;
  return notice;
}

}  // namespace os::helper_protocol
