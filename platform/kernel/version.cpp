#include "platform/kernel/version.h"

namespace os {

DWORD GetVersion() {
  // Low byte major, next byte minor, high word build.
  constexpr DWORD major = 10;
  constexpr DWORD minor = 0;
  constexpr DWORD build = 19045;
  return major | (minor << 8) | (build << 16);
}

}  // namespace os
