// tivesta-devicesim: simulated devices on one interface of a network namespace
// made for them. See README.md for the command line, the device lines, the
// control commands and the log format.
#include <errno.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "discovery/datagram.h"
#include "tools/devicesim/device_config.h"
#include "tools/devicesim/http_page.h"
#include "tools/devicesim/link_setup.h"
#include "tools/devicesim/packet_port.h"
#include "tools/devicesim/simulator.h"

namespace {

using namespace devicesim;

volatile sig_atomic_t stopSignal = 0;

void OnSignal(int) {
  stopSignal = 1;
}

struct Options {
  std::string interfaceName;
  std::string controlPath;
  std::string logPath;
  std::string linkPrefix = "tvd";
  int httpPort = 80;
  std::vector<DeviceConfig> devices;
};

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
      o.httpPort = std::atoi(value.c_str());
    } else if (arg == "--device") {
      if (!AddDevice(value, o, "--device")) return why = "bad device", false;
    } else if (arg == "--config") {
      std::ifstream in(value);
      if (!in) return why = "cannot read the config file", false;
      int number = 0;
      for (std::string line; std::getline(in, line);) {
        ++number;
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
  const auto plainName = [](const std::string& text, std::size_t most) {
    if (text.empty() || text.size() > most) return false;
    for (char c : text) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') {
        return false;
      }
    }
    return true;
  };
  if (!plainName(o.interfaceName, 15)) return why = "bad --interface name", false;
  if (o.controlPath.empty()) return why = "--control is required", false;
  if (o.devices.empty()) return why = "no device given", false;
  if (!plainName(o.linkPrefix, 15 - std::to_string(o.devices.size()).size())) {
    return why =
               "--link-prefix must be letters, digits, -, _ or . and leave room for the device "
               "number",
           false;
  }
  if (o.httpPort < 0 || o.httpPort > 65535) return why = "bad --http-port", false;
  return true;
}

bool SameNamespace(const char* a, const char* b) {
  struct stat sa {};
  struct stat sb {};
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_ino == sb.st_ino && sa.st_dev == sb.st_dev;
}

// The simulator adds links, addresses and routes: it must never do that in the
// namespace the machine itself runs in. It runs only on a veth interface, and
// not in the namespace of init or of the process that started it (a namespace
// made for it is entered by the starter or by `unshare -n`/`ip netns exec`).
bool SafeToRun(const std::string& interfaceName, std::string& why) {
  const std::string parent = "/proc/" + std::to_string(getppid()) + "/ns/net";
  if (SameNamespace("/proc/self/ns/net", "/proc/1/ns/net") ||
      SameNamespace("/proc/self/ns/net", parent.c_str())) {
    why =
        "refusing to run in the network namespace it was started from; start it in a "
        "namespace made for it (see scripts/netns-link)";
    return false;
  }
  ethtool_drvinfo info{};
  info.cmd = ETHTOOL_GDRVINFO;
  ifreq request{};
  if (interfaceName.size() >= sizeof request.ifr_name) {
    why = "interface name too long";
    return false;
  }
  std::memcpy(request.ifr_name, interfaceName.c_str(), interfaceName.size());
  request.ifr_data = reinterpret_cast<char*>(&info);
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const bool asked = fd >= 0 && ioctl(fd, SIOCETHTOOL, &request) == 0;
  if (fd >= 0) close(fd);
  if (!asked || std::strcmp(info.driver, "veth") != 0) {
    why = "refusing to run on " + interfaceName + ": not a veth interface";
    return false;
  }
  return true;
}

