/*
 * Counts this process's sends in two relaxed atomic counters. A SendTally is taken when a run
 * starts and subtracted at its end, which tells whether the firewall refused every request.
 */
#include "platform/net/send_refusals.h"

#include <atomic>

namespace os {

namespace {
std::atomic<std::uint64_t> sent{0};
std::atomic<std::uint64_t> refused{0};
}  // namespace

namespace net_detail {

void CountSend(bool wasRefused) {
  (wasRefused ? refused : sent).fetch_add(1, std::memory_order_relaxed);
}

std::string DescribeRefusedSends(const SendTally& since) {
  // Silent when any datagram went out: 3 refused with 1 sent gives no message, while 3 refused
  // with 0 sent gives one.
  if (since.refused == 0 || since.sent != 0) return {};
  return "This PC's firewall refused every search request (" + std::to_string(since.refused) +
         (since.refused == 1 ? " datagram" : " datagrams") +
         ", \"Operation not permitted\"): an output rule drops UDP to port 7778, so no device "
         "was asked.\r\nThe rules in force are listed by:\r\n  sudo nft list ruleset";
}

}  // namespace net_detail

SendTally CurrentSendTally() {
  return SendTally{sent.load(std::memory_order_relaxed), refused.load(std::memory_order_relaxed)};
}

std::string ExplainRefusedSends(const SendTally& atStart) {
  const SendTally now = CurrentSendTally();
  return net_detail::DescribeRefusedSends(
      SendTally{now.sent - atStart.sent, now.refused - atStart.refused});
}

}  // namespace os
