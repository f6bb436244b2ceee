// The helper's packet sockets: one per adapter the window listens for, each
// bound to the adapter's interface with a locked kernel filter (packet_filter.h),
// and the datagrams they receive handed to the window over the datagram channel
// (platform/net/relay_message.h), never the sockets themselves: a packet socket
// can send any frame.
//
// Each frame is relayed once. Two adapters of one subnet on one interface both
// pass a broadcast to that subnet, so a frame goes out only from the first
// listener (in the order they were asked for) on its interface that accepts
// its destination; the window decides which of its endpoints gets it.
//
// Only a port's own frames count: one that reached the socket from a
// sub-interface (a VLAN, a macvlan: the kernel hands those to a packet socket
// of the parent as well) or that carried a VLAN tag is not relayed. Each
// device answer is noted with what its frame said of itself (heard_answers.h)
// and relayed with the id it got there.
//
// The channel is bounded (its send buffer) and written without waiting: when
// the window does not read, datagrams are dropped, and requests are still
// answered.
#pragma once

#include <cstdint>
#include <vector>

#include "helper/heard_answers.h"
#include "helper/kernel_tables.h"
#include "platform/iphlp/helper_protocol.h"

namespace helper {

class Listeners {
 public:
  // `channel`: the helper's end of the datagram channel, or -1 for none.
  // Every device answer relayed is also noted in `answers`, when given.
  explicit Listeners(int channel, HeardAnswers* answers = nullptr);
  ~Listeners();
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  // The channel is there and the process may open packet sockets (CAP_NET_RAW).
  bool CanReceive() const;

  // Judged by the policy against the host's addresses and the port (an
  // Ethernet port, never loopback). Listening again for
  // what is already heard is accepted and changes nothing.
  os::helper_protocol::Reply Listen(const os::helper_protocol::ListenRow& row);
  os::helper_protocol::Reply Stop(const os::helper_protocol::ListenRow& row);
  void StopAll();

  // The packet sockets, for poll.
  std::vector<int> Descriptors() const;
  // Reads what `fd` has queued (a bounded number of frames, so that requests
  // are not kept waiting) and relays what passes.
  void Receive(int fd);

  std::uint64_t relayed() const { return relayed_; }
  std::uint64_t dropped() const { return dropped_; }

 private:
  struct Listener {
    int fd;
    os::helper_protocol::ListenRow row;
  };
  bool Owns(const Listener& listener, std::uint32_t destination) const;

  int channel_;
  HeardAnswers* answers_;
  std::vector<Listener> listeners_;
  std::uint64_t relayed_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace helper
