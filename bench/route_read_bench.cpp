// The route table read and the route listing on 10,000 and 100,000 routes,
// next to `ip -4 route show table main` on the same table in the same run.
// Everything happens in a network namespace this program makes for itself.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostnet/routes.h"
#include "platform/ui/memory_list_view.h"
#include "platform/ui/message_box.h"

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

void IpRouteShow(benchmark::State& state) {
  EnsureRoutes(static_cast<int>(state.range(0)));
  for (auto _ : state) Exec({"ip", "-4", "route", "show", "table", "main"});
}

void RouteTableRead(benchmark::State& state) {
  EnsureRoutes(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TableSlot<os::MIB_IPFORWARDTABLE> table;
    if (ReadIpForwardTable(table, os::TRUE) != os::NO_ERROR) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(table->dwNumEntries);
  }
}

void RouteListing(benchmark::State& state) {
  EnsureRoutes(static_cast<int>(state.range(0)));
  os::MemoryListView list;
  for (auto _ : state) {
    ShowIpForwardTable(list, false);
    benchmark::DoNotOptimize(list.GetItemCount());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (unshare(CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "route_read_bench: cannot make a network namespace: %s\n",
                 std::strerror(errno));
    return 1;
  }
  if (!Exec({"ip", "link", "set", "lo", "up"}) ||
      !Exec({"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"}) ||
      !Exec({"ip", "link", "set", "v0", "up"}) ||
      !Exec({"ip", "addr", "add", "192.168.1.10/24", "dev", "v0"})) {
    std::fprintf(stderr, "route_read_bench: cannot build the namespace's link\n");
    return 1;
  }
  os::RecordingMessageBoxes quiet;
  for (const int size : {10000, 100000}) {
    benchmark::RegisterBenchmark("ip_route_show", IpRouteShow)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ReadIpForwardTable", RouteTableRead)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ShowIpForwardTable", RouteListing)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
