/*
 * Builds the run name once per process and maps names and kernel fields to 16-bit run marks.
 */
#include "helper/run_name.h"

#include <sys/random.h>
#include <unistd.h>

namespace helper {

const std::string& RunName() {
  static const std::string name = [] {
    std::uint64_t nonce = 0;
    // A failed or short read leaves the nonce 0, so the name ends in sixteen zeros.
    if (::getrandom(&nonce, sizeof nonce, 0) != sizeof nonce) nonce = 0;
    static const char* const digits = "0123456789abcdef";
    std::string text = std::to_string(::getpid()) + "-";
    for (int shift = 60; shift >= 0; shift -= 4) text += digits[(nonce >> shift) & 0xF];
    return text;
  }();
  return name;
}

std::uint16_t RunMark(const std::string& runName) {
  // FNV-1a, folded to 16 bits; 0 means "no mark".
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : runName) {
    hash ^= c;
    hash *= 16777619u;
  }
  // The two halves of the hash are xored together, and 0 is bumped to 1.
  const auto mark = static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFF));
  return mark == 0 ? 1 : mark;
}

std::optional<std::uint16_t> MarkOfAddressMetric(std::uint32_t metric) {
  // Only metrics whose top 16 bits are all set and whose low half is non-zero carry a mark:
  // 0xFFFF002A gives 42, while 0xFFFF0000 or 100 give none.
  if ((metric & 0xFFFF0000u) != 0xFFFF0000u || (metric & 0xFFFF) == 0) return std::nullopt;
  return static_cast<std::uint16_t>(metric & 0xFFFF);
}

std::optional<std::uint16_t> MarkOfRealm(std::uint32_t realm) {
  if (realm == 0 || realm > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(realm);
}

}  // namespace helper
