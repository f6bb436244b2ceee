// The route table read and the route listing on 10,000 and 100,000 routes,
// next to `ip -4 route show table main` on the same table in the same run.
// Everything happens in a network namespace this program makes for itself.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/route_table_namespace.h"
#include "hostnet/routes.h"
#include "platform/ui/memory_list_view.h"
#include "platform/ui/message_box.h"

namespace {

void RouteTableRead(benchmark::State& state) {
  route_bench::EnsureRoutes(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TableSlot<os::MIB_IPFORWARDTABLE> table;
    if (ReadIpForwardTable(table, os::TRUE) != os::NO_ERROR) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(table->dwNumEntries);
  }
}

void RouteListing(benchmark::State& state) {
  route_bench::EnsureRoutes(static_cast<int>(state.range(0)));
  os::MemoryListView list;
  for (auto _ : state) {
    ShowIpForwardTable(list, false);
    benchmark::DoNotOptimize(list.GetItemCount());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!route_bench::EnterRouteNamespace("route_read_bench")) return 1;
  os::RecordingMessageBoxes quiet;
  for (const int size : {10000, 100000}) {
    benchmark::RegisterBenchmark("ip_route_show", route_bench::IpRouteShow)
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
