// The messages between the window and the privileged helper, apart from the
// socket that carries them, so that both sides and the tests share one
// encoding. Each message is one datagram of a SOCK_SEQPACKET socketpair.
//
// Requests name sessions, never table entries. A face asks for a session
// with a device by the id the helper gave that device's answer when it
// relayed it, to follow that device when it announces a new address (again
// by the id of the announcement the helper relayed), to renew that device's
// neighbour entry, and to end the session. The helper alone derives the one
// change a session needs (an on-link /32 to the address of a device it heard
// on a real Ethernet port, at its own metric and protocol); there is no
// request for a route, a gateway, a metric, a deletion or a neighbour entry.
//
//   request  = magic "TVH2" | kind u32 | payload
//     end session, renew device neighbour:   (nothing)
//     listen, stop listening:
//                 interface index u32 | address | subnet broadcast | port u16
//     link-local: interface index u32
//     open session, follow device:           answer id u32
//   reply    = magic | code u32 | detail length u16 | detail text
//              (open session and follow device: the device's address, dotted)
//   greeting = magic | flags u32 (bit 0: privileged, bit 1: receives datagrams,
//                                 bit 2: no journal)
//              | restored length u16 | text | problem length u16 | text
//   notice   = magic | kind u32 | address | detail length u16 | detail text
//
// Notices are what the helper says on its own, unasked (the session's route
// that something removed, put back or not); they travel on a third
// socketpair (fd 5 in the helper), helper to window only, so a reply never
// waits behind one and a request never reads one as its reply.
//
// The datagrams the helper receives for a listen request do not travel here:
// they have a channel of their own (platform/net/relay_message.h), so a reply
// is never mistaken for one.
//
// Numbers are big-endian and read byte by byte; addresses are carried in the
// network order the IP Helper rows hold them, as four bytes on the wire. A
// datagram that is short, long or of an unknown kind does not decode.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/iphlp/iphlpapi.h"

namespace os::helper_protocol {

constexpr std::uint32_t kMagic = 0x54564832;  // "TVH2"
// The largest datagram either side sends; a longer one is refused unread.
constexpr std::size_t kMaxMessageSize = 4096;
// The route protocol number the helper's own routes carry, so that a sweep
// recognises them (`ip route show proto 78`).
constexpr std::uint8_t kRouteProtocol = 78;
// The one port the helper receives datagrams for: the devices' protocol.
constexpr std::uint16_t kDevicePort = 7778;

enum class RequestKind : std::uint32_t {
  // The session's route goes; the run's link-local addresses stay.
  EndSession = 5,
  // Receive the device datagrams for one adapter below the IP stack, or stop.
  Listen = 6,
  StopListening = 7,
  // A link-local address for the run on a port without IPv4; the reply's
  // detail is the address. Takes the few seconds RFC 3927's probing needs.
  AddLinkLocal = 8,
  // A session with the device whose find reply the helper relayed as
  // `answer`: its on-link host route.
  OpenSession = 9,
  // The session's device announced a new address in the datagram relayed as
  // `answer`: its route moves there.
  FollowDevice = 10,
  // The session's device's learnt neighbour entry goes, so that the kernel
  // resolves it afresh (the device asked for it).
  RenewDeviceNeighbour = 11,
};

struct ListenRow {
  DWORD ifIndex = 0;
  DWORD address = 0;    // network order
  DWORD broadcast = 0;  // network order
  WORD port = 0;        // host order
};

struct Request {
  RequestKind kind = RequestKind::EndSession;
  ListenRow listen{};        // Listen, StopListening
  DWORD ifIndex = 0;         // AddLinkLocal
  std::uint32_t answer = 0;  // OpenSession, FollowDevice: the id of a relayed datagram
};

struct Reply {
  DWORD code = NO_ERROR;
  std::string detail;  // the kernel's or the policy's text for a failure
};

struct Greeting {
  bool privileged = false;
  std::string restored;  // what the start put back from a killed helper's journal
  std::string problem;   // why changes will fail, when they will
  // It holds CAP_NET_RAW and has the datagram channel: Listen can work.
  bool receives = false;
  // It holds its privilege but has nowhere to keep its journal: the cure is
  // a runtime directory, not a group or a capability.
  bool noJournal = false;
};

enum class NoticeKind : std::uint32_t {
  // The session's route was removed by someone else (a link going down, a
  // network manager) and has been made again.
  PutBack = 1,
  // It was removed and cannot be made again; the detail says why.
  NotPutBack = 2,
};

struct Notice {
  NoticeKind kind = NoticeKind::PutBack;
  DWORD address = 0;   // network order: the route's destination
  std::string detail;  // for NotPutBack, the kernel's or the helper's reason
};

std::vector<std::uint8_t> EncodeRequest(const Request& request);
std::optional<Request> DecodeRequest(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> EncodeReply(const Reply& reply);
std::optional<Reply> DecodeReply(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> EncodeGreeting(const Greeting& greeting);
std::optional<Greeting> DecodeGreeting(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> EncodeNotice(const Notice& notice);
std::optional<Notice> DecodeNotice(std::span<const std::uint8_t> bytes);

}  // namespace os::helper_protocol
