#include "session/port_follower.h"

#include <algorithm>

#include "core/adapter_table.h"
#include "platform/iphlp/iphlpapi.h"
#include "platform/kernel/clock.h"
#include "platform/net/inet.h"
#include "session/port_texts.h"

using os::PortEvent;

namespace {

// How often a waiting offer looks whether its port has waited long enough.
constexpr os::UINT kOfferTickMs = 500;

std::string DottedText(os::DWORD address) {
  return os::inet_ntoa(address);
}

os::DWORD AddressOf(const AdapterRecord& record) {
  const os::DWORD address = os::inet_addr(record.AdapterIp);
  return address == os::INADDR_NONE ? 0 : address;
}

// The port is gone from the host, not just from what the watch has said so
// far: the kernel tells a port's addresses away before the port itself.
bool PortExists(os::DWORD ifIndex) {
  os::MIB_IFROW row{};
  row.dwIndex = ifIndex;
  return os::GetIfEntry(&row) == os::NO_ERROR;
}

}  // namespace

bool PortFollower::Start(std::function<void()> wake) {
  Stop();
  running_ = services_.StartPortWatch(std::move(wake));
  return running_;
}

void PortFollower::Stop() {
  if (!running_) return;
  running_ = false;
  services_.StopPortWatch();
  if (offerTimer_) face_.KillTimer(kOfferTimerId);
  offerTimer_ = false;
}

void PortFollower::Follow() {
  if (!running_) return;
  // A face's box, opened below, lets the face's messages in: the batch that
  // arrives meanwhile is taken when this one is done.
  if (following_) {
    again_ = true;
    return;
  }
  following_ = true;
  do {
    again_ = false;
    for (const PortEvent& event : services_.TakePortEvents()) Apply(event);
    if (seenEverything_) Reconcile();
  } while (again_ && running_);
  following_ = false;
}

bool PortFollower::FollowAddress(os::DWORD ifIndex, const std::string& address) {
  if (!running_ || !seenEverything_) return false;
  addresses_.insert({ifIndex, os::inet_addr(address.c_str())});
  Follow();
  return true;
}

std::string PortFollower::PortOf(int index) const {
  const auto it = recordPorts_.find(index);
  return it != recordPorts_.end() ? it->second : std::string();
}

void PortFollower::Apply(const PortEvent& event) {
  const auto gotCarrier = [&](const os::PortLink& link) {
    const auto known = links_.find(link.ifIndex);
    if (seenEverything_ && link.carrier && (known == links_.end() || !known->second.carrier)) {
      connected_.insert(link.ifIndex);
    }
  };
  switch (event.kind) {
    case PortEvent::Kind::Snapshot: {
      for (const os::PortLink& link : event.links) gotCarrier(link);
      links_.clear();
      for (const os::PortLink& link : event.links) links_[link.ifIndex] = link;
      addresses_.clear();
      for (const os::PortAddress& a : event.addresses) addresses_.insert({a.ifIndex, a.address});
      seenEverything_ = true;
      break;
    }
    case PortEvent::Kind::Link:
      gotCarrier(event.link);
      links_[event.link.ifIndex] = event.link;
      break;
    case PortEvent::Kind::LinkGone:
      links_.erase(event.link.ifIndex);
      std::erase_if(addresses_, [&](const auto& a) { return a.first == event.link.ifIndex; });
      connected_.erase(event.link.ifIndex);
      break;
    case PortEvent::Kind::Address:
      addresses_.insert({event.address.ifIndex, event.address.address});
      break;
    case PortEvent::Kind::AddressGone:
      addresses_.erase({event.address.ifIndex, event.address.address});
      break;
  }
}

void PortFollower::Reconcile() {
  os::ListView* list = face_.AdapterList();
  if (list == nullptr) return;
  const int rows = std::min(list->GetItemCount(), MaxAdapters);
  ListLosses(rows);
  std::set<int> searched;
  ListAdditions(rows, searched);
  SearchConnected(searched);
  connected_.clear();
  ScheduleOffers();
  if (searchEverything_) {
    searchEverything_ = false;
    face_.SearchEveryAdapter();
  }
}

