// Discovery against simulated devices, in a network namespace of its own:
//   BM_FirstProductRow: wall time from BeginKXFind (which sends the first
//     request) to the first product row with one answering device: the
//     device's reply to its row, plus one request's way there;
//   BM_HundredDeviceBurst: wall time until 100 devices that answer at once
//     are all listed;
//   BM_CliListFirstLine, BM_CliListHundredLines: `tivesta list` against the
//     same 100 devices, from the program's start (helper and all) to its first
//     line on standard output, and to its 100th.
// Run as root; it never touches the machine's own interfaces.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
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

// Starts `tivesta list` and returns the seconds from its start until it has
// printed `lines` lines; the program then ends by itself after its wait.
double TimeListLines(int lines) {
  char runtime[] = "/tmp/tivesta-bench-XXXXXX";
  if (::mkdtemp(runtime) == nullptr) return 0;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return 0;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::execl(TIVESTA_PROGRAM_PATH, "tivesta", "list", "--wait", "2", nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  int seen = 0;
  double seconds = 0;
  char buffer[4096];
  for (ssize_t n; seen < lines && (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
    for (ssize_t i = 0; i < n; ++i) seen += buffer[i] == '\n';
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // The rest of its output, then its end (the helper's with it).
  while (::read(fds[0], buffer, sizeof buffer) > 0) {
  }
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  std::filesystem::remove_all(runtime);
  return seen >= lines ? seconds : 0;
}

void BM_CliListFirstLine(benchmark::State& state) {
  const auto link = Link(tivesta_test::NumberedDevices(100));
  for (auto _ : state) state.SetIterationTime(TimeListLines(1));
}
BENCHMARK(BM_CliListFirstLine)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_CliListHundredLines(benchmark::State& state) {
  const auto link = Link(tivesta_test::NumberedDevices(100));
  for (auto _ : state) state.SetIterationTime(TimeListLines(100));
}
BENCHMARK(BM_CliListHundredLines)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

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
