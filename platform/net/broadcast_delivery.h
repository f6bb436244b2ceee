// What reaches an adapter's endpoint besides its own socket: broadcasts, and
// the datagrams the privileged helper relays (datagram_relay.h).
//
// Broadcasts. Linux hands a UDP socket bound to 192.168.1.20:7778 only
// datagrams addressed to 192.168.1.20; one sent to 192.168.1.255 or
// 255.255.255.255 goes to sockets bound to the wildcard address. So, for every
// port that has sockets bound to unicast addresses, we keep one extra socket
// bound to INADDR_ANY on that port (the "catcher"), with IP_PKTINFO to learn
// each datagram's arrival interface and destination address. Unicast
// datagrams never come through the catcher: a socket bound to the exact
// address always outranks a wildcard one. The catcher is not bound to a
// device, which would need a privilege and would tie it with the adapter's
// socket in the kernel's ranking.
//
// One owner per datagram. A datagram that arrived on interface I for
// destination D belongs to the first endpoint (in bind order, which is adapter
// order) on I whose address is D, whose subnet broadcast is D, or, for
// 255.255.255.255, to the first endpoint on I. Catcher and relay use the same
// rule, so a broadcast that two adapters of one subnet could both claim goes
// to one of them, whichever path brought it.
//
// Relayed endpoints. While the relay listens for an endpoint, its datagrams
// come from the relay only: the catcher's copies for it are dropped, and its
// own socket's copies that arrived on its interface are for the caller to drop
// (the helper saw the same frame). Datagrams wait in a small per-endpoint
// queue until that endpoint's next recvfrom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace os::net_detail {

// One datagram handed to an endpoint.
struct CaughtDatagram {
  std::size_t length;         // the datagram's real length
  std::size_t stored;         // bytes copied into the caller's buffer
  std::uint32_t fromAddress;  // network order
  std::uint16_t fromPort;     // network order
};

// Starts delivering for `fd`, just bound to `address` (network order, not the
// wildcard) and `port` (host order), and asks an installed relay to listen for
// it. Returns false when the address is on no interface or the catcher for
// the port cannot be opened; unicast still works then.
bool RegisterEndpoint(int fd, std::uint32_t address, std::uint16_t port);
// Stops it; tells the relay when no other endpoint needs what it listened for.
void UnregisterEndpoint(int fd);

// True while the relay brings `fd`'s datagrams; `ifIndex` is its interface.
// IP_PKTINFO is then on for `fd`. Reads the relay's channel first, so that a
// closed channel (the helper ended) is noticed before the answer.
bool Relayed(int fd, unsigned& ifIndex);

// Takes the next datagram delivered to `fd` into `buffer` (at most `size`
// bytes), after reading what the catcher and the relay hold. False when none
// is waiting.
bool TakeDelivered(int fd, unsigned char* buffer, std::size_t size, CaughtDatagram& out);

// True when a datagram for `fd` is already held (read from the catcher or the
// relay while another socket was being read).
bool HasDelivered(int fd);

// Descriptors a blocking receive on `fd` also waits on (catcher, relay).
std::vector<int> DeliveryDescriptors(int fd);

struct EndpointView {
  unsigned ifIndex;
  bool relayed;
};
std::vector<EndpointView> Endpoints();

}  // namespace os::net_detail
