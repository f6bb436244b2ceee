#include "ui/cli/list_command.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/product_table.h"
#include "core/session_state.h"
#include "platform/ui/console_loop.h"
#include "session/linked_services.h"
#include "ui/cli/cli_discovery.h"
#include "ui/cli/console_text.h"
#include "ui/cli/watch_command.h"

namespace {

constexpr os::UINT kWaitTimerId = 1;
// Sent by the link-local claims' worker.
constexpr os::UINT kClaimMessage = os::WM_USER + 102;
constexpr int kNoneAnswered = 1;
// Ctrl+C, SIGTERM, SIGHUP or a hang-up before the wait is over: what was heard
// is listed, and the status says the list may be short.
constexpr int kInterrupted = 130;

std::string Seconds(int ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", ms / 1000.0);
  return text;
}

}  // namespace

int RunListCommand(const CliRequest& request) {
  if (request.watch) return RunWatchCommand(request);
  CliDiscovery discovery(LinkedServices());
  if (const int status = discovery.Open(request.adapter, request.linkLocal); status != 0) {
    return status;
  }

  std::vector<ListedDevice> devices;
  // A device is listed once, though a new run (a port that got its address
  // meanwhile) finds it again.
  std::set<std::string> listed;
  int rowsSeen = 0;
  bool interrupted = false;
  bool waitOver = false;
  bool nothingToSearch = false;
  // Every record below ProductCount is complete.
  const auto listNew = [&] {
    const int count = std::min(ProductCount.load(std::memory_order_acquire), MaxProducts);
    for (int i = rowsSeen; i < count; ++i) {
      const ProductRecord& record = ProductTable[i];
      std::string key = MacText(record.Mac);
      if (key.empty()) key = record.Ip.str();
      if (!listed.insert(key).second) continue;
      devices.push_back(discovery.Describe(i));
      if (request.json) continue;
      // A closed standard output fails here with EPIPE; the hang-up ends the list.
      std::printf("%s\n", DeviceLine(devices.back()).c_str());
      std::fflush(stdout);
    }
    rowsSeen = std::max(rowsSeen, count);
  };
  // The loop first: the handler (set below) reaches it.
  os::ConsoleLoop::Handler handler;
  os::ConsoleLoop loop([&handler](os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
    return handler(message, wParam, lParam);
  });
  // The wait counts from the latest run: a port that joined late is heard as long.
  const auto begin = [&] {
    rowsSeen = 0;
    if (!discovery.Begin()) return false;
    Status("searching on " + discovery.SearchedPorts() + " for " + Seconds(request.waitMs));
    waitOver = false;
    loop.SetTimer(kWaitTimerId, static_cast<os::UINT>(request.waitMs));
    return true;
  };
  handler = [&](os::UINT message, os::WPARAM wParam, os::LPARAM lParam) -> os::LRESULT {
    if (message == WM_DISCOVERY_RESULT) {
      listNew();
      // The run ended with nobody answering: waiting longer hears nothing.
      if (wParam == 0 && !discovery.ClaimsPending()) loop.Quit(0);
    } else if (message == kClaimMessage) {
      if (lParam != 0) {
        switch (discovery.OnClaimEnded(*reinterpret_cast<const LinkLocalClaim*>(lParam))) {
          case CliDiscovery::ClaimStep::Begin:
          case CliDiscovery::ClaimStep::NewRun:
            if (!begin()) loop.Quit(0);
            break;
          case CliDiscovery::ClaimStep::Nothing:
            break;
        }
      } else if (discovery.OnClaimsEnded()) {
        nothingToSearch = true;
        loop.Quit(0);
      } else if (waitOver) {
        loop.Quit(0);
      }
    } else if (message == os::WM_TIMER) {
      loop.KillTimer(kWaitTimerId);
      waitOver = true;
      // A port still getting its address is waited for.
      if (!discovery.ClaimsPending()) loop.Quit(0);
    } else if (message == os::WM_CLOSE) {
      interrupted = true;
      loop.Quit(0);
    }
    return 0;
  };
  os::AfxSetMainWnd(&loop);
  loop.TakeCloseSignals();
  // Nobody to tell once standard output is gone.
  loop.WatchHangUps(os::ConsoleLoop::kOutput | os::ConsoleLoop::kError);
  bool running = true;
  if (discovery.CanBegin()) running = begin();
  if (discovery.StartClaims(loop, kClaimMessage)) running = true;
  if (running) loop.Run();
  // Built while the run's sockets are still open: the reverse-path drops
  // are counted on them.
  listNew();
  const std::string explanation =
      devices.empty() && !nothingToSearch ? discovery.NotFoundExplanation() : std::string();
  discovery.Close();
  os::AfxSetMainWnd(nullptr);
  // A reply handled after the last notice (the receiver was stopping) is listed too.
  listNew();

  if (request.json) std::fputs(DevicesJson(devices).c_str(), stdout);
  std::fflush(stdout);
  if (interrupted) {
    Status("interrupted: " + std::to_string(devices.size()) +
           (devices.size() == 1 ? " device" : " devices") + " listed so far");
    return kInterrupted;
  }
  if (devices.empty()) {
    if (!explanation.empty()) Problem(explanation);
    return kNoneAnswered;
  }
  return 0;
}
