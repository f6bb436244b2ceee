#include "ui/cli/watch_command.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/adapter_table.h"
#include "core/product_table.h"
#include "core/session_state.h"
#include "platform/net/inet.h"
#include "platform/ui/console_loop.h"
#include "session/linked_services.h"
#include "session/port_follower.h"
#include "ui/cli/cli_discovery.h"
#include "ui/cli/console_text.h"
#include "ui/cli/watch_text.h"

namespace {

// Posted by the port watch's thread: changes wait in its queue.
constexpr os::UINT WM_PORT_EVENTS = os::WM_USER + 123;
// Sent by the link-local claims' worker.
constexpr os::UINT kClaimMessage = os::WM_USER + 102;

// The command line as the follower's face: its adapter list, its loop's
// timers, a new run of its discovery, and what changed, printed.
class WatchFace : public PortFace {
 public:
  WatchFace(const CliRequest& request, CliDiscovery& discovery, os::ConsoleLoop& loop)
      : request_(request), discovery_(discovery), loop_(loop) {}

  os::ListView* AdapterList() override { return &discovery_.adapters(); }
  bool Follows(const std::string& port) override {
    return request_.adapter.empty() || port == request_.adapter;
  }
  void SearchEveryAdapter() override { discovery_.Begin(); }
  void PortChanged(const PortChange& change) override {
    if (request_.json) {
      if (change.kind == PortChange::Kind::Connected && change.index < 0) return;
      Print(PortEventJson(change));
      return;
    }
    if (const std::string text = PortEventText(change); !text.empty()) Status(text);
  }
  // With --link-local the port gets its address as those of the start do;
  // else the port is told, and what would make it searchable.
  void OfferLinkLocal(const std::vector<os::UnaddressedPort>& ports) override {
    if (request_.linkLocal) {
      waiting_.insert(waiting_.end(), ports.begin(), ports.end());
      ClaimWaiting();
      return;
    }
    for (const os::UnaddressedPort& port : ports) {
      if (request_.json) {
        Print(PortEventJson(port.name, "unaddressed"));
      } else {
        Status("port " + PrintableText(port.name) +
               " is connected but has no IPv4 address, so nothing is searched there");
      }
    }
  }
  void SetTimer(os::UINT id, os::UINT ms) override { loop_.SetTimer(id, ms); }
  void KillTimer(os::UINT id) override { loop_.KillTimer(id); }

  // The ports offered while a claim was under way, once it has ended.
  void ClaimWaiting() {
    if (waiting_.empty()) return;
    if (discovery_.ClaimMore(waiting_, loop_, kClaimMessage)) waiting_.clear();
  }

  static void Print(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

 private:
  const CliRequest& request_;
  CliDiscovery& discovery_;
  os::ConsoleLoop& loop_;
  std::vector<os::UnaddressedPort> waiting_;
};

// A device is told once per watch, however often a run lists it again.
std::string DeviceKey(const ListedDevice& device) {
  return device.mac.empty() ? "ip " + device.ip : "mac " + device.mac;
}

int SignalStatus(os::WPARAM signal) {
  return 128 + static_cast<int>(signal);
}

}  // namespace

int RunWatchCommand(const CliRequest& request) {
  CliDiscovery discovery(LinkedServices());
  discovery.WaitForPorts();
  bool foundNothingTold = false;
  int status = 0;
  std::set<std::string> told;
  int described = 0;  // records of the current run looked at
  const auto listNew = [&] {
    const int count = std::min(ProductCount.load(std::memory_order_acquire), MaxProducts);
    // A new run (one begins only when the last listed nobody) starts afresh.
    if (count < described) described = 0;
    for (int i = described; i < count; ++i) {
      const ListedDevice device = discovery.Describe(i);
      if (told.insert(DeviceKey(device)).second) {
        WatchFace::Print(request.json ? DeviceEventJson(device) : DeviceLine(device));
      }
    }
    described = count;
  };
  PortFollower* follower = nullptr;
  WatchFace* watchFace = nullptr;
  os::ConsoleLoop loop([&](os::UINT message, os::WPARAM wParam, os::LPARAM lParam) -> os::LRESULT {
    if (message == WM_DISCOVERY_RESULT) {
      listNew();
      // A run that heard nobody ends; the watch goes on. Why it may have
      // heard nothing is said once.
      if (wParam == 0 && told.empty() && !foundNothingTold) {
        foundNothingTold = true;
        Status(discovery.NotFoundExplanation());
      }
    } else if (message == kClaimMessage) {
      if (lParam != 0) {
        // A claim the follower did not take (it follows nothing yet): listed here.
        if (discovery.OnClaimEnded(*reinterpret_cast<const LinkLocalClaim*>(lParam)) !=
            CliDiscovery::ClaimStep::Nothing) {
          discovery.Begin();
        }
      } else {
        // Nothing to search yet is no end for a watch: ports may come.
        discovery.OnClaimsEnded();
        if (watchFace != nullptr) watchFace->ClaimWaiting();
      }
    } else if (message == WM_PORT_EVENTS) {
      if (follower != nullptr) follower->Follow();
    } else if (message == os::WM_TIMER) {
      if (follower != nullptr) follower->OnTimer(static_cast<os::UINT>(wParam));
    } else if (message == os::WM_CLOSE) {
      status = SignalStatus(wParam);
      loop.Quit(0);
    }
    return 0;
  });
  os::AfxSetMainWnd(&loop);
  loop.TakeCloseSignals();
  // Nobody to tell once standard output is gone: a hang-up, as SIGHUP.
  loop.WatchHangUps(os::ConsoleLoop::kOutput | os::ConsoleLoop::kError);
  WatchFace face(request, discovery, loop);
  watchFace = &face;
  PortFollower ports(LinkedServices(), face);
  follower = &ports;
  // A claimed address is the follower's to list and search, as a port's own
  // address is, keeping what is listed.
  discovery.FollowClaims([&ports](const LinkLocalClaim& claim) {
    return ports.FollowAddress(claim.port.ifIndex, claim.address);
  });
  // Watched before the adapters are read: nothing that changes in between is missed.
  ports.Start([&loop] { loop.PostMessage(WM_PORT_EVENTS, 0, 0); });
  if (const int opened = discovery.Open(request.adapter, request.linkLocal); opened != 0) {
    ports.Stop();
    os::AfxSetMainWnd(nullptr);
    return opened;
  }
  // Claimed or told of already: the follower does not offer them again.
  for (const os::UnaddressedPort& port : discovery.BarePorts()) ports.MarkOffered(port.name);
  Status(ports.Running() ? "watching for devices and ports; Ctrl+C ends"
                         : "watching for devices on the adapters of the start (the ports cannot "
                           "be followed here); Ctrl+C ends");
  // Nothing to search yet: the first port with an address begins.
  bool usable = false;
  for (int i = 0; i < std::min(discovery.adapters().GetItemCount(), MaxAdapters); ++i) {
    usable = usable || os::inet_addr(AdapterTable[i].AdapterIp) != 0;
  }
  if (usable) discovery.Begin();
  discovery.StartClaims(loop, kClaimMessage);
  loop.Run();
  discovery.StopClaims();
  ports.Stop();
  follower = nullptr;
  watchFace = nullptr;
  discovery.Close();
  os::AfxSetMainWnd(nullptr);
  return status;
}
