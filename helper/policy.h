// What the helper agrees to do: exactly what one session with a device it
// heard needs, nothing that could steer other traffic. A session is asked
// for by the id of a device's answer the helper relayed (heard_answers.h);
// the helper alone derives its one change, an on-link host route to that
// device on that port, and follows only that device's own address changes.
// The same judgement holds for the window, for anything else that reaches the
// socket, and for whatever a journal says.
#pragma once

#include <string>

#include "helper/heard_answers.h"
#include "helper/kernel_tables.h"
#include "platform/iphlp/helper_protocol.h"
#include "platform/iphlp/iphlpapi.h"

namespace helper {

struct Verdict {
  bool allowed = false;
  std::string why;  // for a refusal: the sentence the window shows

  static Verdict Allow() { return {true, {}}; }
  static Verdict Refuse(std::string why) { return {false, std::move(why)}; }
};

// The device of a session, as the helper heard it.
struct SessionDevice {
  std::uint32_t ifIndex = 0;
  std::string port;  // the port's name when the session opened
  Mac mac{};
  std::uint32_t address = 0;  // network order: where the route leads now
};

// A find reply may open a session when its frame speaks for the device it
// names: the frame's Ethernet source is the (unicast) MAC the reply names and
// its IP source is the address the reply names. Anything else may be listed,
// never opened: someone else could have sent it in the device's name.
Verdict JudgeSessionAnswer(const HeardAnswer& answer);

// The session's route on the port as it stands now: the port still bears the
// name it had when the session opened, is up and holds an IPv4 address; the
// device's address is one a session may route to (not the PC's own, a
// subnet's network or broadcast address, a gateway, a point-to-point peer,
// loopback...) and lies off every subnet of the port (there the PC reaches
// it as it stands); and no route that we did not make holds the route's very
// key (main table, /32, `metric`): it is never removed, so the session is
// refused with a sentence that names it.
Verdict JudgeSessionRoute(const SessionDevice& device, const LinkRecord& link, const Tables& tables,
                          std::uint32_t metric);

// An address change the session follows: a device's address change heard on
// the session's port, from the session device's own Ethernet source, naming
// its MAC, sent from its current address or from the one it announces.
Verdict JudgeFollow(const SessionDevice& device, const HeardAnswer& answer);

// Receiving device datagrams for one adapter: only the devices' port, only an
// Ethernet port (never loopback) and an address it really has, with that
// address's own subnet broadcast.
Verdict JudgeListen(const os::helper_protocol::ListenRow& row,
                    const std::vector<os::MIB_IPADDRROW>& addresses, const LinkRecord& link);

// A port that may get a link-local address for the run: a wired Ethernet port
// of its own (hardware, or one end of a veth pair; not a bridge's or bond's
// member, a bridge, a VLAN or another virtual kind), up, with carrier, and no
// IPv4 address of its own yet.
Verdict JudgeLinkLocalPort(const LinkRecord& link, const Tables& tables);

// An address of Tivesta's kind (a journal's word is checked before one is
// taken away): 169.254.1.0 to 169.254.254.255, /16.
Verdict JudgeLinkLocalAddress(const AddressRecord& address);

}  // namespace helper
