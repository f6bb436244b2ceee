// Delivery of broadcast datagrams to the sockets bound to adapter addresses.
//
// Linux hands a UDP socket bound to 192.168.1.20:7778 only datagrams addressed
// to 192.168.1.20; one sent to 192.168.1.255 or 255.255.255.255 goes to sockets
// bound to the wildcard address. So, for every port that has sockets bound to
// unicast addresses, we keep one extra socket bound to INADDR_ANY on that port
// (the "catcher"), with IP_PKTINFO to learn each datagram's arrival interface
// and destination address, and hand each broadcast it receives to exactly one
// endpoint:
//   - to 255.255.255.255: the first endpoint (in bind order, which is adapter
//     order) whose address lives on the arrival interface;
//   - to a subnet broadcast: the first endpoint on the arrival interface whose
//     own subnet broadcast it is;
//   - anything else is dropped.
// Unicast datagrams never come through here twice: the kernel gives a unicast
// datagram to one socket only, and a socket bound to the exact address always
// outranks a wildcard one, so the adapter's own socket gets it. The catcher is
// not bound to a device, which would need a privilege and would tie it with
// the adapter's socket in the kernel's ranking. Datagrams a catcher hands out
// wait in a small per-endpoint queue until that endpoint's next recvfrom.
#pragma once

#include <cstddef>
#include <cstdint>

namespace os::net_detail {

// One broadcast handed to an endpoint.
struct CaughtDatagram {
  std::size_t length;         // the datagram's real length
  std::size_t stored;         // bytes copied into the caller's buffer
  std::uint32_t fromAddress;  // network order
  std::uint16_t fromPort;     // network order
};

// Starts delivering broadcasts for `fd`, just bound to `address` (network
// order, not the wildcard) and `port` (host order). Returns false when the
// catcher for the port cannot be opened; unicast still works then.
bool RegisterEndpoint(int fd, std::uint32_t address, std::uint16_t port);
void UnregisterEndpoint(int fd);

// Takes the next broadcast for `fd` into `buffer` (at most `size` bytes).
// Reads whatever the catcher has queued first. False when none is waiting.
bool TakeBroadcast(int fd, unsigned char* buffer, std::size_t size, CaughtDatagram& out);

// The catcher's descriptor for `fd`'s port, or -1; for a blocking wait.
int CatcherFor(int fd);

}  // namespace os::net_detail