int OpenControl(const std::string& path, std::string& error) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) {
    error = "control path too long";
    return -1;
  }
  struct stat existing {};
  if (lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      error = "control path exists and is not a socket";
      return -1;
    }
    unlink(path.c_str());
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  const mode_t old = umask(0077);
  const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  listen(fd, 8) == 0;
  umask(old);
  if (!ok) {
    error = "control socket: " + std::string(std::strerror(errno));
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// Takes the unicast datagrams the PC sends to a device's address, so the
// device's kernel does not answer them with "port unreachable".
int OpenUdpSink() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(DevicePort);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Client {
  int fd;
  std::size_t device;  // for web clients
  std::string buffer;
};

void SendAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

int Run(const Options& options) {
  std::string error;
  LinkSetup link(options.interfaceName, options.linkPrefix);
  if (!link.Create(options.devices, error)) {
    std::fprintf(stderr, "tivesta-devicesim: setting up %s: %s\n", options.interfaceName.c_str(),
                 error.c_str());
    return 1;
  }
  PacketPort port;
  if (!port.Open(options.interfaceName, DevicePort, error)) {
    std::fprintf(stderr, "tivesta-devicesim: %s\n", error.c_str());
    return 1;
  }
  const int sink = OpenUdpSink();
  std::vector<int> httpListeners;
  if (options.httpPort != 0) {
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
    logFd = open(options.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0) {
      std::fprintf(stderr, "tivesta-devicesim: log %s: %s\n", options.logPath.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }

  SimulatorHooks hooks;
  hooks.sendFrame = [&port](std::span<const std::uint8_t> frame) { port.Send(frame); };
  hooks.log = [logFd](const std::string& line) {
    const std::string text = line + '\n';
    // One write per line, so a reader never sees two lines interleaved.
    if (write(logFd, text.data(), text.size()) < 0) {
    }
  };
  hooks.changeAddress = [&link](std::size_t device, std::uint32_t oldIp, std::uint32_t newIp,
                                std::string& why) {
    return link.ChangeAddress(device, oldIp, newIp, why);
  };
  Simulator simulator(options.devices, hooks);

  // The control socket comes last: once it answers, everything else is ready.
  const int control = OpenControl(options.controlPath, error);
  if (control < 0) {
    std::fprintf(stderr, "tivesta-devicesim: %s\n", error.c_str());
    return 1;
  }
  std::vector<Client> controlClients;
  std::vector<Client> webClients;

  while (!stopSignal && !simulator.quitRequested()) {
    std::vector<pollfd> fds;
    fds.push_back({port.fd(), POLLIN, 0});
    fds.push_back({sink, POLLIN, 0});
    fds.push_back({control, POLLIN, 0});
    for (int fd : httpListeners) fds.push_back({fd, POLLIN, 0});
    for (const auto& c : controlClients) fds.push_back({c.fd, POLLIN, 0});
    for (const auto& c : webClients) fds.push_back({c.fd, POLLIN, 0});
    const std::size_t polledControl = controlClients.size();
    const std::size_t polledWeb = webClients.size();

    int timeout = -1;
    if (const auto next = simulator.NextDeadline()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count();
      timeout = left < 0 ? 0 : static_cast<int>(left) + 1;
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      std::perror("tivesta-devicesim: poll");
      break;
    }
    simulator.OnTime(Clock::now());
    std::size_t at = 0;
    if (fds[at++].revents != 0) {
      while (auto frame = port.Receive()) {
        if (!frame->empty()) simulator.OnFrame(*frame, Clock::now());
      }
    }
    if (fds[at++].revents != 0) {
      char discard[2048];
      while (sink >= 0 && recv(sink, discard, sizeof discard, 0) >= 0) {
      }
    }
    if (fds[at++].revents != 0) {
      const int fd = accept4(control, nullptr, nullptr, SOCK_CLOEXEC);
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
      auto& client = controlClients[k];
      char buffer[4096];
      const ssize_t n = read(client.fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(client.fd);
        client.fd = -1;
        continue;
      }
      client.buffer.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t eol; (eol = client.buffer.find('\n')) != std::string::npos;) {
        std::string line = client.buffer.substr(0, eol);
        client.buffer.erase(0, eol + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        SendAll(client.fd, simulator.OnControl(line) + "\n");
      }
    }
    for (std::size_t k = 0; k < polledWeb; ++k) {
      if (fds[at++].revents == 0) continue;
      auto& client = webClients[k];
      char buffer[4096];
      const ssize_t n = read(client.fd, buffer, sizeof buffer);
      if (n > 0) client.buffer.append(buffer, static_cast<std::size_t>(n));
      const bool complete = client.buffer.find("\r\n\r\n") != std::string::npos ||
                            client.buffer.find("\n\n") != std::string::npos;
      if (n > 0 && !complete && client.buffer.size() < 16384) continue;
      if (n > 0 || complete) {
        SendAll(client.fd, HttpResponse(simulator.devices()[client.device].config));
      }
      close(client.fd);
      client.fd = -1;
    }
    std::erase_if(controlClients, [](const Client& c) { return c.fd < 0; });
    std::erase_if(webClients, [](const Client& c) { return c.fd < 0; });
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
  if (!SafeToRun(options.interfaceName, reason)) {
    std::fprintf(stderr, "tivesta-devicesim: %s\n", reason.c_str());
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return Run(options);
}
