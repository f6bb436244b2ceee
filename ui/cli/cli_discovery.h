// Discovery for the command line, as the window runs it: the helper started
// first (its start puts back what a killed helper left, and it receives below
// the reverse-path filter), the socket library, the adapters, then the same
// BeginKXFind, receiver and passes. The lists it hands discovery are in
// memory; the command reads the Product table.
#pragma once

#include <string>

#include "platform/iphlp/helper_client.h"
#include "platform/ui/memory_list_view.h"
#include "session/session_services.h"
#include "ui/cli/device_text.h"

class CliDiscovery {
 public:
  // The calls go through `services`, as the window's do.
  explicit CliDiscovery(MainServices& services) : services_(services) {}
  ~CliDiscovery();
  CliDiscovery(const CliDiscovery&) = delete;
  CliDiscovery& operator=(const CliDiscovery&) = delete;

  // The helper, the socket library and the adapters; with `adapter`, only
  // that interface's addresses get a socket. 0 when discovery can begin, else
  // the exit status, after a status line: 1 nothing to discover on, 2 no
  // adapter of that name.
  int Open(const std::string& adapter);
  // The first run: FindRequests on every adapter; the receiver reports to the
  // main window (os::AfxGetMainWnd). False when it could not start.
  bool Begin();
  // Stops discovery, then the helper (it puts back what its ledger holds).
  void Close();

  // Record `index` of the Product table (below ProductCount), as listed.
  ListedDevice Describe(int index);
  // What the window would say about a run that found nothing: "Not Found!"
  // and, where it applies, the helper's problem and the reverse-path drops.
  std::string NotFoundExplanation();
  const os::NetworkHelperState& helper() const { return helper_; }
  // The route list a session's route listing fills (in memory).
  os::ListView& routes() { return routes_; }
  // The adapter list (in memory), which the ports followed add rows to.
  os::ListView& adapters() { return adapters_; }
  // For `list --watch`: no adapter to discover on yet (or not the one named)
  // is no reason to end; ports may come.
  void WaitForPorts() { waitForPorts_ = true; }

 private:
  MainServices& services_;
  os::MemoryListView products_;
  os::MemoryListView routes_;
  os::MemoryListView adapters_;
  os::NetworkHelperState helper_;
  bool helperStarted_ = false;
  bool socketsStarted_ = false;
  bool begun_ = false;
  bool waitForPorts_ = false;
};
