#include "helper/run_name.h"

#include <sys/random.h>
#include <unistd.h>

#include <cstdint>

namespace helper {

const std::string& RunName() {
  static const std::string name = [] {
    std::uint64_t nonce = 0;
    if (::getrandom(&nonce, sizeof nonce, 0) != sizeof nonce) nonce = 0;
    static const char* const digits = "0123456789abcdef";
    std::string text = std::to_string(::getpid()) + "-";
    for (int shift = 60; shift >= 0; shift -= 4) text += digits[(nonce >> shift) & 0xF];
    return text;
  }();
  return name;
}

}  // namespace helper
