// The calls the session and its two faces (the window and the command line)
// make into the layers below them (discovery and the host network), gathered
// in one interface so they can run on in-memory stand-ins in tests. The
// program itself uses LinkedServices(), which forwards each call to the
// function of the same name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/iphlp/address_policy.h"
#include "platform/iphlp/helper_client.h"
#include "platform/iphlp/link_local.h"
#include "platform/iphlp/port_watch.h"
#include "platform/ui/list_view.h"
#include "platform/ui/wnd.h"

class MainServices {
 public:
  virtual ~MainServices() = default;
  // Hands the three lists to discovery: products, routes, adapters.
  virtual void AttachLists(os::ListView* products, os::ListView* routes,
                           os::ListView* adapters) = 0;
  // Fills the Adapter table and the adapter list.
  virtual void ShowIpAddrTable(os::ListView* adapters) = 0;
  // An address the port gained since: the next adapter row and record. The
  // new index, or -1 when it cannot be listed.
  virtual int ShowNewIpAddr(os::ListView* adapters, os::DWORD ifIndex,
                            const std::string& address) = 0;
  // Discovery takes in the adapter record added at `index` (its socket); the
  // next run broadcasts on it. 0 when it cannot.
  virtual int AddKXFindAdapter(int index) = 0;
  // Searches the adapter taken in at `index` within the running discovery
  // run, whose products stay listed. 0 when no run is searching (it ended
  // unanswered): then a new run is the way.
  virtual int SearchKXFindAdapter(int index) = 0;
  virtual void ShowIpForwardTable(os::ListView* routes, int capture) = 0;
  // 0 when discovery could not start (it has shown its own message).
  virtual int BeginKXFind() = 0;
  virtual void EndKXFind() = 0;
  // "* " or empty: the mark a product carries in the Memo column.
  virtual std::string GetProductMark(int index) = 0;
  // Writes the network parameters report into `text`.
  virtual void DoGetNetworkParams(os::CStatic& text) = 0;

  // The session with a product (Open Web, its answers, its end).
  // Empty when the product may be used, else the refusal text.
  virtual std::string CheckFirmware(int index) = 0;
  // The product's model text; empty for an index that names no product.
  virtual std::string GetProductName(int index) = 0;
  virtual int DoGetBestRoute(int index) = 0;
  virtual std::string DoGetNextHop(const char* adapterIp, const char* adapterMask) = 0;
  virtual int DoDeleteIpForwardEntry(const char* destination) = 0;
  virtual int IpRoute(const char* destination, const char* mask, const char* gateway,
                      const char* interfaceIp, os::DWORD metric) = 0;
  virtual int DoSetIpNetEntry(const char* address, const std::uint8_t* mac, os::DWORD ifIndex) = 0;
  virtual int SendDatagram(std::uint32_t command, const char* ip, const std::uint8_t* mac,
                           int adapterIndex) = 0;
  // What the address is as a session's device on this host: Usable, or why not.
  virtual os::DeviceAddressKind JudgeDeviceAddress(const char* ip) = 0;
  // Why the host cannot open a session with the product at `index` although
  // it may change its tables (its helper has not heard that device); empty
  // when it can.
  virtual std::string WhyNoSessionWith(int /*index*/) { return {}; }
  // Puts every route and neighbour change since the last restore back exactly
  // as it was. NO_ERROR, or the code whose system text the user is shown.
  virtual os::DWORD RestoreHostTables() = 0;
  // Why a discovery run that found nothing may have heard nothing (a
  // firewall refused the requests, or the kernel dropped the replies, and
  // what to look at or change); empty when nothing points at either.
  virtual std::string ExplainNotFound() = 0;
  // Wired ports that are up, have carrier and no IPv4 address.
  virtual std::vector<os::UnaddressedPort> FindUnaddressedPorts() = 0;
  // A link-local address for the port, for the run (the helper probes for a
  // few seconds). NO_ERROR with the dotted address, or the failure's code.
  virtual os::DWORD AddLinkLocalAddress(os::DWORD ifIndex, std::string& address) = 0;

  // The privileged helper that alone changes the host's tables: started once
  // the single-instance check has passed, stopped (it puts back whatever is
  // left in its ledger) at the end of the shut-down.
  virtual os::NetworkHelperState StartNetworkHelper() = 0;
  // Spawns it ahead, without waiting: StartNetworkHelper then waits for it.
  // A face that has nothing to do meanwhile need not call it.
  virtual void LaunchNetworkHelper() {}
  virtual os::NetworkHelperState CurrentNetworkHelperState() = 0;
  virtual void StopNetworkHelper() = 0;
  // After the helper ended by itself: a new one, whose start undoes what the
  // old one left (its report in `restored`).
  virtual os::NetworkHelperState RestartNetworkHelper() = 0;
  // The helper's word while it runs (a route put back or not, its own end):
  // `wake` runs on another thread whenever there is something to take.
  virtual void SetNetworkHelperEventWake(std::function<void()> wake) = 0;
  virtual std::vector<os::NetworkHelperEvent> TakeNetworkHelperEvents() = 0;

  // Ports that come and go while a face runs (session/port_follower.h).
  // The watch: `wake` runs on another thread whenever events wait; false
  // when the ports cannot be watched.
  virtual bool StartPortWatch(std::function<void()> /*wake*/) { return false; }
  virtual std::vector<os::PortEvent> TakePortEvents() { return {}; }
  virtual void StopPortWatch() {}
  // Record `index` (its row) written afresh for the address its port holds
  // now. 1, or 0 when the host does not hold it.
  virtual int ShowChangedIpAddr(os::ListView* /*adapters*/, int /*index*/, os::DWORD /*ifIndex*/,
                                const std::string& /*address*/) {
    return 0;
  }
  // Record `index` lost its address: 0.0.0.0, and `mark` after its description.
  virtual void ShowLostIpAddr(os::ListView* /*adapters*/, int /*index*/,
                              const std::string& /*mark*/, const std::string& /*earlierMark*/) {}
  // Closes the socket of adapter `index`; opens it again for its new address.
  virtual int DropKXFindAdapter(int /*index*/) { return 0; }
  virtual int ReopenKXFindAdapter(int /*index*/) { return 0; }
};

MainServices& LinkedServices();
