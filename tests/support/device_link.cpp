/*
 * Builds and tears down a test network: a veth pair from the test's namespace into a device
 * namespace held by a child, with the device simulator run there against files in a temporary
 * folder. The constructor makes the namespace, then the pair, the PC side's settings and
 * addresses, the config file and the simulator; on any failure it undoes what was made and
 * rethrows. The destructor undoes the same in the same order. Control and the log readers talk to
 * the running simulator, and NetnsTest puts each test into a fresh namespace and owns its links.
 */
#include "tests/support/device_link.h"

#include <errno.h>
#include <net/if.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace tivesta_test {
namespace {

// Escapes quotes and backslashes: a"b becomes "a\"b".
std::string Quoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Joins with single spaces, for error messages.
std::string Join(const std::vector<std::string>& argv) {
  std::string text;
  for (const auto& a : argv) text += (text.empty() ? "" : " ") + a;
  return text;
}

// Splits on any whitespace; empty or blank lines give no words.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace

// Model and name are quoted because they may hold spaces or quotes; mac and ip are written as they
// are.
std::string SimDevice::Line() const {
  std::string line =
      "mac=" + mac + " ip=" + ip + " model=" + Quoted(model) + " name=" + Quoted(name);
  if (!extra.empty()) line += " " + extra;
  return line;
}

std::vector<SimDevice> NumberedDevices(std::size_t count, const std::string& extra) {
  std::vector<SimDevice> devices;
  for (std::size_t i = 0; i < count; ++i) {
    char mac[18];
    // High byte (i>>8)&0xFF and low byte i&0xFF: i = 300 (0x12C) gives 0a:1b:2c:00:01:2c.
    std::snprintf(mac, sizeof mac, "0a:1b:2c:00:%02zx:%02zx", (i >> 8) & 0xFF, i & 0xFF);
    SimDevice d;
    d.mac = mac;
    // Third octet i/250 and fourth i%250+1, so the fourth stays within 1..250: i = 300 gives
    // 10.0.1.51.
    d.ip = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    d.model = "KX-" + std::to_string(i);
    d.name = "dev" + std::to_string(i);
    d.extra = extra;
    devices.push_back(d);
  }
  return devices;
}

std::string LogEntry::Field(const std::string& key) const {
  const auto it = fields.find(key);
  return it == fields.end() ? std::string() : it->second;
}

DeviceLink::DeviceLink(LinkOptions options) : options_(std::move(options)) {
  // Checked before anything is made, so the namespace the test started in never gets the link.
  if (!InThrowawayNamespace()) {
    throw std::runtime_error(
        "refusing to make a link in the namespace the test started in: call "
        "EnterFreshNetworkNamespace() first (NetnsTest does)");
  }
  // mkdtemp replaces the XXXXXX in place, so the array then holds the folder's name.
  char dirTemplate[] = "/tmp/tivesta-link-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = dirTemplate;
  controlPath_ = dir_ + "/control";
  logPath_ = dir_ + "/devices.log";
  configPath_ = dir_ + "/devices.conf";
  try {
    // A non-zero result is an errno value, worded through generic_category.
    if (const int error = holder_.Start(); error != 0) {
      throw std::runtime_error(std::string("device namespace: ") +
                               std::generic_category().message(error));
    }
    const auto& pc = options_.pcInterface;
    // Both ends are made here, in the test's own namespace, and the device end
    // moves straight into the device namespace.
    Check({"ip", "link", "add", "name", pc, "type", "veth", "peer", "name",
           options_.deviceInterface, "netns", std::to_string(holder_.pid())});
    // Set right after creation, so both the catch block and the destructor delete the pair.
    linkMade_ = true;
    if (!options_.pcMac.empty()) Check({"ip", "link", "set", "dev", pc, "address", options_.pcMac});
    WriteProcSys("/proc/sys/net/ipv6/conf/" + pc + "/disable_ipv6", "1");
    if (options_.pcRpFilter >= 0) {
      const auto value = std::to_string(options_.pcRpFilter);
      // The kernel applies the larger of the "all" value and the interface's value, so both must
      // be written for 0 to switch the filter off.
      WriteProcSys("/proc/sys/net/ipv4/conf/all/rp_filter", value);
      WriteProcSys("/proc/sys/net/ipv4/conf/" + pc + "/rp_filter", value);
    }
    for (const auto& address : options_.pcAddresses) {
      Check({"ip", "addr", "add", address, "dev", pc});
    }
    Check({"ip", "link", "set", "dev", pc, "up"});
    // Written before the simulator starts, since it reads this file through --config.
    std::ofstream config(configPath_);
    for (const auto& device : options_.devices) config << device.Line() << '\n';
    config.close();
    if (options_.startSimulator) StartSimulator();
  } catch (...) {
    // Undoes in the destructor's order; StopSimulator and the folder removal are harmless when
    // nothing was started.
    StopSimulator();
    if (linkMade_) RunCommand({"ip", "link", "del", "dev", options_.pcInterface});
    holder_.Stop();
    std::filesystem::remove_all(dir_);
    throw;
  }
}

DeviceLink::~DeviceLink() {
  StopSimulator();
  // Deleting one end removes the pair at once; the device namespace itself is
  // freed later by the kernel, and its end must not linger under our name.
  if (linkMade_) RunCommand({"ip", "link", "del", "dev", options_.pcInterface});
  holder_.Stop();
  std::error_code ignored;
  // The error_code form keeps the destructor from throwing.
  std::filesystem::remove_all(dir_, ignored);
}

void DeviceLink::Check(const std::vector<std::string>& argv) const {
  const auto result = RunCommand(argv);
  if (result.exitCode != 0) {
    throw std::runtime_error(Join(argv) + " failed: " + result.output);
  }
}

void DeviceLink::StartSimulator() {
  // A non-zero pid means a simulator is running, so a second start does nothing.
  if (simulator_ > 0) return;
  std::vector<std::string> argv{TIVESTA_DEVICESIM_PATH,
                                "--interface",
                                options_.deviceInterface,
                                "--control",
                                controlPath_,
                                "--log",
                                logPath_,
                                "--config",
                                configPath_,
                                "--http-port",
                                std::to_string(options_.httpPort)};
  simulator_ = SpawnInNamespaceOf(holder_.pid(), argv, dir_ + "/simulator.out");
  if (simulator_ <= 0) {
    simulator_ = 0;
    throw std::runtime_error("cannot start " + std::string(TIVESTA_DEVICESIM_PATH));
  }
  // Ready once the control socket answers: it is opened after everything else.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG reaps a simulator that has already ended, so a failed start is reported with its
    // output at once rather than after 30 s.
    if (waitpid(simulator_, &status, WNOHANG) == simulator_) {
      simulator_ = 0;
      throw std::runtime_error("the simulator ended at start: " + SimulatorOutput());
    }
    if (Control("ping") == "ok") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  StopSimulator();
  throw std::runtime_error("the simulator did not answer within 30 s: " + SimulatorOutput());
}

void DeviceLink::StopSimulator() {
  if (simulator_ <= 0) return;
  // No clean-up wanted from it: its links go with the veth pair, which the
  // kernel removes with all of them in one step, while the simulator deletes
  // them one by one (about 20 ms each); a restarted simulator replaces any
  // links of a killed one.
  kill(simulator_, SIGKILL);
  // Waits for the killed child so it leaves no zombie, retrying when a signal interrupts the wait.
  while (waitpid(simulator_, nullptr, 0) < 0 && errno == EINTR) {
  }
  simulator_ = 0;
}

std::string DeviceLink::SimulatorOutput() const {
  return ReadFile(dir_ + "/simulator.out");
}

std::string DeviceLink::Control(const std::string& command) const {
  // One connection per command, closed on every path.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "error: socket";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path too long for sun_path is cut; the last byte stays zero from the zeroed struct, so the
  // path stays terminated.
  std::strncpy(address.sun_path, controlPath_.c_str(), sizeof address.sun_path - 1);
  // A 10 s receive timeout ends the read loop when the simulator stays silent.
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return "error: cannot reach the simulator";
  }
  const std::string line = command + "\n";
  // MSG_NOSIGNAL turns a closed peer into an error rather than a SIGPIPE.
  if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    close(fd);
    return "error: cannot send";
  }
  // Bytes are read one at a time up to the newline, which is dropped; on end of file or timeout,
  // whatever arrived so far is returned.
  std::string answer;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') answer += c;
  close(fd);
  return answer;
}