void PortFollower::ListLosses(int rows) {
  os::ListView* list = face_.AdapterList();
  for (int i = 0; i < rows; ++i) {
    const AdapterRecord& record = AdapterTable[i];
    const os::DWORD address = AddressOf(record);
    if (address == 0) {
      // Its address went before its port: the row says so now.
      const auto lost = lost_.find(i);
      if (lost != lost_.end() && !lost->second.removed && links_.count(record.IfIndex) == 0) {
        services_.ShowLostIpAddr(list, i, kPortRemovedMark, lost->second.mark);
        lost->second.removed = true;
        lost->second.mark = kPortRemovedMark;
      }
      continue;
    }
    if (addresses_.count({record.IfIndex, address}) != 0) {
      if (const std::string name = NameOf(record.IfIndex); !name.empty()) recordPorts_[i] = name;
      continue;
    }
    const bool removed = links_.count(record.IfIndex) == 0 || !PortExists(record.IfIndex);
    PortChange change;
    change.kind = removed ? PortChange::Kind::Removed : PortChange::Kind::AddressLost;
    change.index = i;
    change.port = PortOf(i).empty() ? NameOf(record.IfIndex) : PortOf(i);
    if (change.port.empty()) {
      // Gone before the watch told its name: the row's, without an alias.
      change.port = list->GetItemText(i, 0);
      change.port = change.port.substr(0, change.port.find(" ("));
    }
    change.address = DottedText(address);
    // A session with a device on it ends before anything of the record goes.
    face_.PortChanged(change);
    services_.DropKXFindAdapter(i);
    const std::string mark = removed ? kPortRemovedMark : kPortUnaddressedMark;
    const auto earlier = lost_.find(i);
    services_.ShowLostIpAddr(list, i, mark, earlier != lost_.end() ? earlier->second.mark : "");
    lost_[i] = Lost{change.port, removed, mark};
  }
}

void PortFollower::ListAdditions(int rows, std::set<int>& searched) {
  os::ListView* list = face_.AdapterList();
  const os::DWORD loopback = os::inet_addr("127.0.0.1");
  int count = rows;
  for (const auto& [ifIndex, address] : addresses_) {
    // Left out as the enumeration leaves it out.
    if (address == loopback) continue;
    const std::string port = NameOf(ifIndex);
    if (!face_.Follows(port)) continue;
    bool listed = false;
    for (int i = 0; i < count && !listed; ++i) {
      listed = AdapterTable[i].IfIndex == ifIndex && AddressOf(AdapterTable[i]) == address;
    }
    if (listed) continue;
    const std::string text = DottedText(address);
    PortChange change;
    change.port = port;
    change.address = text;
    int index = ReusableRecord(count, ifIndex, port);
    if (index >= 0) {
      if (services_.ShowChangedIpAddr(list, index, ifIndex, text) == 0) continue;
      lost_.erase(index);
      services_.ReopenKXFindAdapter(index);
      change.kind = PortChange::Kind::Readdressed;
    } else {
      // Ten records at most, as at start-up: further addresses are left out.
      if (count >= MaxAdapters) continue;
      index = services_.ShowNewIpAddr(list, ifIndex, text);
      if (index < 0) continue;
      count = std::max(count, index + 1);
      services_.AddKXFindAdapter(index);
      change.kind = PortChange::Kind::Listed;
    }
    recordPorts_[index] = port;
    change.index = index;
    change.mask = AdapterTable[index].AdapterMask;
    Search(index);
    searched.insert(index);
    face_.PortChanged(change);
  }
}

