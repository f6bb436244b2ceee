/*
 * Converts the helper's list of changes to journal text and back. JournalText writes one line per
 * Change in list order. ChangesOfJournal splits the text into lines and hands each to
 * ChangeOfLine, which rebuilds a route or address change and rejects anything else.
 */
#include "helper/ledger.h"

#include <sstream>

#include "platform/net/inet.h"

namespace helper {

namespace {

// A number that fits `max`, written in decimal without sign or leading zeros.
std::optional<std::uint32_t> NumberOf(const std::string& text, std::uint32_t max) {
  // Capping the length at ten digits keeps the 64-bit sum from overflowing, since 9999999999 fits
  // easily; "" and "007" are refused before any digit is read.
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > max) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<Change> ChangeOfLine(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  // Splitting on any whitespace means repeated spaces or a trailing carriage return still parse.
  for (std::string word; in >> word;) words.push_back(word);
  if (words.empty()) return std::nullopt;
  Change change;
  if (words[0] == "route-added" && words.size() == 2) {
    const auto bytes = BytesOfHex(words[1]);
    if (!bytes) return std::nullopt;
    auto route = RouteFromMessage(*bytes);
    if (!route) return std::nullopt;
    change.kind = Change::Kind::RouteAdded;
    change.route = std::move(*route);
    return change;
  }
  if (words[0] == "address-added" && words.size() == 3) {
    const auto ifIndex = NumberOf(words[1], 0x7FFFFFFF);
    const auto slash = words[2].find('/');
    // Interface index 0 is refused, and an address without a slash has no prefix to read.
    if (!ifIndex || *ifIndex == 0 || slash == std::string::npos) return std::nullopt;
    const std::uint32_t address = os::inet_addr(words[2].substr(0, slash).c_str());
    const auto prefix = NumberOf(words[2].substr(slash + 1), 32);
    if (address == os::INADDR_NONE || !prefix) return std::nullopt;
    change.kind = Change::Kind::AddressAdded;
    change.address.ifIndex = *ifIndex;
    change.address.address = address;
    change.address.prefixLength = static_cast<std::uint8_t>(*prefix);
    return change;
  }
  return std::nullopt;
}

}  // namespace

std::string JournalText(const std::vector<Change>& changes) {
  std::ostringstream out;
  for (const Change& change : changes) {
    switch (change.kind) {
      case Change::Kind::RouteAdded:
        out << "route-added " << HexOf(change.route.message);
        break;
      case Change::Kind::AddressAdded:
        out << "address-added " << change.address.ifIndex << ' '
            << os::inet_ntoa(change.address.address) << '/'
            << static_cast<unsigned>(change.address.prefixLength);
        break;
    }
    out << '\n';
  }
  return out.str();
}

std::vector<Change> ChangesOfJournal(const std::string& text) {
  std::vector<Change> changes;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // A line that fails to parse is skipped alone, so one torn line keeps the rest, in their
    // order.
    if (auto change = ChangeOfLine(line)) changes.push_back(std::move(*change));
  }
  return changes;
}

}  // namespace helper
