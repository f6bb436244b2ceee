// The in-memory host's ports coming and going, told to a port watch as the
// kernel tells them: an interface taken away loses its addresses first.
#include <algorithm>
#include <utility>

#include "platform/iphlp/fake/fake_ip_helper.h"
#include "platform/net/inet.h"

namespace os {

// Sends the sink one Snapshot of every link and address at once, under both locks, and always
// reports success; a second Start replaces the sink.
bool FakeIpHelper::Ports::Start(Sink sink) {
  // The host's lock first, as a change holds it while it tells: nothing
  // changes between the snapshot and the changes that follow it.
  std::lock_guard host(host_.mutex_);
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
  sink_(host_.Everything());
  return true;
}

void FakeIpHelper::Ports::Stop() {
  std::lock_guard lock(mutex_);
  // After this, Tell drops events until the next Start.
  sink_ = nullptr;
}

// Sink calls run under the source's mutex, so they never overlap with each other, with Start's
// snapshot or with Stop.
void FakeIpHelper::Ports::Tell(const PortEvent& event) {
  std::lock_guard lock(mutex_);
  if (sink_) sink_(event);
}

// An unknown index yields a link carrying only its index. Carrier is reported only while the link
// is up, so SetLinkState(i, false, true) reads as no carrier.
PortLink FakeIpHelper::LinkOf(DWORD index) const {
  PortLink link;
  link.ifIndex = index;
  const auto it = interfaces_.find(index);
  if (it == interfaces_.end()) return link;
  link.name = it->second.description;
  link.up = it->second.up;
  link.carrier = it->second.up && it->second.carrier;
  link.wired = it->second.wired;
  return link;
}

PortEvent FakeIpHelper::Everything() const {
  PortEvent snapshot;
  snapshot.kind = PortEvent::Kind::Snapshot;
  // Links come in index order, as std::map keeps them, and addresses come in insertion order.
  for (const auto& [index, ignored] : interfaces_) snapshot.links.push_back(LinkOf(index));
  for (const MIB_IPADDRROW& row : addresses_) {
    snapshot.addresses.push_back(PortAddress{row.dwIndex, row.dwAddr, row.dwMask});
  }
  return snapshot;
}

void FakeIpHelper::TellLink(DWORD index, PortEvent::Kind kind) {
  PortEvent event;
  event.kind = kind;
  event.link = LinkOf(index);
  ports_.Tell(event);
}

void FakeIpHelper::TellAddress(const MIB_IPADDRROW& row, PortEvent::Kind kind) {
  PortEvent event;
  event.kind = kind;
  event.address = PortAddress{row.dwIndex, row.dwAddr, row.dwMask};
  ports_.Tell(event);
}

void FakeIpHelper::SetLinkState(DWORD index, bool up, bool carrier, bool wired) {
  std::lock_guard lock(mutex_);
  const auto it = interfaces_.find(index);
  // An unknown index is ignored without an event; a known one always tells a Link event, even when
  // nothing changed.
  if (it == interfaces_.end()) return;
  it->second.up = up;
  it->second.carrier = carrier;
  it->second.wired = wired;
  TellLink(index);
}

void FakeIpHelper::RemoveInterface(DWORD index) {
  std::lock_guard lock(mutex_);
  if (interfaces_.count(index) == 0) return;
  // Each address is told gone before its link.
  for (const MIB_IPADDRROW& row : addresses_) {
    if (row.dwIndex == index) TellAddress(row, PortEvent::Kind::AddressGone);
  }
  std::erase_if(addresses_, [index](const MIB_IPADDRROW& row) { return row.dwIndex == index; });
  std::erase_if(routes_,
                [index](const MIB_IPFORWARDROW& row) { return row.dwForwardIfIndex == index; });
  std::erase_if(neighbours_, [index](const MIB_IPNETROW& row) { return row.dwIndex == index; });
  PortEvent gone;
  gone.kind = PortEvent::Kind::LinkGone;
  // Taken before the erase, so the LinkGone event still carries the interface's name and state.
  gone.link = LinkOf(index);
  interfaces_.erase(index);
  ports_.Tell(gone);
}

void FakeIpHelper::RemoveAddress(DWORD index, const char* address) {
  std::lock_guard lock(mutex_);
  const DWORD wanted = inet_addr(address);
  const auto it = std::find_if(addresses_.begin(), addresses_.end(), [&](const MIB_IPADDRROW& row) {
    return row.dwIndex == index && row.dwAddr == wanted;
  });
  // Only the first matching row is removed; an unknown address or interface does nothing and tells
  // nothing.
  if (it == addresses_.end()) return;
  const MIB_IPADDRROW row = *it;
  addresses_.erase(it);
  TellAddress(row, PortEvent::Kind::AddressGone);
}

}  // namespace os
