#include "platform/kernel/version.h"

#include <atomic>

namespace os {

namespace {

// Low byte major, next byte minor, high word build.
constexpr DWORD kCurrentSystem = 10 | (0 << 8) | (19045u << 16);
std::atomic<DWORD> reported{kCurrentSystem};

}  // namespace

DWORD GetVersion() {
  return reported.load();
}

ScopedVersion::ScopedVersion(DWORD version) : previous_(reported.exchange(version)) {}

ScopedVersion::~ScopedVersion() {
  reported.store(previous_);
}

}  // namespace os
