// Discovery against simulated devices, in a network namespace of its own:
//   BM_FirstProductRow: wall time from BeginKXFind (which sends the first
//     request) to the first product row with one answering device: the
//     device's reply to its row, plus one request's way there;
//   BM_HundredDeviceBurst: wall time until 100 devices that answer at once
//     are all listed;
//   BM_CliListFirstLine, BM_CliListHundredLines: `tivesta list` against the
//     same 100 devices, from the program's start (helper and all) to its first
//     line on standard output, and to its 100th;
//   BM_CliAnswerToLine: one device, from its answer arriving on the PC's
//     interface (seen by a packet socket of the bench's) to its line on
//     `tivesta list`'s standard output;
//   BM_CliShortWaitFinds: of 20 runs of `tivesta list --wait 0.3`, how many
//     listed the device (counter "found").
// Run as root; it never touches the machine's own interfaces.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// `tivesta list` with `args`, its standard output on the returned pipe.
pid_t StartList(const std::vector<const char*>& args, const std::string& runtime, int& out) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    std::vector<char*> argv{const_cast<char*>("tivesta"), const_cast<char*>("list")};
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    ::execv(TIVESTA_PROGRAM_PATH, argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  out = fds[0];
  return child;
}

// A device's find reply on the PC's interface: UDP from port 7778, command 2.
bool IsFindReply(const unsigned char* packet, ssize_t n) {
  if (n < 20 || (packet[0] >> 4) != 4 || packet[9] != 17) return false;
  const std::size_t ihl = (packet[0] & 0xF) * 4u;
  if (static_cast<std::size_t>(n) < ihl + 8 + 12) return false;
  const unsigned char* udp = packet + ihl;
  const unsigned char* payload = udp + 8;
  return ((udp[0] << 8) | udp[1]) == 7778 && payload[8] == 0 && payload[9] == 0 &&
         payload[10] == 0 && payload[11] == 2;
}

// Milliseconds from the device's first answer on the wire to the first line
// on standard output; 0 when either never came.
double TimeAnswerToLine() {
  char runtime[] = "/tmp/tivesta-bench-XXXXXX";
  if (::mkdtemp(runtime) == nullptr) return 0;
  const int wire = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_IP));
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_IP);
  at.sll_ifindex = static_cast<int>(::if_nametoindex("tv-pc"));
  if (wire < 0 || ::bind(wire, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) return 0;
  int out = -1;
  const pid_t child = StartList({"--wait", "1"}, runtime, out);
  std::optional<std::chrono::steady_clock::time_point> answered, printed;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!printed && std::chrono::steady_clock::now() < end) {
    pollfd fds[2] = {{wire, POLLIN, 0}, {out, POLLIN, 0}};
    if (::poll(fds, 2, 100) <= 0) continue;
    const auto now = std::chrono::steady_clock::now();
    unsigned char packet[2048];
    for (ssize_t n; (n = ::recv(wire, packet, sizeof packet, 0)) > 0;) {
      if (!answered && IsFindReply(packet, n)) answered = now;
    }
    if (fds[1].revents & POLLIN) {
      char buffer[4096];
      const ssize_t n = ::read(out, buffer, sizeof buffer);
      if (n > 0 && std::find(buffer, buffer + n, '\n') != buffer + n) printed = now;
      if (n <= 0) break;
    }
  }
  char buffer[4096];
  while (::read(out, buffer, sizeof buffer) > 0) {
  }
  ::close(out);
  ::close(wire);
  ::waitpid(child, nullptr, 0);
  std::filesystem::remove_all(runtime);
  if (!answered || !printed) return 0;
  return std::chrono::duration<double, std::milli>(*printed - *answered).count();
}

void BM_CliAnswerToLine(benchmark::State& state) {
  const auto link = Link({tivesta_test::SimDevice{}});
  for (auto _ : state) state.SetIterationTime(TimeAnswerToLine() / 1000.0);
}
BENCHMARK(BM_CliAnswerToLine)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_CliShortWaitFinds(benchmark::State& state) {
  const auto link = Link({tivesta_test::SimDevice{}});
  int found = 0;
  for (auto _ : state) {
    for (int run = 0; run < 20; ++run) {
      char runtime[] = "/tmp/tivesta-bench-XXXXXX";
      if (::mkdtemp(runtime) == nullptr) continue;
      int out = -1;
      const pid_t child = StartList({"--wait", "0.3"}, runtime, out);
      std::string text;
      char buffer[4096];
      for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
      ::close(out);
      int status = 0;
      ::waitpid(child, &status, 0);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
          text.find("10.0.0.5") != std::string::npos) {
        ++found;
      }
      std::filesystem::remove_all(runtime);
    }
  }
  state.counters["found"] = found;
}
BENCHMARK(BM_CliShortWaitFinds)->Iterations(1)->Unit(benchmark::kMillisecond);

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
