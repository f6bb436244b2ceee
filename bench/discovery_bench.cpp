// Discovery against simulated devices, in a network namespace of its own:
//   BM_FirstProductRow: wall time from BeginKXFind (which sends the first
//     request) to the first product row with one answering device: the
//     device's reply to its row, plus one request's way there;
//   BM_HundredDeviceBurst: wall time until 100 devices that answer at once
//     are all listed.
// Run as root; it never touches the machine's own interfaces.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "core/adapter_table.h"
#include "core/product_table.h"
#include "core/session_state.h"
#include "discovery/endpoints.h"
#include "discovery/kx_find.h"
#include "platform/kernel/clock.h"
#include "platform/ui/memory_list_view.h"
#include "platform/ui/memory_window.h"
#include "tests/support/device_link.h"
#include "tests/support/netns.h"

namespace {

struct Discovery {
  os::MemoryListView products, routes, adapters;
  os::MemoryWindow window;

  explicit Discovery(const tivesta_test::DeviceLink& link) {
    ResetAdapterTable();
    std::snprintf(AdapterTable[0].AdapterIp, AddressTextSize, "192.168.1.20");
    std::snprintf(AdapterTable[0].AdapterMask, AddressTextSize, "255.255.255.0");
    unsigned mac[6] = {};
    std::sscanf(link.pcMac().c_str(), "%x:%x:%x:%x:%x:%x", &mac[0], &mac[1], &mac[2], &mac[3],
                &mac[4], &mac[5]);
    for (int i = 0; i < 6; ++i) AdapterTable[0].AdapterMac[i] = static_cast<std::uint8_t>(mac[i]);
    adapters.InsertItem(0, "192.168.1.20");
    os::AfxSetMainWnd(&window);
  }

  // One run from BeginKXFind until `rows` products are listed; the sockets are
  // closed again afterwards so that every run starts alike.
  std::chrono::duration<double> Run(int rows) {
    ClearProductTable();
    ResetSessionState();
    products.DeleteAllItems();
    ResetDiscoveryForTesting();
    AttachLists(&products, &routes, &adapters);
    const auto start = std::chrono::steady_clock::now();
    BeginKXFind();
    while (products.GetItemCount() < rows)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EndKXFind();
    return elapsed;
  }
};

std::unique_ptr<tivesta_test::DeviceLink> Link(std::vector<tivesta_test::SimDevice> devices) {
  tivesta_test::LinkOptions options;
  options.devices = std::move(devices);
  return std::make_unique<tivesta_test::DeviceLink>(options);
}

void BM_FirstProductRow(benchmark::State& state) {
  const auto link = Link({tivesta_test::SimDevice{}});
  Discovery discovery(*link);
  for (auto _ : state) state.SetIterationTime(discovery.Run(1).count());
}
BENCHMARK(BM_FirstProductRow)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_HundredDeviceBurst(benchmark::State& state) {
  const auto link = Link(tivesta_test::NumberedDevices(100));
  Discovery discovery(*link);
  for (auto _ : state) state.SetIterationTime(discovery.Run(100).count());
}
BENCHMARK(BM_HundredDeviceBurst)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (const int error = tivesta_test::EnterFreshNetworkNamespace(); error != 0) {
    std::fprintf(stderr, "discovery_bench: cannot make a network namespace (errno %d)\n", error);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  os::AfxSetMainWnd(nullptr);
  return 0;
}
