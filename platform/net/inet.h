// Address conversions with the semantics the utility relies on:
// inet_addr gives INADDR_NONE (all ones) for any text that is not an address,
// and also for "255.255.255.255" itself; inet_ntoa returns a per-thread buffer
// that stays valid until the calling thread's next conversion.
#pragma once

#include <bit>
#include <cstdint>

namespace os {

constexpr std::uint32_t INADDR_NONE = 0xFFFFFFFFu;
constexpr std::uint32_t INADDR_ANY = 0u;

// Byte order: addresses and ports travel in network order (big-endian).
constexpr std::uint32_t htonl(std::uint32_t host) {
  if constexpr (std::endian::native == std::endian::big) return host;
  return __builtin_bswap32(host);
}
constexpr std::uint32_t ntohl(std::uint32_t net) {
  return htonl(net);
}
constexpr std::uint16_t htons(std::uint16_t host) {
  if constexpr (std::endian::native == std::endian::big) return host;
  return __builtin_bswap16(host);
}
constexpr std::uint16_t ntohs(std::uint16_t net) {
  return htons(net);
}

// Parses the classic forms a, a.b, a.b.c and a.b.c.d, each part decimal,
// octal (leading 0) or hexadecimal (leading 0x). Anything else, including an
// empty text, trailing characters or an overflowing part, gives INADDR_NONE.
// The result is in network order.
std::uint32_t inet_addr(const char* text);

// The dotted-decimal text of an address in network order.
const char* inet_ntoa(std::uint32_t networkOrderAddress);

}  // namespace os
