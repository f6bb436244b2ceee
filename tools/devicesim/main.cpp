// tivesta-devicesim: simulated devices on one interface of a network namespace
// made for them. See README.md for the command line, the device lines, the
// control commands and the log format.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "tools/devicesim/connections.h"
#include "tools/devicesim/device_config.h"
#include "tools/devicesim/http_page.h"
#include "tools/devicesim/link_setup.h"
#include "tools/devicesim/packet_port.h"
#include "tools/devicesim/safety.h"
#include "tools/devicesim/simulator.h"
#include "tools/devicesim/wire.h"

namespace {

using namespace devicesim;

// Set only by OnSignal; the main loop reads it at the top of each round, after poll has returned.
volatile sig_atomic_t stopSignal = 0;

void OnSignal(int) {
  stopSignal = 1;
}

// Command-line settings. Every option takes one value, and --device and --config append to devices
// rather than replacing them.
struct Options {
  std::string interfaceName;
  std::string controlPath;
  std::string logPath;
  std::string linkPrefix = "tvd";
  // 0 turns the web page off. Unparsable text becomes -1 in ParseArguments and is rejected there
  // with the out-of-range values.
  int httpPort = 80;
  std::vector<DeviceConfig> devices;
};

// Prints the reason and the usage text to stderr. Exit status 2 marks a command-line error, while
// setup failures in main and Run return 1.
int Usage(const char* why) {
  std::fprintf(stderr,
               "tivesta-devicesim: %s\n"
               "usage: tivesta-devicesim --interface IF --control SOCKET-PATH [--log FILE]\n"
               "         [--config FILE] [--device 'mac=.. ip=.. ...']... [--link-prefix P]\n"
               "         [--http-port N]   (0: no web page)\n"
               "Runs only inside a network namespace of its own; see README.md.\n",
               why);
  return 2;
}

// `where` names the source for the error message: "--device", or the config file with its line
// number, as in "FILE:7".
bool AddDevice(const std::string& line, Options& options, const std::string& where) {
  std::string error;
  auto device = ParseDeviceLine(line, error);
  if (!device) {
    std::fprintf(stderr, "tivesta-devicesim: %s: %s\n", where.c_str(), error.c_str());
    return false;
  }
  options.devices.push_back(*device);
  return true;
}

// Every option takes exactly one value, so a last option with nothing after it fails with "lacks
// its value", and a repeated scalar option keeps its last value. Checks that need all options
// (required ones, name rules, port range) run after the loop. `why` is always set to a string
// literal.
bool ParseArguments(int argc, char** argv, Options& o, const char*& why) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) {
      why = "an option lacks its value";
      return false;
    }
    const std::string value = argv[++i];
    if (arg == "--interface") {
      o.interfaceName = value;
    } else if (arg == "--control") {
      o.controlPath = value;
    } else if (arg == "--log") {
      o.logPath = value;
    } else if (arg == "--link-prefix") {
      o.linkPrefix = value;
    } else if (arg == "--http-port") {
      // A partial parse such as "80x" leaves end short of the text, and an overflow sets ec. Both
      // become -1, so the range check below rejects them.
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), o.httpPort);
      if (ec != std::errc() || end != value.data() + value.size()) o.httpPort = -1;
    } else if (arg == "--device") {
      if (!AddDevice(value, o, "--device")) return why = "bad device", false;
    } else if (arg == "--config") {
      std::ifstream in(value);
      if (!in) return why = "cannot read the config file", false;
      // Counts every line, blank and comment lines too, so the number in an error matches the line
      // in the file.
      int number = 0;
      for (std::string line; std::getline(in, line);) {
        ++number;
        // Skips lines made only of spaces, tabs and carriage returns. Any line that gets past this
        // has a non-blank character, so the search on the next line cannot return npos.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        if (line[line.find_first_not_of(" \t")] == '#') continue;
        if (!AddDevice(line, o, value + ":" + std::to_string(number))) {
          return why = "bad device", false;
        }
      }
    } else {
      why = "unknown option";
      return false;
    }
  }
  if (o.interfaceName.empty()) return why = "--interface is required", false;
  // Both go into `ip` commands: plain interface-name characters only.
  // Both go into `ip` commands.
  if (!PlainInterfaceName(o.interfaceName, 15)) return why = "bad --interface name", false;
  if (o.controlPath.empty()) return why = "--control is required", false;
  if (o.devices.empty()) return why = "no device given", false;
  // Interface names hold at most 15 characters, and DeviceLink appends the device index. The
  // prefix must leave room for as many digits as the device count has, which covers the largest
  // index. With 12 devices the prefix may have 13 characters, and the longest name with "tvd" is
  // "tvd11".
  if (!PlainInterfaceName(o.linkPrefix, 15 - std::to_string(o.devices.size()).size())) {
    return why =
               "--link-prefix must be letters, digits, -, _ or . and leave room for the device "
               "number",
           false;
  }
  if (o.httpPort < 0 || o.httpPort > 65535) return why = "bad --http-port", false;
  return true;
}

