/*
 * Converts between dotted address text and 32-bit network-order addresses. inet_addr splits the
 * text at dots and lets ParsePart read each part in its own base. It then packs the parts
 * according to how many there were, and inet_ntoa formats an address back into a per-thread
 * buffer.
 */
#include "platform/net/inet.h"

#include <cstdio>

namespace os {

namespace {

// Reads one part of an address text starting at *p; advances *p past it.
// Returns false when the part is empty, has a bad digit or exceeds 32 bits.
bool ParsePart(const char*& p, std::uint64_t& value) {
  // A leading 0x picks hexadecimal, and a leading 0 followed by a digit picks octal. A lone "0"
  // stays decimal and reads as zero.
  unsigned base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == '0' && p[1] >= '0' && p[1] <= '9') {
    base = 8;
    ++p;
  }
  value = 0;
  const char* start = p;
  for (;; ++p) {
    unsigned digit;
    const char c = *p;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      break;
    }
    // The digits 8 and 9 reach here under base 8 and are refused, so "08" gives INADDR_NONE.
    if (digit >= base) return false;
    value = value * base + digit;
    // This is checked after every digit, so the value is at most 0xFFFFFFFF before the next
    // multiply and the 64-bit arithmetic cannot wrap.
    if (value > 0xFFFFFFFFu) return false;
  }
  // "0x" without digits is not a number.
  return p != start;
}

}  // namespace

std::uint32_t inet_addr(const char* text) {
  if (text == nullptr || *text == '\0') return INADDR_NONE;
  std::uint64_t parts[4];
  int count = 0;
  const char* p = text;
  for (;;) {
    // A fifth part is refused before it is parsed, and so is a trailing dot: both "1.2.3.4.5" and
    // "1.2.3.4." fail here.
    if (count == 4) return INADDR_NONE;
    if (!ParsePart(p, parts[count])) return INADDR_NONE;
    ++count;
    if (*p == '.') {
      ++p;
      continue;
    }
    // Any character other than a dot or the end, such as a trailing space, gives INADDR_NONE. An
    // empty part, as in "1..2", already failed in ParsePart.
    if (*p != '\0') return INADDR_NONE;
    break;
  }
  std::uint64_t host = 0;
  switch (count) {
    case 1:
      host = parts[0];
      break;
    case 2:
      if (parts[0] > 0xFF || parts[1] > 0xFFFFFF) return INADDR_NONE;
      host = parts[0] << 24 | parts[1];
      break;
    case 3:
      if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFFFF) return INADDR_NONE;
      host = parts[0] << 24 | parts[1] << 16 | parts[2];
      break;
    default:
      for (int i = 0; i < 4; ++i) {
        if (parts[i] > 0xFF) return INADDR_NONE;
      }
      host = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
      break;
  }
  return htonl(static_cast<std::uint32_t>(host));
}

const char* inet_ntoa(std::uint32_t networkOrderAddress) {
  thread_local char buffer[16];
  const std::uint32_t h = ntohl(networkOrderAddress);
  std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", h >> 24 & 0xFF, h >> 16 & 0xFF, h >> 8 & 0xFF,
                h & 0xFF);
  return buffer;
}

}  // namespace os
