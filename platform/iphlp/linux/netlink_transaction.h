// The one way the Linux backend talks to the kernel: send one rtnetlink
// request, read every reply that belongs to it, and hand back the kernel's own
// errno and error text (extended ack). Library code never exits or prints.
#pragma once

#include <functional>
#include <string>

struct nlmsghdr;

namespace os::netlink {

// How the replies to a request end. Whether a request is a dump is said by the
// caller, never read from its flags: NLM_F_DUMP shares bits with NLM_F_EXCL.
enum class Kind {
  Ack,   // a change or a single query, answered by an acknowledgement or an error
  Dump,  // a listing, ended by NLMSG_DONE
};

struct Result {
  int error = 0;             // 0, or a positive errno
  std::string extack;        // the kernel's text for the error, when it gave one
  bool interrupted = false;  // a dump saw the table change while it ran
};

using MessageHandler = std::function<void(const nlmsghdr*)>;

// Sends `request` (its sequence number and port are set here) on a fresh
// socket and passes every data message of the answer to `onMessage`.
Result Transact(nlmsghdr* request, Kind kind, const MessageHandler& onMessage = {});

}  // namespace os::netlink
