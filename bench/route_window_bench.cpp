// The route list as the window shows it: the main window's template with its
// real route list, offscreen, filled from the kernel's table of 10,000 and
// 100,000 routes and painted, next to `ip -4 route show table main` on the same
// table in the same run. The resident memory while the first filled window of
// a run is up is reported beside the time. Everything happens in a network namespace this
// program makes for itself.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostnet/routes.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_dialog.h"
#include "resources/resource.h"

namespace {

int currentRoutes = 0;

// Runs a program with an argument vector; its output goes to /dev/null.
bool Exec(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Adds host routes 10.x.y.z/32 until the main table has `count` of them.
void EnsureRoutes(int count) {
  if (currentRoutes >= count) return;
  // mkstemp: a fresh file of our own, never one somebody placed at a guessable name.
  char path[] = "/tmp/tivesta-bench-routes.XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return;
  FILE* batch = fdopen(fd, "w");
  for (int i = currentRoutes; i < count; ++i) {
    std::fprintf(batch, "route add 10.%d.%d.%d/32 dev v0\n", i >> 16 & 0xFF, i >> 8 & 0xFF,
                 i & 0xFF);
  }
  std::fclose(batch);
  Exec({"ip", "-batch", path});
  std::remove(path);
  currentRoutes = count;
}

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

void IpRouteShow(benchmark::State& state) {
  EnsureRoutes(static_cast<int>(state.range(0)));
  for (auto _ : state) Exec({"ip", "-4", "route", "show", "table", "main"});
}

// From the window's creation to its first paint with every route listed.
void RouteWindowShown(benchmark::State& state) {
  EnsureRoutes(static_cast<int>(state.range(0)));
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
  if (unshare(CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "route_window_bench: cannot make a network namespace: %s\n",
                 std::strerror(errno));
    return 1;
  }
  if (!Exec({"ip", "link", "set", "lo", "up"}) ||
      !Exec({"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"}) ||
      !Exec({"ip", "link", "set", "v0", "up"}) ||
      !Exec({"ip", "addr", "add", "192.168.1.10/24", "dev", "v0"})) {
    std::fprintf(stderr, "route_window_bench: cannot build the namespace's link\n");
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  char name[] = "route_window_bench";
  char* qtArgv[] = {name, nullptr};
  QApplication app(qtArgc, qtArgv);
  os::AfxSetResourceModule(&TivestaResources());
  os::RecordingMessageBoxes quiet;
  for (const int size : {10000, 100000}) {
    benchmark::RegisterBenchmark("ip_route_show", IpRouteShow)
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
