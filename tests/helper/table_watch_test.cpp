// Which rtnetlink notifications make the helper look at a session's entries.
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

#include "helper/table_watch.h"

namespace {

// Builds one netlink message: a header whose nlmsg_len covers header and payload, the given type
// and every other field zero, with the payload copied after NLMSG_HDRLEN.
template <typename Payload>
std::vector<std::uint8_t> Message(std::uint16_t type, const Payload& payload) {
  std::vector<std::uint8_t> bytes(NLMSG_LENGTH(sizeof payload));
  nlmsghdr header{};
  header.nlmsg_len = static_cast<std::uint32_t>(bytes.size());
  header.nlmsg_type = type;
  std::memcpy(bytes.data(), &header, sizeof header);
  std::memcpy(bytes.data() + NLMSG_HDRLEN, &payload, sizeof payload);
  return bytes;
}

// Only family and protocol are set, the two fields the cases vary.
rtmsg Route(std::uint8_t family, std::uint8_t protocol) {
  rtmsg r{};
  r.rtm_family = family;
  r.rtm_protocol = protocol;
  return r;
}

// Links and addresses concern a session whatever they carry. A route matters only when an IPv4
// route with the protocol number passed in (78) goes, and a neighbour entry only when an IPv4 one
// goes.
TEST(TableWatch, OnlyLinksAddressesAndTheLossOfOurKindOfEntryConcernASession) {
  ifinfomsg link{};
  ifaddrmsg address{};
  ndmsg neighbour{};
  neighbour.ndm_family = AF_INET;
  ndmsg neighbour6{};
  neighbour6.ndm_family = AF_INET6;
  const struct {
    const char* what;
    std::vector<std::uint8_t> message;
    bool concerns;
  } cases[] = {
      {"a link changes", Message(RTM_NEWLINK, link), true},
      {"a link goes", Message(RTM_DELLINK, link), true},
      {"an address comes", Message(RTM_NEWADDR, address), true},
      {"an address goes", Message(RTM_DELADDR, address), true},
      {"a route of ours goes", Message(RTM_DELROUTE, Route(AF_INET, 78)), true},
      {"someone else's route goes", Message(RTM_DELROUTE, Route(AF_INET, 42)), false},
      {"an IPv6 route with our number goes", Message(RTM_DELROUTE, Route(AF_INET6, 78)), false},
      {"a route of ours comes", Message(RTM_NEWROUTE, Route(AF_INET, 78)), false},
      {"an IPv4 neighbour entry goes", Message(RTM_DELNEIGH, neighbour), true},
      {"an IPv6 neighbour entry goes", Message(RTM_DELNEIGH, neighbour6), false},
      {"a neighbour entry changes", Message(RTM_NEWNEIGH, neighbour), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(helper::MayConcernSession(c.message, 78), c.concerns) << c.what;
    // Cut short, a route or neighbour message says nothing.
    if (c.message.size() > NLMSG_HDRLEN + 1 &&
        (c.message[4] == RTM_DELROUTE || c.message[4] == RTM_DELNEIGH)) {
      // Byte 4 is where nlmsg_type starts, after the 4-byte nlmsg_len. Dropping the last byte
      // leaves the payload one byte short of its struct, while nlmsg_len still claims the full
      // length.
      const std::vector<std::uint8_t> cut(c.message.begin(), c.message.end() - 1);
      EXPECT_FALSE(helper::MayConcernSession(cut, 78)) << c.what;
    }
  }
  // An empty buffer holds no header and concerns nothing.
  EXPECT_FALSE(helper::MayConcernSession({}, 78));
}

}  // namespace
