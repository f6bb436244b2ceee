// A name for this helper's run, "<pid>-<16 hex digits>": unique among the
// helpers of one namespace even where two of them share a process id (another
// pid namespace, or a dead helper whose files are still there).
//
// The kernel objects a run makes carry a mark of the run, besides the
// protocol number that says they are Tivesta's: its routes as their realm
// (RTA_FLOW), its link-local addresses in their prefix route's metric. A
// later start takes away only objects whose mark belongs to no live run, so
// no journal, forged or not, can take away a live helper's changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace helper {

// The same text for the whole run.
const std::string& RunName();

// The mark of the run of that name: 1 to 65535. Two runs may share one; a
// start then leaves the objects of both while either lives.
std::uint16_t RunMark(const std::string& runName);

// A route's realm for the mark.
constexpr std::uint32_t RouteRealmOf(std::uint16_t mark) {
  return mark;
}

// A link-local address's metric for the mark: above what any network manager
// gives a prefix route, so that another port's 169.254.0.0/16 always comes
// first.
constexpr std::uint32_t AddressMetricOf(std::uint16_t mark) {
  return 0xFFFF0000u | mark;
}
std::optional<std::uint16_t> MarkOfAddressMetric(std::uint32_t metric);
std::optional<std::uint16_t> MarkOfRealm(std::uint32_t realm);

}  // namespace helper
