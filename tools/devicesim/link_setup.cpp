/*
 * Configures the network namespace for the simulated devices by driving the `ip` tool. RunIpBatch
 * feeds lines to `ip -batch -` through a pipe and keeps the tool's combined output as the error
 * text. LinkSetup::Create sets sysctls, brings up the parent interface and clears stale links. It
 * then adds one macvlan per device, named by DeviceLink, and gives each a /32 address and a
 * default route with metric index+1. ChangeAddress and Teardown use the same names, and created_
 * counts the links Teardown must delete.
 */
#include "tools/devicesim/link_setup.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <system_error>

extern char** environ;

namespace devicesim {
namespace {

// Returns whether the write and close succeeded; the buffered value is flushed on close. Create
// ignores the result.
bool WriteSysctl(const std::string& path, const char* value) {
  std::ofstream out(path);
  out << value << '\n';
  out.close();
  return static_cast<bool>(out);
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool RunIpBatch(const std::vector<std::string>& lines, std::string& error, bool force) {
  int input[2];
  int output[2];
  // O_CLOEXEC keeps the pipes out of the child except through the dup2 targets, whose copies have
  // close-on-exec cleared.
  if (pipe2(input, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::generic_category().message(errno);
    return false;
  }
  if (pipe2(output, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::generic_category().message(errno);
    close(input[0]);
    close(input[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  // stdout and stderr share one pipe, so ip's error messages end up in `said`.
  posix_spawn_file_actions_adddup2(&actions, output[1], 2);
  char arg0[] = "ip";
  char arg1[] = "-batch";
  char arg2[] = "-";
  char argForce[] = "-force";
  // With force the child runs "ip -force -batch -", which keeps going past failing lines;
  // otherwise "ip -batch -".
  char* argv[] = {arg0, force ? argForce : arg1, force ? arg1 : arg2, force ? arg2 : nullptr,
                  nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "ip", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends at once, or the read loop below would never see EOF while
  // the parent still held output[1].
  close(input[0]);
  close(output[1]);
  if (spawned != 0) {
    close(input[1]);
    close(output[0]);
    error = std::string("cannot start ip: ") + std::generic_category().message(spawned);
    return false;
  }
  std::string batch;
  for (const auto& line : lines) batch += line + '\n';
  WriteAll(input[1], batch);
  // Closing the write end gives ip end of input, so it finishes the batch and exits.
  close(input[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  close(output[0]);
  int status = 0;
  // waitpid is retried on EINTR so the child is reaped and its status read.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  while (!said.empty() && said.back() == '\n') said.pop_back();
  error = "ip: " + (said.empty() ? std::string("failed") : said);
  return false;
}

std::string LinkSetup::DeviceLink(std::size_t device) const {
  return prefix_ + std::to_string(device);
}

bool LinkSetup::Create(const std::vector<DeviceConfig>& devices, std::string& error) {
  const std::string conf = "/proc/sys/net/ipv4/conf/";
  // Answer ARP only on the device whose address is asked for, or every macvlan
  // would answer for every device; no reverse-path filter, since the devices
  // and the PC sit in different subnets on purpose.
  WriteSysctl(conf + "all/arp_ignore", "1");
  WriteSysctl(conf + "all/rp_filter", "0");
  WriteSysctl(conf + "default/rp_filter", "0");
  WriteSysctl(conf + interface_ + "/rp_filter", "0");
  // Keep the link quiet: no IPv6 router solicitations or DAD in captures.
  WriteSysctl("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1");
  WriteSysctl("/proc/sys/net/ipv6/conf/" + interface_ + "/disable_ipv6", "1");

  std::vector<std::string> lines{"link set dev lo up", "link set dev " + interface_ + " up"};
  if (!RunIpBatch(lines, error)) return false;
  // Links of an earlier run that was killed; the namespace is ours alone.
  lines.clear();
  // Only the names 0..size-1 are cleared. With force, a link that does not exist just fails its
  // own line.
  for (std::size_t i = 0; i < devices.size(); ++i) lines.push_back("link del dev " + DeviceLink(i));
  std::string ignored;
  // The result is ignored: in a clean namespace every one of these lines fails.
  RunIpBatch(lines, ignored, true);
  lines.clear();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const auto link = DeviceLink(i);
    lines.push_back("link add name " + link + " link " + interface_ + " address " +
                    MacText(devices[i].mac) + " type macvlan mode bridge");
  }
  if (!RunIpBatch(lines, error)) {
    created_ = devices.size();  // remove whatever part was made
    return false;
  }
  created_ = devices.size();
  lines.clear();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const auto link = DeviceLink(i);
    // A /32 address brings no subnet route, so each device's traffic follows its own default
    // route. The distinct metrics 1, 2, ... let these default routes coexist in one table, with
    // device 0 preferred.
    lines.push_back("addr add " + Ipv4Text(devices[i].ip) + "/32 dev " + link);
    lines.push_back("link set dev " + link + " up");
    lines.push_back("route add default dev " + link + " metric " + std::to_string(i + 1));
  }
  // If this batch fails, created_ is already set, so Teardown still removes the links.
  return RunIpBatch(lines, error);
}

bool LinkSetup::ChangeAddress(std::size_t device, std::uint32_t oldIp, std::uint32_t newIp,
                              std::string& error) {
  const auto link = DeviceLink(device);
  // New address first: removing a link's last address flushes its routes.
  return RunIpBatch({"addr add " + Ipv4Text(newIp) + "/32 dev " + link,
                     "addr del " + Ipv4Text(oldIp) + "/32 dev " + link,
                     "route replace default dev " + link + " metric " + std::to_string(device + 1)},
                    error);
}

void LinkSetup::Teardown() {
  if (created_ == 0) return;
  std::string ignored;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < created_; ++i) lines.push_back("link del dev " + DeviceLink(i));
  // Forced, so one missing link does not stop the rest from being deleted; failures are ignored.
  RunIpBatch(lines, ignored, true);
  // Reset so a second Teardown does nothing.
  created_ = 0;
}

}  // namespace devicesim
