/*
 * Carries out the helper's requests. Listening requests go to the listeners, and the other
 * requests go to the privileged session, neighbour and link-local operations. Every kernel change
 * is first appended to the `changes_` ledger and written to the journal, and only then made. A
 * failed journal write drops the entry before the kernel is touched. A kernel refusal removes the
 * entry and rewrites the journal without it. A session is one host route to a heard device,
 * described by `session_`, and following the device makes the new route before the old one goes.
 * `RestoreAll` walks the ledger newest first to undo routes, and addresses too when the whole run
 * ends.
 */
#include "helper/service.h"

#include <linux/neighbour.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "helper/arp_link.h"
#include "helper/link_local_claim.h"
#include "helper/run_name.h"
#include "helper/undo.h"
#include "platform/iphlp/linux/linux_backend.h"
#include "platform/net/inet.h"

namespace helper {

namespace {

using os::helper_protocol::Reply;
using os::helper_protocol::Request;
using os::helper_protocol::RequestKind;

// A success reply; the detail is usually the dotted address the request concerned.
Reply Ok(std::string detail = {}) {
  return Reply{os::NO_ERROR, std::move(detail)};
}

Reply Refused(const Verdict& verdict) {
  return Reply{os::ERROR_ACCESS_DENIED, verdict.why};
}

Reply Refused(std::string why) {
  return Reply{os::ERROR_ACCESS_DENIED, std::move(why)};
}

// The kernel's errno becomes a protocol code through `CodeForErrno`, and the kernel's text goes
// with it.
Reply KernelFailure(const Outcome& outcome) {
  return Reply{os::CodeForErrno(outcome.error), outcome.text};
}

Reply JournalFailure() {
  return Refused(
      "The helper cannot write its journal, so it changes nothing: what it changed could not be "
      "put back after a crash.");
}

Reply UnknownAnswer() {
  return Refused(
      "Tivesta's helper heard no such answer from a device (it keeps the latest ones only); "
      "search again, then open the product.");
}

std::string Dotted(std::uint32_t address) {
  return os::inet_ntoa(address);
}

}  // namespace

Service::Service(Journal& journal, bool privileged, std::string problem, Listeners* listeners,
                 const HeardAnswers& answers, std::uint16_t mark)
    : journal_(journal),
      privileged_(privileged),
      problem_(std::move(problem)),
      listeners_(listeners),
      answers_(answers),
      mark_(mark) {}

// The journal is always rewritten from the whole ledger, so after a `pop_back` the next write also
// removes that entry from disk.
bool Service::SaveJournal() {
  return journal_.Write(JournalText(changes_));
}

// Changes are appended, so this is the oldest route entry still in the ledger; nullptr when there
// is none.
const Change* Service::SessionRoute() const {
  const auto it = std::find_if(changes_.begin(), changes_.end(),
                               [](const Change& c) { return c.kind == Change::Kind::RouteAdded; });
  return it == changes_.end() ? nullptr : &*it;
}

// Listening and `EndSession` come before the privilege check, so an unprivileged helper can still
// listen and clear its session; `RestoreAll(false)` keeps the link-local addresses.
Reply Service::Handle(const Request& request) {
  // Receiving needs CAP_NET_RAW, not the privilege that changes tables.
  if (request.kind == RequestKind::Listen || request.kind == RequestKind::StopListening) {
    if (listeners_ == nullptr) return Reply{os::ERROR_NOT_SUPPORTED, {}};
    return request.kind == RequestKind::Listen ? listeners_->Listen(request.listen)
                                               : listeners_->Stop(request.listen);
  }
  if (request.kind == RequestKind::EndSession) return RestoreAll(false);
  // Every remaining request changes tables; `problem_` carries the reason privilege is missing.
  if (!privileged_) return Refused(problem_);
  switch (request.kind) {
    case RequestKind::OpenSession:
      return OpenSession(request.answer);
    case RequestKind::FollowDevice:
      return FollowDevice(request.answer);
    case RequestKind::RenewDeviceNeighbour:
      return RenewDeviceNeighbour();
    case RequestKind::AddLinkLocal:
      return AddLinkLocal(request.ifIndex);
    // These were answered above; they are listed so that the switch names every kind, and they
    // fall to `INVALID_PARAMETER`.
    case RequestKind::EndSession:
    case RequestKind::Listen:
    case RequestKind::StopListening:
      break;
  }
  return Reply{os::ERROR_INVALID_PARAMETER, {}};
}

// The order is ledger and journal first, kernel second, so a crash after `AddRoute` still leaves a
// record to undo at the next start. When the kernel refuses, the entry is popped and the journal
// rewritten; that second write's result is not checked. `EEXIST` means a route with the same key
// appeared after the checks, and it is left in place.
Reply Service::MakeRoute(const RouteRecord& route) {
  changes_.push_back(Change{Change::Kind::RouteAdded, route, {}});
  if (!SaveJournal()) {
    changes_.pop_back();
    return JournalFailure();
  }
  if (Outcome o = AddRoute(route); o.error != 0) {
    changes_.pop_back();
    SaveJournal();
    if (o.error == EEXIST) {
      return Refused("A route to " + Dotted(route.destination) +
                     " with the session's key appeared meanwhile; Tivesta leaves it as it is.");
    }
    return KernelFailure(o);
  }
  return Ok(Dotted(route.destination));
}

// The answer must still be held and pass `JudgeSessionAnswer`. Then the port is read again and the
// route is judged against the current tables before it is made.
Reply Service::OpenSession(std::uint32_t answerId) {
  const std::optional<HeardAnswer> answer = answers_.Find(answerId);
  if (!answer) return UnknownAnswer();
  if (Verdict v = JudgeSessionAnswer(*answer); !v.allowed) return Refused(v);
  // Asking again for the device whose route is held is answered Ok without change. Any other
  // request while a session is open is refused.
  if (session_) {
    const bool same = session_->ifIndex == answer->frame.ifIndex &&
                      session_->mac == answer->namedMac &&
                      session_->address == answer->namedAddress;
    if (same && SessionRoute() != nullptr) return Ok(Dotted(session_->address));
    return Refused("A session with " + Dotted(session_->address) +
                   " is open; it ends before another one starts.");
  }
  LinkRecord link;
  if (Outcome o = ReadLink(answer->frame.ifIndex, link); o.error != 0) {
    return Refused("The port that " + Dotted(answer->namedAddress) + " answered on is gone.");
  }
  Tables tables;
  if (Outcome o = ReadTables(tables); o.error != 0) return KernelFailure(o);
  SessionDevice device{answer->frame.ifIndex, link.name, answer->namedMac, answer->namedAddress};
  // The route is judged against tables read just now, with the session metric, before anything is
  // entered in the ledger.
  if (Verdict v = JudgeSessionRoute(device, link, tables, kSessionMetric); !v.allowed) {
    return Refused(v);
  }
  const Reply made =
      MakeRoute(NewHostRoute(device.address, device.ifIndex, kSessionMetric, RouteRealmOf(mark_)));
  // `session_` is set only after the route exists. Clearing `toldLost_` lets `PutBackLost` report
  // a later loss of this route afresh.
  if (made.code == os::NO_ERROR) {
    session_ = device;
    toldLost_ = false;
  }
  return made;
}

// Moves the open session to the address that the same device now names, keeping its port and MAC.
// The new route is judged like a session's first one.
Reply Service::FollowDevice(std::uint32_t answerId) {
  if (!session_) return Refused("No session is open.");
  const std::optional<HeardAnswer> answer = answers_.Find(answerId);
  if (!answer) return UnknownAnswer();
  // Another device's answer, or this one's again: no move, and no second session.
  if (answer->kind == HeardAnswer::Kind::FindReply) return OpenSession(answerId);
  if (Verdict v = JudgeFollow(*session_, *answer); !v.allowed) return Refused(v);
  // The device still names the session's address: there is nothing to move.
  if (answer->namedAddress == session_->address) return Ok(Dotted(session_->address));
  LinkRecord link;
  if (Outcome o = ReadLink(session_->ifIndex, link); o.error != 0) {
    return Refused("The port " + session_->port + " is gone.");
  }
  Tables tables;
  if (Outcome o = ReadTables(tables); o.error != 0) return KernelFailure(o);
  SessionDevice moved = *session_;
  moved.address = answer->namedAddress;
  if (Verdict v = JudgeSessionRoute(moved, link, tables, kSessionMetric); !v.allowed) {
    return Refused(v);
  }
  // The new route first: a session is never left without one.
  const std::optional<Change> old =
      SessionRoute() ? std::optional<Change>(*SessionRoute()) : std::nullopt;
  // `old` holds a copy rather than the pointer `SessionRoute` returned, because `MakeRoute`'s
  // `push_back` may move the ledger's storage.
  const Reply made =
      MakeRoute(NewHostRoute(moved.address, moved.ifIndex, kSessionMetric, RouteRealmOf(mark_)));
  // On failure the old route and the session stay as they were.
  if (made.code != os::NO_ERROR) return made;
  session_ = moved;
  toldLost_ = false;
  if (old) {
    // Undo's result is not checked: the old entry leaves the ledger either way, matched by its
    // route message, and the journal is saved without it.
    Undo(*old);
    std::erase_if(changes_, [&](const Change& c) {
      return c.kind == Change::Kind::RouteAdded && c.route.message == old->route.message;
    });
    SaveJournal();
  }
  return made;
}

// Deletes the session device's learnt neighbour entry for its current port and address. No
// matching entry gives `ERROR_NOT_FOUND`, and an entry that vanished during the delete counts as
// done.
Reply Service::RenewDeviceNeighbour() {
  if (!session_) return Refused("No session is open.");
  std::vector<NeighbourRecord> neighbours;
  if (Outcome o = ReadNeighbours(neighbours); o.error != 0) return KernelFailure(o);
  const auto entry = std::find_if(neighbours.begin(), neighbours.end(), [&](const auto& n) {
    return n.ifIndex == session_->ifIndex && n.address == session_->address;
  });
  if (entry == neighbours.end()) return Reply{os::ERROR_NOT_FOUND, {}};
  // One someone made on purpose stays; only what the kernel learnt goes.
  if (entry->Static()) {
    return Refused("The neighbour entry " + Dotted(entry->address) +
                   " was not learnt but made by someone; it stays as it is.");
  }
  if (Outcome o = DeleteNeighbour(entry->ifIndex, entry->address); o.error != 0 && !Gone(o.error)) {
    return KernelFailure(o);
  }
  return Ok();
}

// An existing claim on the same port is answered with its address, so repeating the request claims
// nothing new. `claimedPorts` counts claims on other ports: with ten of those, an eleventh port is
// refused, while a request for one of the ten still returns its address.
Reply Service::AddLinkLocal(os::DWORD ifIndex) {
  std::size_t claimedPorts = 0;
  for (const Change& c : changes_) {
    if (c.kind != Change::Kind::AddressAdded) continue;
    if (c.address.ifIndex == ifIndex) return Ok(Dotted(c.address.address));
    ++claimedPorts;
  }
  if (claimedPorts >= kMaxClaimedPorts) {
    return Refused("Tivesta holds link-local addresses on " + std::to_string(kMaxClaimedPorts) +
                   " ports already.");
  }
  Tables tables;
  if (Outcome o = ReadTables(tables); o.error != 0) return KernelFailure(o);
  LinkRecord link;
  if (Outcome o = ReadLink(ifIndex, link); o.error != 0) return KernelFailure(o);
  if (Verdict v = JudgeLinkLocalPort(link, tables); !v.allowed) return Refused(v);
  std::array<std::uint8_t, 6> mac{};
  std::copy_n(link.address.begin(), 6, mac.begin());
  PacketArpLink arp(ifIndex, mac, listeners_, requester_);
  if (!arp.ok()) return KernelFailure(Outcome{arp.error(), "ARP probing needs CAP_NET_RAW"});
  // The random sequence for the claim is seeded from the port's hardware address.
  SeededRandom random(link.address);
  const std::optional<std::uint32_t> claimed = ClaimLinkLocalAddress(arp, random);
  if (!claimed) {
    return Reply{os::ERROR_CAN_NOT_COMPLETE,
                 "No free link-local address was found on that link in time: another host "
                 "answered for each address tried."};
  }
  AddressRecord address;
  address.ifIndex = ifIndex;
  address.address = *claimed;
  // 16 is the prefix length of the IPv4 link-local block.
  address.prefixLength = 16;
  address.metric = AddressMetricOf(mark_);
  Change change;
  change.kind = Change::Kind::AddressAdded;
  change.address = address;
  changes_.push_back(change);
  // The address is journalled before `AddAddress`, with the same rollback as `MakeRoute`.
  if (!SaveJournal()) {
    changes_.pop_back();
    return JournalFailure();
  }
  if (Outcome o = AddAddress(address); o.error != 0) {
    changes_.pop_back();
    SaveJournal();
    return KernelFailure(o);
  }
  return Ok(Dotted(*claimed));
}

// The ledger is walked newest first, so later changes are taken back before earlier ones. Only the
// first kernel failure is reported, and undoing goes on after it.
Reply Service::RestoreAll(bool wholeRun) {
  Reply first = Ok();
  std::vector<Change> kept;
  for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
    if (it->kind == Change::Kind::AddressAdded && !wholeRun) {
      // Inserting at the front while walking backwards keeps the kept entries in their ledger
      // order.
      kept.insert(kept.begin(), *it);
      continue;
    }
    const Outcome o = Undo(*it);
    if (o.error != 0 && first.code == os::NO_ERROR) first = KernelFailure(o);
  }
  // A change that cannot be undone now (its interface went away) is not
  // retried for ever; the tables it concerned are gone with it.
  changes_ = std::move(kept);
  session_.reset();
  toldLost_ = false;
  SaveJournal();
  return first;
}

}  // namespace helper
