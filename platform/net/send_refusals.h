// Why a discovery run may have sent nothing: a firewall rule on this PC's
// output path that drops the requests makes every send fail with EPERM, and
// nothing ever reaches a device. The sockets tally their sends so the window
// can say so instead of a bare "Not Found!".
#pragma once

#include <cstdint>
#include <string>

namespace os {

struct SendTally {
  std::uint64_t sent = 0;     // datagrams the kernel took
  std::uint64_t refused = 0;  // sends refused with EPERM (a firewall rule)
};

// Every sendto of this process so far. Take it when a run starts.
SendTally CurrentSendTally();

// What refused the sends since `atStart` and how to see the rule, for a
// message box; empty unless sends were refused and none went out.
std::string ExplainRefusedSends(const SendTally& atStart);

namespace net_detail {
void CountSend(bool refused);
std::string DescribeRefusedSends(const SendTally& sinceStart);
}  // namespace net_detail

}  // namespace os
