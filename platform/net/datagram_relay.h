// Datagrams received below the IP stack, for the adapters' endpoints.
//
// A reverse-path filter or an input firewall drops a device's reply before
// any socket sees it. The privileged helper (platform/iphlp/helper_client.h)
// can receive those with a packet socket per adapter. This layer does not know
// the helper: the helper client installs a relay here, made of the window's
// end of the datagram channel and two requests, and from then on:
//   - bind() of a socket to an adapter's address asks the relay to listen for
//     that address (its interface, its subnet broadcast, 255.255.255.255);
//     closesocket() of the last socket on that address and port stops it;
//   - recvfrom() on a socket whose address the relay listens for returns the
//     helper's datagrams. What the socket itself (or the broadcast catcher)
//     also receives from that interface is the same datagram by another path,
//     and is read and dropped, so each datagram is delivered once;
//   - sending stays on the socket.
// Without a relay (no helper, or one without CAP_NET_RAW), or once its channel
// closes, the sockets receive as they always did.
#pragma once

#include <cstdint>
#include <functional>

namespace os {

// What the relay is asked to receive for one adapter's endpoint.
struct RelayedListen {
  unsigned ifIndex = 0;
  std::uint32_t address = 0;    // network order
  std::uint32_t broadcast = 0;  // network order: the address's subnet broadcast
  std::uint16_t port = 0;       // host order
};

struct DatagramRelay {
  // The window's end of the channel (relay_message.h), owned by this layer
  // from now on and closed when the relay goes.
  int channel = -1;
  // True when datagrams for it will come over the channel. Called without any
  // lock of this layer held, so it may block on the helper.
  std::function<bool(const RelayedListen&)> listen;
  std::function<void(const RelayedListen&)> stop;
};

// Sockets bound from now on use it. Replaces an earlier relay.
void InstallDatagramRelay(DatagramRelay relay);
// Back to the sockets alone; closes the channel. Asks nothing of the helper.
void RemoveDatagramRelay();
// Asks the installed relay to listen for the sockets bound before it came (a
// helper started again after the first one ended). Call it without holding
// anything the relay's requests need.
void RelayBoundEndpoints();

}  // namespace os
