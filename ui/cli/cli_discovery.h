// Discovery for the command line, as the window runs it: the helper started
// first (its start puts back what a killed helper left, and it receives below
// the reverse-path filter), the socket library, the adapters, the offer of a
// link-local address to a connected port without one, then the same
// BeginKXFind, receiver and passes. The lists it hands discovery are in
// memory; the command reads the Product table.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/iphlp/helper_client.h"
#include "platform/ui/memory_list_view.h"
#include "session/session_services.h"
#include "ui/cli/address_watch_list.h"
#include "ui/cli/device_text.h"
#include "ui/cli/link_local_claims.h"

class CliDiscovery {
 public:
  // The calls go through `services`, as the window's do.
  explicit CliDiscovery(MainServices& services) : services_(services), claims_(services) {}
  ~CliDiscovery();
  CliDiscovery(const CliDiscovery&) = delete;
  CliDiscovery& operator=(const CliDiscovery&) = delete;

  // The helper, the socket library, the adapters and the connected ports
  // without an address (with `adapter`, only that interface's), and which of
  // those get a link-local address (`linkLocal`: without asking). 0 when
  // discovery can go on, at once or once a claim has ended; else the exit
  // status, after a line that says what to do: 1 nothing to search on, 2 no
  // interface of that name.
  int Open(const std::string& adapter, bool linkLocal);
  // Some port of the run has an address: Begin need not wait for a claim.
  bool CanBegin() const;
  // The first run, or a new one (which lists every device afresh): a
  // FindRequest on every adapter; the receiver reports to the main window
  // (os::AfxGetMainWnd). False when it could not start.
  bool Begin();
  bool begun() const { return begun_; }
  // "tv-pc (192.168.1.20), tv-pc2 (169.254.7.9)": the ports searched on.
  std::string SearchedPorts() const;

  // The claims Open chose, started; their ends reach `window` as `message`
  // (LinkLocalClaims says how). False when there are none.
  bool StartClaims(os::MessageWindow& window, os::UINT message);
  bool ClaimsPending() const { return claims_.Pending(); }
  enum class ClaimStep {
    Nothing,  // the port got no address, or it cannot be listed
    Begin,    // the first port to search on: discovery may begin
    NewRun,   // its socket joined the running discovery: a new run asks there too
  };
  // A claim's end, on the loop's thread: said, and the port listed.
  ClaimStep OnClaimEnded(const LinkLocalClaim& claim);
  // The last claim has ended: true when there is still nothing to search
  // on (said, with what to do), and the command ends with 1.
  bool OnClaimsEnded();
  // For `list --watch`: the ports the watch's follower offers an address
  // later, claimed as those of the start. False while a claim is pending.
  bool ClaimMore(std::vector<os::UnaddressedPort> ports, os::MessageWindow& window,
                 os::UINT message);
  // Where the ports are followed, a claimed address is listed and searched by
  // the follower (`follow` true), within the running discovery.
  void FollowClaims(std::function<bool(const LinkLocalClaim&)> follow) {
    followClaim_ = std::move(follow);
  }
  // The connected ports without an address that Open found (and claimed or
  // told of).
  const std::vector<os::UnaddressedPort>& BarePorts() const { return barePorts_; }
  // Waits for a claim in progress; none starts after it.
  void StopClaims() { claims_.Stop(); }

  // Stops the claims, discovery, then the helper (it puts back what its
  // ledger holds, the link-local addresses included).
  void Close();

  // Record `index` of the Product table (below ProductCount), as listed.
  ListedDevice Describe(int index);
  // Why a run found nothing: "no device answered" and, where it applies, the
  // helper's problem, the firewall's refusals and the reverse-path drops.
  // Before Close: the drops are counted on the run's own sockets.
  std::string NotFoundExplanation();
  const os::NetworkHelperState& helper() const { return helper_; }
  // The route list a session's route listing fills (in memory).
  os::ListView& routes() { return routes_; }
  // The adapter list (in memory), which the ports followed add rows to.
  os::ListView& adapters() { return adapters_; }
  // For `list --watch`: no adapter to discover on yet (or not the one named)
  // is no reason to end; ports may come.
  void WaitForPorts() { waitForPorts_ = true; }
  // `changed` runs (on the receiver's thread) when a listed device's address
  // changes: AddressWatchList says when.
  void SetAddressChanged(std::function<void()> changed) {
    products_.SetAddressChanged(std::move(changed));
  }

 private:
  MainServices& services_;
  AddressWatchList products_;
  os::MemoryListView routes_;
  // Read by the const queries too; its calls lock it themselves.
  mutable os::MemoryListView adapters_;
  os::NetworkHelperState helper_;
  LinkLocalClaims claims_;
  std::vector<os::UnaddressedPort> toClaim_;
  std::vector<os::UnaddressedPort> barePorts_;
  std::function<bool(const LinkLocalClaim&)> followClaim_;
  std::string unaddressed_;  // the ports without an address that get none
  bool helperStarted_ = false;
  bool socketsStarted_ = false;
  bool begun_ = false;
  bool waitForPorts_ = false;
};
