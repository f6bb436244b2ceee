/*
 * Runs guards once in main before any network change. SafeToRun refuses the namespace of init and
 * of the parent process, and any interface whose ethtool driver is not veth. PlainInterfaceName
 * limits the names that may reach ip commands.
 */
#include "tools/devicesim/safety.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace devicesim {
namespace {

// Two namespace links name the same namespace when their stat device and inode match. A failed
// stat counts as different.
bool SameNamespace(const char* a, const char* b) {
  struct stat sa {};
  struct stat sb {};
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_ino == sb.st_ino && sa.st_dev == sb.st_dev;
}

}  // namespace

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
  // ifr_name needs room for the terminating zero, which the zeroed ifreq supplies. With a 16-byte
  // field, 15 characters is the most.
  if (interfaceName.size() >= sizeof request.ifr_name) {
    why = "interface name too long";
    return false;
  }
  std::memcpy(request.ifr_name, interfaceName.c_str(), interfaceName.size());
  request.ifr_data = reinterpret_cast<char*>(&info);
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const bool asked = fd >= 0 && ioctl(fd, SIOCETHTOOL, &request) == 0;
  if (fd >= 0) close(fd);
  // A failed socket or ioctl is treated the same as a driver other than veth.
  if (!asked || std::strcmp(info.driver, "veth") != 0) {
    why = "refusing to run on " + interfaceName + ": not a veth interface";
    return false;
  }
  return true;
}

bool PlainInterfaceName(const std::string& text, std::size_t most) {
  if (text.empty() || text.size() > most) return false;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') {
      return false;
    }
  }
  return true;
}

}  // namespace devicesim