int PortFollower::ReusableRecord(int rows, os::DWORD ifIndex, const std::string& port) const {
  // The port's own record, whose address went: "its address changed".
  for (const auto& [index, lost] : lost_) {
    if (index < rows && !lost.removed && AdapterTable[index].IfIndex == ifIndex) return index;
  }
  // A port plugged in again under the name it had (a USB adapter is named
  // after its MAC) comes back on its row, under a new index.
  for (const auto& [index, lost] : lost_) {
    if (index < rows && lost.removed && !port.empty() && lost.port == port) return index;
  }
  return -1;
}

void PortFollower::SearchConnected(std::set<int>& searched) {
  os::ListView* list = face_.AdapterList();
  const int rows = std::min(list->GetItemCount(), MaxAdapters);
  for (const os::DWORD ifIndex : connected_) {
    const std::string port = NameOf(ifIndex);
    if (!face_.Follows(port)) continue;
    PortChange change;
    change.kind = PortChange::Kind::Connected;
    change.port = port;
    // A cable plugged in: perhaps another device at its end.
    bool records = false;
    for (int i = 0; i < rows; ++i) {
      if (AdapterTable[i].IfIndex != ifIndex || AddressOf(AdapterTable[i]) == 0) continue;
      records = true;
      if (!searched.insert(i).second) continue;  // listed just now, and searched
      if (change.index < 0) change.index = i;
      Search(i);
    }
    if (!records || change.index >= 0) face_.PortChanged(change);
  }
}

void PortFollower::ScheduleOffers() {
  const std::int64_t now = os::GetTickCount64();
  for (const auto& [ifIndex, link] : links_) {
    if (!Unaddressed(link) || offered_.count(link.name) != 0 || !face_.Follows(link.name)) {
      waitingOffers_.erase(ifIndex);
      continue;
    }
    waitingOffers_.emplace(ifIndex, now);  // keeps the time it first came up so
  }
  std::erase_if(waitingOffers_, [&](const auto& w) { return links_.count(w.first) == 0; });
  if (!waitingOffers_.empty() && !offerTimer_) {
    face_.SetTimer(kOfferTimerId, kOfferTickMs);
    offerTimer_ = true;
  }
}

bool PortFollower::OnTimer(os::UINT id) {
  if (id != kOfferTimerId) return false;
  const std::int64_t now = os::GetTickCount64();
  std::vector<os::UnaddressedPort> ports;
  for (auto it = waitingOffers_.begin(); it != waitingOffers_.end();) {
    const auto link = links_.find(it->first);
    if (link == links_.end() || !Unaddressed(link->second) ||
        offered_.count(link->second.name) != 0) {
      it = waitingOffers_.erase(it);
      continue;
    }
    if (now - it->second < kOfferSettleMs) {
      ++it;
      continue;
    }
    ports.push_back(os::UnaddressedPort{it->first, link->second.name});
    offered_.insert(link->second.name);
    it = waitingOffers_.erase(it);
  }
  if (waitingOffers_.empty() && offerTimer_) {
    face_.KillTimer(kOfferTimerId);
    offerTimer_ = false;
  }
  // Last: the face asks, and its box lets other messages in.
  if (!ports.empty()) face_.OfferLinkLocal(ports);
  return true;
}

void PortFollower::Search(int index) {
  if (services_.SearchKXFindAdapter(index) == 0) searchEverything_ = true;
}

bool PortFollower::StillUnaddressed(os::DWORD ifIndex) const {
  const auto link = links_.find(ifIndex);
  return link != links_.end() && Unaddressed(link->second);
}

std::string PortFollower::NameOf(os::DWORD ifIndex) const {
  const auto it = links_.find(ifIndex);
  return it != links_.end() ? it->second.name : std::string();
}

bool PortFollower::Unaddressed(const os::PortLink& link) const {
  if (!link.wired || !link.carrier || link.name.empty()) return false;
  const auto first = addresses_.lower_bound({link.ifIndex, 0});
  return first == addresses_.end() || first->first != link.ifIndex;
}
