// An in-memory host for tests: interfaces, IPv4 addresses, the main route
// table, neighbours and network parameters, behind the IP Helper calls.
//
// It keeps the kernel rules the utility relies on: a route's gateway must lie
// in a subnet of the route's interface (else ERROR_NETWORK_UNREACHABLE), a
// gateway equal to one of the interface's own addresses makes an on-link
// route, setting a route replaces the one with the same destination, mask and
// metric, deleting a missing route or neighbour gives ERROR_NOT_FOUND, and a
// sized read hands out the needed size. What it does not model (a mask with
// holes, an unknown interface) it refuses. Any call can be made to fail with
// a chosen code, once or always, and a table can grow between a sizing call
// and the read that follows it.
#pragma once

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/iphlp/backend.h"
#include "platform/iphlp/fixed_info.h"
#include "platform/iphlp/port_watch.h"

namespace os {

enum class IpHelperCall {
  GetIpAddrTable,
  GetIfEntry,
  GetIpForwardTable,
  SetIpForwardEntry,
  DeleteIpForwardEntry,
  SetIpNetEntry,
  DeleteIpNetEntry,
  RestoreIpTables,
  GetBestRoute,
  GetNetworkParams,
};

class FakeIpHelper : public IpHelperBackend {
 public:
  // ---- building the host ----
  void AddInterface(DWORD index, std::string description, std::vector<BYTE> mac);
  // Appends an address row to the interface (no route is added with it).
  void AddAddress(DWORD index, const char* address, const char* mask);
  // Adds a route row as given; no rule is checked.
  void AddRoute(const char* dest, const char* mask, const char* gateway, DWORD index,
                DWORD metric = 0, DWORD proto = MIB_IPPROTO_LOCAL);
  // Adds a route row exactly as given (any type, kind or interface).
  void AddRouteRow(const MIB_IPFORWARDROW& row);
  // Adds a neighbour entry as given (type: MIB_IPNET_TYPE_DYNAMIC, _STATIC...).
  void AddNeighbour(DWORD index, const char* address, std::vector<BYTE> mac, DWORD type);
  void SetNetworkParams(NetworkParams params);

  // ---- ports that come and go (told to a port watch, port_watch.h) ----
  // An interface is up, with carrier and wired (a link-local address may be
  // claimed for it) unless set otherwise.
  void SetLinkState(DWORD index, bool up, bool carrier, bool wired = true);
  // Takes the interface away with its addresses, routes and neighbours.
  void RemoveInterface(DWORD index);
  void RemoveAddress(DWORD index, const char* address);

  // ---- failures and growth ----
  // The call fails with `code` `times` times, after `after` calls that succeed.
  void FailNext(IpHelperCall call, DWORD code, int times = 1, int after = 0);
  void FailAlways(IpHelperCall call, DWORD code);
  void ClearFailures();
  // After the next sizing answer of that read, the table gains `rows` rows
  // (copies of its last row, or rows for 10.255.x.x through interface 1).
  void GrowAfterSizing(IpHelperCall call, int rows);

  // ---- reading the host back ----
  std::vector<MIB_IPADDRROW> Addresses();
  std::vector<MIB_IPFORWARDROW> Routes();
  std::vector<MIB_IPNETROW> Neighbours();
  // Every SetIpForwardEntry row passed, failed ones included, in order.
  std::vector<MIB_IPFORWARDROW> SetRouteAttempts();
  int CallCount(IpHelperCall call);

  // ---- IpHelperBackend ----
  DWORD GetIpAddrTable(MIB_IPADDRTABLE* table, ULONG* size, BOOL order) override;
  DWORD GetIfEntry(MIB_IFROW* row) override;
  DWORD GetIpForwardTable(MIB_IPFORWARDTABLE* table, ULONG* size, BOOL order) override;
  DWORD SetIpForwardEntry(const MIB_IPFORWARDROW& row) override;
  DWORD DeleteIpForwardEntry(const MIB_IPFORWARDROW& row) override;
  DWORD SetIpNetEntry(const MIB_IPNETROW& row) override;
  DWORD DeleteIpNetEntry(const MIB_IPNETROW& row) override;
  // Puts the routes and neighbours back as they were before the first change
  // since the last restore (a whole-table picture: the fake's own ledger).
  DWORD RestoreIpTables() override;
  DWORD GetBestRoute(DWORD dest, DWORD source, MIB_IPFORWARDROW* row) override;
  DWORD GetNetworkParams(FIXED_INFO* info, ULONG* size) override;
  PortEventSource* PortEvents() override { return &ports_; }

 private:
  struct Interface {
    std::string description;
    std::vector<BYTE> mac;
    bool up = true;
    bool carrier = true;
    bool wired = true;
  };
  // Tells a port watch what the host does; the sink is called outside the
  // host's lock, under the source's own.
  class Ports : public PortEventSource {
   public:
    explicit Ports(FakeIpHelper& host) : host_(host) {}
    bool Start(Sink sink) override;
    void Stop() override;
    void Tell(const PortEvent& event);

   private:
    FakeIpHelper& host_;
    std::mutex mutex_;
    Sink sink_;
  };
  struct Failure {
    DWORD code;
    int times;  // -1: always
    int after;
  };

  // Counts the call and gives the injected failure, if any. Lock held.
  std::optional<DWORD> Enter(IpHelperCall call);
  bool OwnAddressOn(DWORD index, DWORD address) const;
  // Takes the picture RestoreIpTables goes back to, before a change. Lock held.
  void RememberTables();
  bool OnLink(DWORD index, DWORD gateway) const;
  void Grow(IpHelperCall call);
  // The port picture of an interface or address. Lock held.
  PortLink LinkOf(DWORD index) const;
  PortEvent Everything() const;
  void TellLink(DWORD index, PortEvent::Kind kind = PortEvent::Kind::Link);
  void TellAddress(const MIB_IPADDRROW& row, PortEvent::Kind kind);

  std::mutex mutex_;
  std::map<DWORD, Interface> interfaces_;
  std::vector<MIB_IPADDRROW> addresses_;
  std::vector<MIB_IPFORWARDROW> routes_;
  std::vector<MIB_IPNETROW> neighbours_;
  std::optional<std::pair<std::vector<MIB_IPFORWARDROW>, std::vector<MIB_IPNETROW>>> before_;
  NetworkParams params_;
  std::map<IpHelperCall, Failure> failures_;
  std::map<IpHelperCall, int> growth_;
  std::map<IpHelperCall, int> calls_;
  std::vector<MIB_IPFORWARDROW> setRouteAttempts_;
  Ports ports_{*this};
};

}  // namespace os