int Run(const Options& options) {
  std::string error;
  // LinkSetup's destructor calls Teardown, so the links are removed on every return from Run, the
  // early ones included.
  LinkSetup link(options.interfaceName, options.linkPrefix);
  if (!link.Create(options.devices, error)) {
    std::fprintf(stderr, "tivesta-devicesim: setting up %s: %s\n", options.interfaceName.c_str(),
                 error.c_str());
    return 1;
  }
  // One packet socket sees the frames for every device on the interface; Simulator decides per
  // frame which devices it addresses.
  PacketPort port;
  if (!port.Open(options.interfaceName, wire::kPort, error)) {
    std::fprintf(stderr, "tivesta-devicesim: %s\n", error.c_str());
    return 1;
  }
  // The descriptor may be negative. poll ignores negative descriptors, and the drain and the close
  // below check for it.
  const int sink = OpenUdpSink();
  std::vector<int> httpListeners;
  if (options.httpPort != 0) {
    // Listeners are opened in device order on links made by Create, so httpListeners[i] belongs to
    // device i. The accept loop stores that index in each web connection.
    for (std::size_t i = 0; i < options.devices.size(); ++i) {
      const int fd =
          OpenHttpListener(link.DeviceLink(i), static_cast<std::uint16_t>(options.httpPort), error);
      if (fd < 0) {
        std::fprintf(stderr, "tivesta-devicesim: %s\n", error.c_str());
        return 1;
      }
      httpListeners.push_back(fd);
    }
  }
  int logFd = STDOUT_FILENO;
  if (!options.logPath.empty()) {
    // Appends to the log file, creating it if needed, so lines from earlier runs are kept.
    logFd = open(options.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0) {
      std::fprintf(stderr, "tivesta-devicesim: log %s: %s\n", options.logPath.c_str(),
                   std::generic_category().message(errno).c_str());
      return 1;
    }
  }

  SimulatorHooks hooks;
  // The hooks hold references to port and link. simulator is declared after both and is therefore
  // destroyed first.
  hooks.sendFrame = [&port](std::span<const std::uint8_t> frame) { port.Send(frame); };
  hooks.log = [logFd](const std::string& line) {
    const std::string text = line + '\n';
    // One write per line, so a reader never sees two lines interleaved.
    if (write(logFd, text.data(), text.size()) < 0) {
    }
  };
  // Keeps the kernel address on the device's link in step when a control command moves the device
  // to a new IP.
  hooks.changeAddress = [&link](std::size_t device, std::uint32_t oldIp, std::uint32_t newIp,
                                std::string& why) {
    return link.ChangeAddress(device, oldIp, newIp, why);
  };
  Simulator simulator(options.devices, hooks);

  // The control socket comes last: once it answers, everything else is ready.
  const int control = OpenControlSocket(options.controlPath, error);
  if (control < 0) {
    std::fprintf(stderr, "tivesta-devicesim: %s\n", error.c_str());
    return 1;
  }
  std::vector<Connection> controlClients;
  std::vector<Connection> webClients;

  // Each round rebuilds the poll set, because clients come and go. The dispatch below walks fds in
  // the order it is built here: packet port, sink, control listener, HTTP listeners, control
  // clients, web clients.
  while (!stopSignal && !simulator.quitRequested()) {
    std::vector<pollfd> fds;
    fds.push_back({port.fd(), POLLIN, 0});
    fds.push_back({sink, POLLIN, 0});
    fds.push_back({control, POLLIN, 0});
    for (int fd : httpListeners) fds.push_back({fd, POLLIN, 0});
    for (const auto& c : controlClients) fds.push_back({c.fd, POLLIN, 0});
    for (const auto& c : webClients) fds.push_back({c.fd, POLLIN, 0});
    // These counts bound the client loops below, so indices into fds stay in line even after
    // accepts have grown the vectors.
    const std::size_t polledControl = controlClients.size();
    const std::size_t polledWeb = webClients.size();

    int timeout = -1;
    if (const auto next = simulator.NextDeadline()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count();
      // duration_cast truncates, so 1 ms is added to wake at or after the deadline. With 2.7 ms
      // left the cast gives 2 and the timeout is 3; a deadline already passed gives 0.
      timeout = left < 0 ? 0 : static_cast<int>(left) + 1;
    }
    // EINTR comes from SIGTERM or SIGINT. The round goes on, and the loop condition then sees
    // stopSignal.
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      std::perror("tivesta-devicesim: poll");
      break;
    }
    // Runs on every wakeup, whatever woke poll, so delayed accepts fire on time even with no
    // traffic.
    simulator.OnTime(Clock::now());
    std::size_t at = 0;
    if (fds[at++].revents != 0) {
      // Drains every queued frame until Receive returns nullopt. Empty frames are the skipped
      // outgoing ones.
      while (auto frame = port.Receive()) {
        if (!frame->empty()) simulator.OnFrame(*frame, Clock::now());
      }
    }
    if (fds[at++].revents != 0) {
      char discard[2048];
      // Datagrams on the sink are read and discarded until recv fails.
      while (sink >= 0 && recv(sink, discard, sizeof discard, 0) >= 0) {
      }
    }
    if (fds[at++].revents != 0) {
      const int fd = accept4(control, nullptr, nullptr, SOCK_CLOEXEC);
      // The device field is 0 for control clients; only the web clients' device is read.
      if (fd >= 0) controlClients.push_back({fd, 0, {}});
    }
    for (std::size_t i = 0; i < httpListeners.size(); ++i) {
      if (fds[at++].revents == 0) continue;
      const int fd = accept4(httpListeners[i], nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) webClients.push_back({fd, i, {}});
    }
    // Clients accepted in this round come after the polled ones.
    for (std::size_t k = 0; k < polledControl; ++k) {
      if (fds[at++].revents == 0) continue;
      ServeControl(controlClients[k],
                   [&simulator](std::string_view line) { return simulator.OnControl(line); });
    }
    for (std::size_t k = 0; k < polledWeb; ++k) {
      if (fds[at++].revents == 0) continue;
      const std::size_t index = webClients[k].device;
      ServeWeb(webClients[k], [&simulator, index](std::string_view request) {
        const auto& device = simulator.devices()[index].config;
        // Any path other than kExitTivestaPath gets the device's normal page.
        if (RequestedPath(request) != kExitTivestaPath) return HttpResponse(device);
        // As a real device does: its close command to the PC of the session.
        const bool sent =
            simulator.OnControl("session-close " + std::to_string(index)).rfind("ok", 0) == 0;
        return HttpExitResponse(device, sent);
      });
    }
    // Connections whose fd has gone negative are dropped only after dispatch, so indices into the
    // vectors stay valid during the round.
    std::erase_if(controlClients, [](const Connection& c) { return c.fd < 0; });
    std::erase_if(webClients, [](const Connection& c) { return c.fd < 0; });
  }

  for (const auto& c : controlClients) close(c.fd);
  for (const auto& c : webClients) close(c.fd);
  for (int fd : httpListeners) close(fd);
  if (sink >= 0) close(sink);
  close(control);
  unlink(options.controlPath.c_str());
  if (logFd != STDOUT_FILENO) close(logFd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const char* why = "";
  if (!ParseArguments(argc, argv, options, why)) return Usage(why);
  std::string reason;
  // Checked before any link, address or route is made, so a refused run changes nothing.
  if (!SafeToRun(options.interfaceName, reason)) {
    std::fprintf(stderr, "tivesta-devicesim: %s\n", reason.c_str());
    return 1;
  }
  // The handler only sets stopSignal; the loop ends at its next check and Run's cleanup follows.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // A client that closes early would otherwise kill the process with SIGPIPE on the next write to
  // it. With the signal ignored, the write fails with EPIPE instead.
  signal(SIGPIPE, SIG_IGN);
  return Run(options);
}
