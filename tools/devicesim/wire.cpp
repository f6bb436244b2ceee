/*
 * Encodes and decodes the fixed 152-byte device datagram by walking its fields in wire order.
 * Cursor holds a position and a failure flag; Writer and Reader each add typed accessors that take
 * exactly one field. So Encode and Decode must visit every field of kLayout, reserved ones
 * included, in table order, or the cursor fails and the trailing assert on atEnd fires. Decode
 * first copies the payload into a zeroed 152-byte buffer, so every read works on a full-size
 * buffer.
 */
#include "tools/devicesim/wire.h"

#include <algorithm>
#include <bit>
#include <cassert>

namespace devicesim::wire {
namespace {

// The fields in wire order, reserved ones included: each starts where the one
// before it ends and the last ends at 152, so a mistyped offset or size in the
// table does not compile.
constexpr Field kLayout[] = {
    at::Magic,       at::Version,     at::Type,   at::Reserved12,  at::ProductModel, at::SystemName,
    at::DeviceIp,    at::Reserved116, at::SrcMac, at::Reserved126, at::SrcIp,        at::DstMac,
    at::Reserved138, at::WebScheme,   at::DstIp,  at::NextHopIp,   at::MemoFlag,
};

// Traced on the table: Magic {0,4} leaves next at 4, so Version must start at 4; MemoFlag {148,4}
// leaves next at 152, which must equal kSize.
constexpr bool LayoutIsContiguous() {
  std::size_t next = 0;
  for (const auto& field : kLayout) {
    if (field.offset != next) return false;
    next = field.offset + field.size;
  }
  return next == kSize;
}
static_assert(LayoutIsContiguous());

// A position in a buffer that moves field by field. A field is taken only when
// the cursor stands at its offset and the field fits in what remains; anything
// else marks the cursor failed, and it then writes nothing and reads zeros.
template <typename Byte>
class Cursor {
 public:
  explicit Cursor(std::span<Byte> bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  // True only when no take has failed and every byte has been consumed, which is what the asserts
  // in Encode and Decode check.
  bool atEnd() const { return ok_ && pos_ == bytes_.size(); }

 protected:
  // The field's bytes, or an empty span when it is not the next field.
  std::span<Byte> Take(const Field& field, std::size_t width) {
    const std::size_t n = bytes_.size();
    // `width > n` is tested before `n - width` so the subtraction cannot wrap. `field.size !=
    // width` rejects a fixed-width accessor used on a field of another width. Example: pos_ 148,
    // width 4, n 152 gives 148 > 148 false, so MemoFlag is taken and pos_ becomes 152.
    if (!ok_ || field.offset != pos_ || field.size != width || width > n || pos_ > n - width) {
      ok_ = false;
      return {};
    }
    const auto taken = bytes_.subspan(pos_, width);
    pos_ += width;
    return taken;
  }

 private:
  std::span<Byte> bytes_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

class Writer : public Cursor<std::uint8_t> {
 public:
  using Cursor::Cursor;

  void Zero(const Field& field) {
    // A failed take yields an empty span, so the loop writes nothing.
    for (auto& b : Take(field, field.size)) b = 0;
  }
  void BigEndian32(const Field& field, std::uint32_t value) {
    const auto out = Take(field, 4);
    if (out.empty()) return;
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
  }
  void LittleEndian32(const Field& field, std::uint32_t value) {
    const auto out = Take(field, 4);
    if (out.empty()) return;
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
  }
  // In memory an in_addr already holds its bytes in wire order.
  void Address(const Field& field, std::uint32_t networkOrder) {
    const auto out = Take(field, 4);
    if (out.empty()) return;
    // bit_cast copies the value's bytes as they lie in memory; a network-order value already lies
    // in wire order, so no byte swap is made.
    const auto bytes = std::bit_cast<std::array<std::uint8_t, 4>>(networkOrder);
    for (std::size_t i = 0; i < 4; ++i) out[i] = bytes[i];
  }
  void MacAddress(const Field& field, const Mac& mac) {
    // On failure the span is empty and the loop does nothing, so no separate check is needed.
    const auto out = Take(field, mac.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = mac[i];
  }
  void Byte(const Field& field, std::uint8_t value) {
    const auto out = Take(field, 1);
    if (!out.empty()) out[0] = value;
  }
  void Text(const Field& field, const std::string& text) {
    const auto out = Take(field, field.size);
    if (out.empty()) return;
    // One byte is always kept for the NUL. A 40-character model in the 32-byte ProductModel gives
    // length 31, bytes 0 to 30 from the text and byte 31 zero. Every byte past the text is zeroed,
    // so an empty text writes an all-zero field.
    const std::size_t length = std::min(text.size(), out.size() - 1);
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = i < length ? static_cast<std::uint8_t>(text[i]) : 0;
  }
};

class Reader : public Cursor<const std::uint8_t> {
 public:
  using Cursor::Cursor;

  // The reserved bytes are consumed only to keep the cursor in step; their contents are ignored.
  void Skip(const Field& field) { Take(field, field.size); }
  std::uint32_t BigEndian32(const Field& field) {
    const auto in = Take(field, 4);
    if (in.empty()) return 0;
    return std::uint32_t{in[0]} << 24 | std::uint32_t{in[1]} << 16 | std::uint32_t{in[2]} << 8 |
           std::uint32_t{in[3]};
  }
  std::uint32_t LittleEndian32(const Field& field) {
    const auto in = Take(field, 4);
    if (in.empty()) return 0;
    // The reverse of Writer::LittleEndian32: in[0] is the lowest byte.
    return std::uint32_t{in[3]} << 24 | std::uint32_t{in[2]} << 16 | std::uint32_t{in[1]} << 8 |
           std::uint32_t{in[0]};
  }
  std::uint32_t Address(const Field& field) {
    const auto in = Take(field, 4);
    if (in.empty()) return 0;
    // The reverse of Writer::Address: the four wire bytes become the value's memory bytes
    // unchanged, which keeps the address in network order.
    return std::bit_cast<std::uint32_t>(std::array<std::uint8_t, 4>{in[0], in[1], in[2], in[3]});
  }
  Mac MacAddress(const Field& field) {
    Mac mac{};
    const auto in = Take(field, mac.size());
    // A failed take leaves the all-zero Mac.
    for (std::size_t i = 0; i < in.size(); ++i) mac[i] = in[i];
    return mac;
  }
  std::uint8_t Byte(const Field& field) {
    const auto in = Take(field, 1);
    return in.empty() ? 0 : in[0];
  }
  std::string Text(const Field& field) {
    const auto in = Take(field, field.size);
    std::string text;
    // Reading stops at the first NUL. A field with no NUL yields all of its bytes, for example 64
    // characters of SystemName.
    for (const auto c : in) {
      if (c == 0) break;
      text += static_cast<char>(c);
    }
    return text;
  }
};

}  // namespace

Bytes Encode(const Message& m) {
  // Value-initialised, so every byte starts at zero.
  Bytes bytes{};
  Writer w{std::span<std::uint8_t>(bytes)};
  w.BigEndian32(at::Magic, m.magic);
  w.BigEndian32(at::Version, m.version);
  w.BigEndian32(at::Type, m.type);
  w.Zero(at::Reserved12);
  w.Text(at::ProductModel, m.model);
  w.Text(at::SystemName, m.systemName);
  w.Address(at::DeviceIp, m.deviceIp);
  w.Zero(at::Reserved116);
  w.MacAddress(at::SrcMac, m.srcMac);
  w.Zero(at::Reserved126);
  w.Address(at::SrcIp, m.srcIp);
  w.MacAddress(at::DstMac, m.dstMac);
  w.Zero(at::Reserved138);
  w.Byte(at::WebScheme, m.webScheme);
  w.Address(at::DstIp, m.dstIp);
  w.Address(at::NextHopIp, m.nextHopIp);
  w.LittleEndian32(at::MemoFlag, m.memo);
  // Checks that the calls above covered every field, in order. The assert is compiled out under
  // NDEBUG.
  assert(w.atEnd());
  return bytes;
}

Message Decode(std::span<const std::uint8_t> payload) {
  // A short datagram reads as padded: its fields past the end are zero.
  Bytes padded{};
  // A 100-byte payload fills bytes 0 to 99 and leaves 100 to 151 zero. A 200-byte payload
  // contributes only its first 152 bytes.
  std::copy_n(payload.begin(), std::min(payload.size(), kSize), padded.begin());
  Reader r{std::span<const std::uint8_t>(padded)};
  Message m;
  m.magic = r.BigEndian32(at::Magic);
  m.version = r.BigEndian32(at::Version);
  m.type = r.BigEndian32(at::Type);
  r.Skip(at::Reserved12);
  m.model = r.Text(at::ProductModel);
  m.systemName = r.Text(at::SystemName);
  m.deviceIp = r.Address(at::DeviceIp);
  r.Skip(at::Reserved116);
  m.srcMac = r.MacAddress(at::SrcMac);
  r.Skip(at::Reserved126);
  m.srcIp = r.Address(at::SrcIp);
  m.dstMac = r.MacAddress(at::DstMac);
  r.Skip(at::Reserved138);
  m.webScheme = r.Byte(at::WebScheme);
  m.dstIp = r.Address(at::DstIp);
  m.nextHopIp = r.Address(at::NextHopIp);
  m.memo = r.LittleEndian32(at::MemoFlag);
  assert(r.atEnd());
  return m;
}

}  // namespace devicesim::wire
