// Why a discovery run may have heard nothing: the kernel drops a device's
// reply before any socket sees it when its reverse-path filter finds no route
// back to the device's address (a device in another subnet, with rp_filter 1
// or 2). The kernel counts those drops (IPReversePathFilter); this reads the
// count and the adapters' filter settings, for the window to explain a
// "Not Found!" when the helper does not receive below the filter.
//
// An input firewall's drops are counted only by the firewall's own rules, so
// nothing here guesses at them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os {

// The reverse-path filter's drops so far in this network namespace (0 when
// the kernel's counters cannot be read). Take it when a run starts.
std::uint64_t ReversePathDropCount();

// What dropped replies since `dropsAtStart` and what to change, in a few
// lines for a message box; empty when nothing points at a drop: the count did
// not rise, no adapter's interface filters, or the helper receives for every
// adapter socket.
std::string ExplainDroppedReplies(std::uint64_t dropsAtStart);

namespace net_detail {

// One counter of /proc/net/netstat ("TcpExt:" names line, then values line).
std::optional<std::uint64_t> NetstatCounter(std::string_view text, std::string_view group,
                                            std::string_view name);

struct InterfaceFilter {
  std::string name;
  int rpFilter;  // in force: the larger of "all" and the interface's own
};

// The text for `drops` new drops with these adapter interfaces; empty when
// none of them filters or nothing was dropped.
std::string DescribeReversePathDrops(std::uint64_t drops,
                                     const std::vector<InterfaceFilter>& interfaces);

}  // namespace net_detail

}  // namespace os
