#include "ui/cli/list_command.h"

#include <cstdio>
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
// Ctrl+C, SIGTERM or SIGHUP before the wait is over: what was heard is listed.
constexpr int kInterrupted = 130;

}  // namespace

int RunListCommand(const CliRequest& request) {
  if (request.watch) return RunWatchCommand(request);
  CliDiscovery discovery(LinkedServices());
  if (const int status = discovery.Open(request.adapter); status != 0) return status;

  std::vector<ListedDevice> devices;
  bool interrupted = false;
  // Every record below ProductCount is complete; each is listed once.
  const auto listNew = [&] {
    const int count = std::min(ProductCount.load(std::memory_order_acquire), MaxProducts);
    for (int i = static_cast<int>(devices.size()); i < count; ++i) {
      devices.push_back(discovery.Describe(i));
      if (request.json) continue;
      std::printf("%s\n", DeviceLine(devices.back()).c_str());
      std::fflush(stdout);
    }
  };
  os::ConsoleLoop loop([&](os::UINT message, os::WPARAM wParam, os::LPARAM) -> os::LRESULT {
    if (message == WM_DISCOVERY_RESULT) {
      listNew();
      // The run ended with nobody answering: waiting longer hears nothing.
      if (wParam == 0) loop.Quit(0);
    } else if (message == os::WM_TIMER) {
      loop.Quit(0);
    } else if (message == os::WM_CLOSE) {
      interrupted = wParam != 0;
      loop.Quit(0);
    }
    return 0;
  });
  os::AfxSetMainWnd(&loop);
  loop.TakeCloseSignals();
  if (discovery.Begin()) {
    loop.SetTimer(kWaitTimerId, static_cast<os::UINT>(request.waitMs));
    loop.Run();
  }
  discovery.Close();
  os::AfxSetMainWnd(nullptr);
  // A reply handled after the last notice (the receiver was stopping) is listed too.
  listNew();

  if (request.json) std::fputs(DevicesJson(devices).c_str(), stdout);
  std::fflush(stdout);
  if (devices.empty()) {
    Status(discovery.NotFoundExplanation());
    return interrupted ? kInterrupted : 1;
  }
  return interrupted ? kInterrupted : 0;
}
