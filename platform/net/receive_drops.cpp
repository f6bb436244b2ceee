/*
 * Reads the kernel's count of reverse-path drops from /proc/net/netstat. When that count rose
 * during a run, it gathers the rp_filter value in force on each interface of the endpoints the
 * helper does not relay for, and turns both into a message. ReversePathDropCount is taken when a
 * run starts and handed back to ExplainDroppedReplies at its end. NetstatCounter and
 * DescribeReversePathDrops hold the parsing and the wording, apart from the file reads, so they
 * work on any given text.
 */
#include "platform/net/receive_drops.h"

#include <net/if.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/net/broadcast_delivery.h"

namespace os {

namespace net_detail {

namespace {

// Splits on spaces only, skipping runs of them, while tabs stay inside words: "a  b" gives {"a",
// "b"}. Empty words are never produced.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t start = line.find_first_not_of(' ', pos);
    if (start == std::string_view::npos) break;
    // find gives npos for the last word, and min turns that into the line's end.
    const std::size_t end = std::min(line.find(' ', start), line.size());
    words.push_back(line.substr(start, end - start));
    pos = end;
  }
  return words;
}

}  // namespace

std::optional<std::uint64_t> NetstatCounter(std::string_view text, std::string_view group,
                                            std::string_view name) {
  // Each group is two lines: "Group: Name1 Name2 ..." then "Group: 1 2 ...".
  std::vector<std::string_view> lines;
  // A text ending in a newline yields no empty last line, since pos then equals the size.
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const auto names = Words(lines[i]);
    const auto values = Words(lines[i + 1]);
    // A pair counts only when both lines begin with the same "Group:" word and have equally many
    // words. This keeps a values line from being read against another group's names.
    if (names.empty() || values.size() != names.size() || names[0] != values[0] ||
        names[0] != std::string(group) + ":") {
      continue;
    }
    for (std::size_t k = 1; k < names.size(); ++k) {
      if (names[k] != name) continue;
      std::uint64_t value = 0;
      // A value with any non-digit gives nullopt rather than a partial number.
      for (char c : values[k]) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
      }
      return value;
    }
  }
  return std::nullopt;
}

std::string DescribeReversePathDrops(std::uint64_t drops,
                                     const std::vector<InterfaceFilter>& interfaces) {
  if (drops == 0) return {};
  std::string filtering;
  std::string settings = "net.ipv4.conf.all.rp_filter=0";
  for (const auto& i : interfaces) {
    // rp_filter 0 means no filtering, so only 1 or 2 is listed. For eth0 at 2, settings becomes
    // "net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.eth0.rp_filter=0".
    if (i.rpFilter <= 0) continue;
    if (!filtering.empty()) filtering += ", ";
    filtering += i.name + " (rp_filter=" + std::to_string(i.rpFilter) + ")";
    settings += " net.ipv4.conf." + i.name + ".rp_filter=0";
  }
  // With drops but no filtering interface, the drops are not put down to these adapters and
  // nothing is said.
  if (filtering.empty()) return {};
  return "The kernel's reverse-path filter dropped " + std::to_string(drops) +
         (drops == 1 ? " datagram" : " datagrams") +
         " while Tivesta searched: a device in another subnet answers from an address this PC has "
         "no route back to, and the filter is on for " +
         filtering +
         ".\r\nTo see such devices, let Tivesta's helper program receive them (it needs "
         "CAP_NET_RAW), or switch the filter off while Tivesta runs:\r\n  sysctl -w " +
         settings;
}

}  // namespace net_detail

namespace {

int ReadSetting(const std::string& path) {
  std::ifstream in(path);
  int value = 0;
  // A missing file or an unreadable number reads as 0, which counts as no filtering.
  if (!(in >> value)) return 0;
  return value;
}

}  // namespace

std::uint64_t ReversePathDropCount() {
  std::ifstream in("/proc/net/netstat");
  std::stringstream text;
  text << in.rdbuf();
  // A missing file or counter gives 0, and ExplainDroppedReplies then sees no rise.
  return net_detail::NetstatCounter(text.str(), "TcpExt", "IPReversePathFilter").value_or(0);
}

std::string ExplainDroppedReplies(std::uint64_t dropsAtStart) {
  const std::uint64_t now = ReversePathDropCount();
  // This also covers a counter that went down, where the subtraction below would otherwise wrap.
  if (now <= dropsAtStart) return {};
  const int all = ReadSetting("/proc/sys/net/ipv4/conf/all/rp_filter");
  std::vector<net_detail::InterfaceFilter> interfaces;
  for (const auto& e : net_detail::Endpoints()) {
    // Below the filter the helper sees what it drops.
    if (e.relayed) continue;
    char name[IF_NAMESIZE] = {};
    // An index the kernel no longer knows is skipped. Several endpoints on one interface list it
    // only once.
    if (if_indextoname(e.ifIndex, name) == nullptr) continue;
    const bool listed = std::any_of(interfaces.begin(), interfaces.end(),
                                    [&](const auto& i) { return i.name == name; });
    if (listed) continue;
    const int own = ReadSetting(std::string("/proc/sys/net/ipv4/conf/") + name + "/rp_filter");
    // The larger value is the one in force: all=1 with eth0=2 gives 2, and all=2 with eth0=0 also
    // gives 2.
    interfaces.push_back({name, std::max(all, own)});
  }
  return net_detail::DescribeReversePathDrops(now - dropsAtStart, interfaces);
}

}  // namespace os
