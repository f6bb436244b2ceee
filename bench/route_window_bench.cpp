// The route list as the window shows it: the main window's template with its
// real route list, offscreen, filled from the kernel's table of 10,000 and
// 100,000 routes and painted, next to `ip -4 route show table main` on the same
// table in the same run. The resident memory while the first filled window of
// a run is up is reported beside the time. Everything happens in a network namespace this
// program makes for itself.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/route_table_namespace.h"
#include "hostnet/routes.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_dialog.h"
#include "resources/resource.h"

namespace {

// The process's resident memory in MB, from /proc.
double ResidentMegabytes() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
  }
  std::fclose(status);
  return static_cast<double>(kb) / 1024.0;
}

// The main window's template with only its route list bound.
class RouteWindow : public os::CDialog {
 public:
  RouteWindow() : CDialog(IDD_TIVESTA_DIALOG) {}
  os::CListCtrl routes;

 protected:
  void DoDataExchange(os::CDataExchange* dx) override { DDX_Control(dx, IDC_ROUTE_LIST, routes); }
};

// From the window's creation to its first paint with every route listed.
void RouteWindowShown(benchmark::State& state) {
  route_bench::EnsureRoutes(static_cast<int>(state.range(0)));
  double shownMegabytes = 0;
  int rows = 0;
  for (auto _ : state) {
    RouteWindow window;
    os::ScopedModalHook hook([&](os::CDialog&) -> std::optional<int> {
      const char* const headings[5] = {"Network Destination", "Netmask", "Gateway", "Interface",
                                       "Metric"};
      for (int i = 0; i < 5; ++i) window.routes.InsertColumn(i, headings[i], os::LVCFMT_LEFT, 90);
      ShowIpForwardTable(window.routes, false);
      QDialog* dialog = os::DialogWindowOf(window);
      dialog->show();
      dialog->repaint();
      QApplication::processEvents();
      rows = window.routes.GetItemCount();
      // The first window of each benchmark run; later ones also hold what the
      // allocator kept from the windows before them. A fresh process that
      // shows one window holds less than this.
      if (shownMegabytes == 0) shownMegabytes = ResidentMegabytes();
      return os::IDOK;
    });
    window.DoModal();
  }
  state.counters["rows"] = rows;
  state.counters["rss_MB"] = shownMegabytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (!route_bench::EnterRouteNamespace("route_window_bench")) return 1;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  char name[] = "route_window_bench";
  char* qtArgv[] = {name, nullptr};
  QApplication app(qtArgc, qtArgv);
  os::AfxSetResourceModule(&TivestaResources());
  os::RecordingMessageBoxes quiet;
  for (const int size : {10000, 100000}) {
    benchmark::RegisterBenchmark("ip_route_show", route_bench::IpRouteShow)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("route_window_shown", RouteWindowShown)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
