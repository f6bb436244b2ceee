/*
 * Keeps an in-memory host behind the IpHelperBackend calls. Builder methods fill the interface,
 * address, route and neighbour tables. Each backend call takes the one mutex, passes through Enter
 * for counting and injected failures, then reads or edits those tables. A change to routes or
 * neighbours first lets RememberTables keep a picture, which RestoreIpTables puts back. Table
 * reads sort a copy and copy it out; on a too-small buffer, Grow adds pending rows so the next
 * read sees a bigger table than the sizing call reported.
 */
#include "platform/iphlp/fake/fake_ip_helper.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "platform/iphlp/table_copy.h"
#include "platform/net/inet.h"

namespace os {

namespace {

bool ContiguousMask(DWORD networkMask) {
  const DWORD host = ntohl(networkMask);
  return (~host & (~host + 1)) == 0;  // ones followed only by zeros
}

// Builds a route row for the builders and for Grow: a zero gateway makes it direct and any other
// gateway makes it indirect, and the four further metrics are set to all ones.
MIB_IPFORWARDROW RouteRow(DWORD dest, DWORD mask, DWORD gateway, DWORD index, DWORD metric,
                          DWORD proto) {
  MIB_IPFORWARDROW row{};
  row.dwForwardDest = dest;
  row.dwForwardMask = mask;
  row.dwForwardNextHop = gateway;
  row.dwForwardIfIndex = index;
  row.dwForwardType = gateway == 0 ? MIB_IPROUTE_TYPE_DIRECT : MIB_IPROUTE_TYPE_INDIRECT;
  row.dwForwardProto = proto;
  row.dwForwardMetric1 = metric;
  row.dwForwardMetric2 = row.dwForwardMetric3 = row.dwForwardMetric4 = row.dwForwardMetric5 =
      0xFFFFFFFFu;
  return row;
}

}  // namespace

// Replaces any interface already at `index`, resetting it to up, with carrier and wired, then
// tells the port watch a Link event while the host lock is held.
void FakeIpHelper::AddInterface(DWORD index, std::string description, std::vector<BYTE> mac) {
  std::lock_guard lock(mutex_);
  interfaces_[index] = Interface{std::move(description), std::move(mac)};
  TellLink(index);
}

void FakeIpHelper::AddAddress(DWORD index, const char* address, const char* mask) {
  std::lock_guard lock(mutex_);
  MIB_IPADDRROW row{};
  row.dwAddr = inet_addr(address);
  row.dwIndex = index;
  // The all-ones text is set directly because inet_addr gives INADDR_NONE, its failure value, for
  // it.
  row.dwMask = std::strcmp(mask, "255.255.255.255") == 0 ? 0xFFFFFFFFu : inet_addr(mask);
  row.dwBCastAddr = 1;
  row.dwReasmSize = 65535;
  row.wType = MIB_IPADDR_PRIMARY;
  addresses_.push_back(row);
  TellAddress(row, PortEvent::Kind::Address);
}

void FakeIpHelper::AddRoute(const char* dest, const char* mask, const char* gateway, DWORD index,
                            DWORD metric, DWORD proto) {
  std::lock_guard lock(mutex_);
  const DWORD m = std::strcmp(mask, "255.255.255.255") == 0 ? 0xFFFFFFFFu : inet_addr(mask);
  // Stored as given, with no check of mask, interface or gateway, so rows that SetIpForwardEntry
  // would refuse can be planted.
  routes_.push_back(RouteRow(inet_addr(dest), m, inet_addr(gateway), index, metric, proto));
}

void FakeIpHelper::AddRouteRow(const MIB_IPFORWARDROW& row) {
  std::lock_guard lock(mutex_);
  routes_.push_back(row);
}

void FakeIpHelper::AddNeighbour(DWORD index, const char* address, std::vector<BYTE> mac,
                                DWORD type) {
  std::lock_guard lock(mutex_);
  MIB_IPNETROW row{};
  row.dwIndex = index;
  row.dwAddr = inet_addr(address);
  // A MAC longer than MAXLEN_PHYSADDR is cut to that length.
  row.dwPhysAddrLen = static_cast<DWORD>(std::min(mac.size(), MAXLEN_PHYSADDR));
  std::copy_n(mac.begin(), row.dwPhysAddrLen, row.bPhysAddr);
  row.dwType = type;
  neighbours_.push_back(row);
}

void FakeIpHelper::SetNetworkParams(NetworkParams params) {
  std::lock_guard lock(mutex_);
  params_ = std::move(params);
}

void FakeIpHelper::FailNext(IpHelperCall call, DWORD code, int times, int after) {
  std::lock_guard lock(mutex_);
  // Replaces any failure already set for this call, so repeated calls do not add up.
  failures_[call] = Failure{code, times, after};
}

void FakeIpHelper::FailAlways(IpHelperCall call, DWORD code) {
  std::lock_guard lock(mutex_);
  failures_[call] = Failure{code, -1, 0};
}

void FakeIpHelper::ClearFailures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

void FakeIpHelper::GrowAfterSizing(IpHelperCall call, int rows) {
  std::lock_guard lock(mutex_);
  // Pending growth is kept once per call; a second request before the sizing read replaces the
  // first.
  growth_[call] = rows;
}

std::vector<MIB_IPADDRROW> FakeIpHelper::Addresses() {
  std::lock_guard lock(mutex_);
  return addresses_;
}

std::vector<MIB_IPFORWARDROW> FakeIpHelper::Routes() {
  std::lock_guard lock(mutex_);
  return routes_;
}

std::vector<MIB_IPNETROW> FakeIpHelper::Neighbours() {
  std::lock_guard lock(mutex_);
  return neighbours_;
}

std::vector<MIB_IPFORWARDROW> FakeIpHelper::SetRouteAttempts() {
  std::lock_guard lock(mutex_);
  return setRouteAttempts_;
}

int FakeIpHelper::CallCount(IpHelperCall call) {
  std::lock_guard lock(mutex_);
  // operator[] inserts a zero count for a call never made, so the answer is 0 rather than an
  // error.
  return calls_[call];
}

// Every call is counted here, failed ones included. Trace FailNext(call, code, 2, 1): the first
// call passes (after drops to 0), the second fails (times drops to 1), the third fails and erases
// the entry, and the fourth passes. FailAlways's times of -1 is never decremented, so its entry
// stays until ClearFailures.
std::optional<DWORD> FakeIpHelper::Enter(IpHelperCall call) {
  ++calls_[call];
  const auto it = failures_.find(call);
  if (it == failures_.end()) return std::nullopt;
  Failure& failure = it->second;
  if (failure.after > 0) {
    --failure.after;
    return std::nullopt;
  }
  const DWORD code = failure.code;
  if (failure.times > 0 && --failure.times == 0) failures_.erase(it);
  return code;
}

bool FakeIpHelper::OwnAddressOn(DWORD index, DWORD address) const {
  return std::any_of(addresses_.begin(), addresses_.end(), [&](const MIB_IPADDRROW& a) {
    return a.dwIndex == index && a.dwAddr == address;
  });
}

bool FakeIpHelper::OnLink(DWORD index, DWORD gateway) const {
  return std::any_of(addresses_.begin(), addresses_.end(), [&](const MIB_IPADDRROW& a) {
    return a.dwIndex == index && (a.dwAddr & a.dwMask) == (gateway & a.dwMask);
  });
}

// Runs only after a read answered ERROR_INSUFFICIENT_BUFFER, so the rows it adds land between the
// sizing call and the read that follows. GetIpAddrTable gains /32 addresses on interface 1; any
// other call gains host routes through interface 1. The entry is then erased, so each
// GrowAfterSizing makes the table grow once.
void FakeIpHelper::Grow(IpHelperCall call) {
  const auto it = growth_.find(call);
  if (it == growth_.end()) return;
  for (int i = 0; i < it->second; ++i) {
    // Each added row gets its own address, counting up from the base by i, in network byte order
    // like the stored rows.
    const DWORD extra = htonl(0x0AFF0000u + static_cast<DWORD>(i));
    if (call == IpHelperCall::GetIpAddrTable) {
      MIB_IPADDRROW row{};
      row.dwAddr = extra;
      row.dwIndex = 1;
      row.dwMask = 0xFFFFFFFFu;
      addresses_.push_back(row);
    } else {
      routes_.push_back(RouteRow(extra, 0xFFFFFFFFu, 0, 1, 0, MIB_IPPROTO_NETMGMT));
    }
  }
  growth_.erase(it);
}

DWORD FakeIpHelper::GetIpAddrTable(MIB_IPADDRTABLE* table, ULONG* size, BOOL order) {
  std::lock_guard lock(mutex_);
  if (auto failure = Enter(IpHelperCall::GetIpAddrTable)) return *failure;
  // Sorting a copy leaves addresses_ in insertion order for Addresses() and for later reads.
  std::vector<MIB_IPADDRROW> rows = addresses_;
  if (order) SortAddressRows(rows);
  const DWORD result = CopyRowsOut(rows, table, size);
  if (result == ERROR_INSUFFICIENT_BUFFER) Grow(IpHelperCall::GetIpAddrTable);
  return result;
}

DWORD FakeIpHelper::GetIfEntry(MIB_IFROW* row) {
  std::lock_guard lock(mutex_);
  if (auto failure = Enter(IpHelperCall::GetIfEntry)) return *failure;
  // dwIndex is the only input field; the row is cleared after it is read and the index is put
  // back.
  const auto it = interfaces_.find(row->dwIndex);
  if (it == interfaces_.end()) return ERROR_DEV_NOT_EXIST;
  const DWORD index = row->dwIndex;
  *row = MIB_IFROW{};
  row->dwIndex = index;
  const std::string& descr = it->second.description;
  // One byte short of the field, so the cleared row keeps a terminating zero.
  const std::size_t n = std::min(descr.size(), MAXLEN_IFDESCR - 1);
  std::memcpy(row->bDescr, descr.data(), n);
  row->dwDescrLen = static_cast<DWORD>(n);
  std::memcpy(row->wszName, descr.data(), std::min(descr.size(), MAX_INTERFACE_NAME_LEN - 1));
  const std::size_t macLength = std::min(it->second.mac.size(), MAXLEN_PHYSADDR);
  std::copy_n(it->second.mac.begin(), macLength, row->bPhysAddr);
  row->dwPhysAddrLen = static_cast<DWORD>(macLength);
  // Type, MTU and statuses are fixed: the row reads up and operational whatever SetLinkState
  // recorded.
  row->dwType = IF_TYPE_ETHERNET_CSMACD;
  row->dwMtu = 1500;
  row->dwAdminStatus = MIB_IF_ADMIN_STATUS_UP;
  row->dwOperStatus = MIB_IF_OPER_STATUS_OPERATIONAL;
  return NO_ERROR;
}

DWORD FakeIpHelper::GetIpForwardTable(MIB_IPFORWARDTABLE* table, ULONG* size, BOOL order) {
  std::lock_guard lock(mutex_);
  if (auto failure = Enter(IpHelperCall::GetIpForwardTable)) return *failure;
  // These checks come after Enter, so an injected failure wins over them and the call is still
  // counted. An empty table answers ERROR_NO_DATA before any size is given.
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  if (routes_.empty()) return ERROR_NO_DATA;
  std::vector<MIB_IPFORWARDROW> rows = routes_;
  if (order) SortRouteRows(rows);
  const DWORD result = CopyRowsOut(rows, table, size);
  if (result == ERROR_INSUFFICIENT_BUFFER) Grow(IpHelperCall::GetIpForwardTable);
  return result;
}

// Only the first change since the last restore takes the picture; later changes keep it, so a
// restore goes back past all of them. Callers take the picture before validating, so even a
// refused change sets it.
void FakeIpHelper::RememberTables() {
  if (!before_) before_.emplace(routes_, neighbours_);
}

DWORD FakeIpHelper::RestoreIpTables() {
  std::lock_guard lock(mutex_);
  if (auto failure = Enter(IpHelperCall::RestoreIpTables)) return *failure;
  // With no picture (no change since the last restore), this does nothing and succeeds; resetting
  // before_ lets the next change take a fresh picture.
  if (before_) {
    routes_ = std::move(before_->first);
    neighbours_ = std::move(before_->second);
    before_.reset();
  }
  return NO_ERROR;
}

DWORD FakeIpHelper::SetIpForwardEntry(const MIB_IPFORWARDROW& given) {
  std::lock_guard lock(mutex_);
  // Recorded before Enter, so SetRouteAttempts also lists attempts that an injected failure or a
  // rule refused.
  setRouteAttempts_.push_back(given);
  if (auto failure = Enter(IpHelperCall::SetIpForwardEntry)) return *failure;
  RememberTables();
  if (!ContiguousMask(given.dwForwardMask) ||
      (given.dwForwardDest & given.dwForwardMask) != given.dwForwardDest) {
    return ERROR_INVALID_PARAMETER;
  }
  if (interfaces_.count(given.dwForwardIfIndex) == 0) return ERROR_DEV_NOT_EXIST;
  MIB_IPFORWARDROW row = given;
  // Rewriting the gateway to zero also makes the stored row direct, so a later
  // DeleteIpForwardEntry must name next hop 0 to match it.
  if (row.dwForwardNextHop != 0 && OwnAddressOn(row.dwForwardIfIndex, row.dwForwardNextHop)) {
    row.dwForwardNextHop = 0;  // a gateway that is our own address means "on this link"
  }
  if (row.dwForwardNextHop != 0 && !OnLink(row.dwForwardIfIndex, row.dwForwardNextHop)) {
    SetLastErrorDetail(ERROR_NETWORK_UNREACHABLE, "Nexthop has invalid gateway");
    return ERROR_NETWORK_UNREACHABLE;
  }
  // The type is recomputed from the final next hop; any type the caller gave is dropped.
  row.dwForwardType =
      row.dwForwardNextHop == 0 ? MIB_IPROUTE_TYPE_DIRECT : MIB_IPROUTE_TYPE_INDIRECT;
  row.dwForwardAge = 0;
  // The key is destination, mask and first metric only, so a row with that key on another
  // interface or gateway is overwritten, not added beside it.
  const auto same = std::find_if(routes_.begin(), routes_.end(), [&](const MIB_IPFORWARDROW& r) {
    return r.dwForwardDest == row.dwForwardDest && r.dwForwardMask == row.dwForwardMask &&
           r.dwForwardMetric1 == row.dwForwardMetric1;
  });
  if (same != routes_.end()) {
    *same = row;
  } else {
    routes_.push_back(row);
  }
  return NO_ERROR;
}

DWORD FakeIpHelper::DeleteIpForwardEntry(const MIB_IPFORWARDROW& row) {
  std::lock_guard lock(mutex_);
  if (auto failure = Enter(IpHelperCall::DeleteIpForwardEntry)) return *failure;
  RememberTables();
  // Unlike the set key, this key also needs next hop and interface to match, and only the first
  // match is removed.
  const auto it = std::find_if(routes_.begin(), routes_.end(), [&](const MIB_IPFORWARDROW& r) {
    return r.dwForwardDest == row.dwForwardDest && r.dwForwardMask == row.dwForwardMask &&
           r.dwForwardNextHop == row.dwForwardNextHop &&
           r.dwForwardIfIndex == row.dwForwardIfIndex && r.dwForwardMetric1 == row.dwForwardMetric1;
  });
  if (it == routes_.end()) return ERROR_NOT_FOUND;
  routes_.erase(it);
  return NO_ERROR;
}

DWORD FakeIpHelper::SetIpNetEntry(const MIB_IPNETROW& given) {
  std::lock_guard lock(mutex_);
  if (auto failure = Enter(IpHelperCall::SetIpNetEntry)) return *failure;
  RememberTables();
  if (interfaces_.count(given.dwIndex) == 0) return ERROR_DEV_NOT_EXIST;
  // Checked before the fill below, whose start would otherwise lie past the end of bPhysAddr.
  if (given.dwPhysAddrLen > MAXLEN_PHYSADDR) return ERROR_INVALID_PARAMETER;
  MIB_IPNETROW row = given;
  // Every entry set here is stored static, whatever type was given.
  row.dwType = MIB_IPNET_TYPE_STATIC;
  std::fill(row.bPhysAddr + row.dwPhysAddrLen, row.bPhysAddr + MAXLEN_PHYSADDR, BYTE{0});
  // Keyed by interface and address, so setting a known neighbour replaces its MAC and type.
  const auto same = std::find_if(
      neighbours_.begin(), neighbours_.end(),
      [&](const MIB_IPNETROW& n) { return n.dwIndex == row.dwIndex && n.dwAddr == row.dwAddr; });
  if (same != neighbours_.end()) {
    *same = row;
  } else {
    neighbours_.push_back(row);
  }
  return NO_ERROR;
}

DWORD FakeIpHelper::DeleteIpNetEntry(const MIB_IPNETROW& row) {
  std::lock_guard lock(mutex_);
  if (auto failure = Enter(IpHelperCall::DeleteIpNetEntry)) return *failure;
  RememberTables();
  if (interfaces_.count(row.dwIndex) == 0) return ERROR_DEV_NOT_EXIST;
  const auto it = std::find_if(neighbours_.begin(), neighbours_.end(), [&](const MIB_IPNETROW& n) {
    return n.dwIndex == row.dwIndex && n.dwAddr == row.dwAddr;
  });
  if (it == neighbours_.end()) return ERROR_NOT_FOUND;
  // A delete typed dynamic removes only a dynamic entry and answers ERROR_NOT_FOUND for a static
  // one; a delete of any other type removes either.
  if (row.dwType == MIB_IPNET_TYPE_DYNAMIC && it->dwType != MIB_IPNET_TYPE_DYNAMIC) {
    return ERROR_NOT_FOUND;
  }
  neighbours_.erase(it);
  return NO_ERROR;
}

DWORD FakeIpHelper::GetBestRoute(DWORD dest, DWORD /*source*/, MIB_IPFORWARDROW* row) {
  std::lock_guard lock(mutex_);
  if (auto failure = Enter(IpHelperCall::GetBestRoute)) return *failure;
  const MIB_IPFORWARDROW* best = nullptr;
  for (const auto& r : routes_) {
    if ((dest & r.dwForwardMask) != r.dwForwardDest) continue;
    // Longest prefix first, then the lowest metric.
    if (best == nullptr || ntohl(r.dwForwardMask) > ntohl(best->dwForwardMask) ||
        (r.dwForwardMask == best->dwForwardMask && r.dwForwardMetric1 < best->dwForwardMetric1)) {
      best = &r;
    }
  }
  // The source address is ignored, so only the table decides; no match gives
  // ERROR_NETWORK_UNREACHABLE.
  if (best == nullptr) return ERROR_NETWORK_UNREACHABLE;
  *row = *best;
  return NO_ERROR;
}

DWORD FakeIpHelper::GetNetworkParams(FIXED_INFO* info, ULONG* size) {
  std::lock_guard lock(mutex_);
  if (auto failure = Enter(IpHelperCall::GetNetworkParams)) return *failure;
  // Apart from injected failures, sizing and layout are left to CopyNetworkParamsOut.
  return CopyNetworkParamsOut(params_, info, size);
}

}  // namespace os