std::vector<std::string> DeviceLink::LogLines() const {
  std::vector<std::string> lines;
  const auto text = ReadFile(logPath_);
  std::size_t start = 0;
  // Only complete lines: the simulator may be writing the next one.
  for (std::size_t eol; (eol = text.find('\n', start)) != std::string::npos; start = eol + 1) {
    lines.push_back(text.substr(start, eol - start));
  }
  return lines;
}

std::vector<LogEntry> DeviceLink::LogEntries() const {
  std::vector<LogEntry> entries;
  for (const auto& line : LogLines()) {
    const auto words = Words(line);
    if (words.empty()) continue;
    LogEntry entry;
    entry.kind = words[0];
    for (std::size_t i = 1; i < words.size(); ++i) {
      const auto eq = words[i].find('=');
      // Words without '=' are skipped, and a repeated key keeps its last value.
      if (eq != std::string::npos) entry.fields[words[i].substr(0, eq)] = words[i].substr(eq + 1);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::size_t DeviceLink::CountLog(const std::vector<std::string>& words) const {
  std::size_t count = 0;
  for (const auto& line : LogLines()) {
    const auto have = Words(line);
    bool all = true;
    for (const auto& w : words) {
      bool found = false;
      // A word counts only as a whole word; with an empty list every line counts.
      for (const auto& h : have) found = found || h == w;
      all = all && found;
    }
    if (all) ++count;
  }
  return count;
}

std::size_t DeviceLink::WaitForLog(const std::vector<std::string>& words, std::size_t count,
                                   std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto seen = CountLog(words);
    // Checked before sleeping, so a count already reached returns at once; on timeout the result
    // may be below `count`.
    if (seen >= count || std::chrono::steady_clock::now() >= deadline) return seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

CommandResult DeviceLink::RunInPc(const std::vector<std::string>& argv) const {
  return RunCommand(argv);
}

CommandResult DeviceLink::RunInDevice(const std::vector<std::string>& argv) const {
  return RunCommandInNamespaceOf(holder_.pid(), argv);
}

int DeviceLink::pcIfIndex() const {
  // if_nametoindex gives 0 when no such interface exists.
  return static_cast<int>(if_nametoindex(options_.pcInterface.c_str()));
}

std::string DeviceLink::pcMac() const {
  ifreq request{};
  std::strncpy(request.ifr_name, options_.pcInterface.c_str(), sizeof request.ifr_name - 1);
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const bool ok = fd >= 0 && ioctl(fd, SIOCGIFHWADDR, &request) == 0;
  if (fd >= 0) close(fd);
  // An empty string when the socket or the hardware-address request fails.
  if (!ok) return {};
  const auto* b = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4],
                b[5]);
  return text;
}

void NetnsTest::SetUp() {
  const int error = EnterFreshNetworkNamespace();
  // Only EPERM skips; any other error fails the test.
  if (error == EPERM) GTEST_SKIP() << "cannot create a network namespace (EPERM): needs root";
  ASSERT_EQ(error, 0) << "entering a fresh network namespace: "
                      << std::generic_category().message(error);
  char folder[] = "/tmp/tivesta-runtime-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  runtimeDir_ = folder;
  ::setenv("XDG_RUNTIME_DIR", folder, 1);
}

void NetnsTest::TearDown() {
  while (!links_.empty()) links_.pop_back();
  if (!runtimeDir_.empty()) {
    ::unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(runtimeDir_);
  }
}

bool NetnsTest::StartLink(LinkOptions options) {
  try {
    links_.push_back(std::make_unique<DeviceLink>(std::move(options)));
    return true;
  } catch (const std::exception& e) {
    // A failed constructor becomes a recorded test failure instead of an exception.
    ADD_FAILURE() << "setting up the PC/device link: " << e.what();
    return false;
  }
}

}  // namespace tivesta_test
