// The network namespace's cookie: a number the kernel gives each namespace
// once and never hands out again while it runs, unlike the namespace's inode
// number, which a new namespace reuses as soon as the old one is gone. Files
// that belong to one namespace's tables are named by it.
#pragma once

#include <cstdint>
#include <optional>

namespace os {

// The cookie of the calling thread's network namespace; nullopt where the
// kernel cannot tell it (before Linux 5.14).
std::optional<std::uint64_t> NetworkNamespaceCookie();

}  // namespace os
