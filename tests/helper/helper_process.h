// The helper program started the way the window starts it (its socket on fd
// 3, the datagram channel on fd 4, the notice channel on fd 5, no environment,
// a runtime directory for its journal), for tests that speak to it directly:
// the window's requests, forged ones, and its endings. Every wait is bounded:
// a helper that hangs fails the test instead of holding it up.
#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/iphlp/helper_protocol.h"

namespace helper_test {

// A member of the helper's group, not root, running an installed copy.
struct Member {
  uid_t uid = 0;
  gid_t group = 0;
  std::string helperPath;
};

class HelperProcess {
 public:
  // Starts TIVESTA_HELPER_PATH with `runtimeDir` (none when empty) and reads
  // its greeting; as `member` when given.
  explicit HelperProcess(const std::string& runtimeDir, const Member* member = nullptr);
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  const std::optional<os::helper_protocol::Greeting>& greeting() const { return greeting_; }
  pid_t pid() const { return pid_; }
  // The window's end of the datagram channel.
  int datagrams() const { return datagrams_; }

  // The next notice the helper sends unasked, waiting up to `timeoutMs`.
  std::optional<os::helper_protocol::Notice> NextNotice(int timeoutMs);

  // One datagram out, the reply back (nullopt when none came).
  std::optional<os::helper_protocol::Reply> Send(std::span<const std::uint8_t> bytes);
  std::optional<os::helper_protocol::Reply> Send(const os::helper_protocol::Request& request);
  // The reply's code alone (0xFFFFFFFF when none came).
  os::DWORD Code(const os::helper_protocol::Request& request);

  // The run name the helper gave itself, read from its lock file in
  // `runtimeDir`; empty when it has none.
  std::string RunName(const std::string& runtimeDir) const;

  // Stops the process where it is (SIGSTOP), and lets it go on: whatever
  // happens meanwhile reaches it all at once.
  void Pause();
  void Resume();

  // The window's end closes; waits for the helper to exit; its exit status.
  int CloseAndWait();
  // Sends the signal and waits for the exit; its wait status.
  int SignalAndWait(int signal);

 private:
  pid_t pid_ = 0;
  int fd_ = -1;
  int datagrams_ = -1;
  int notices_ = -1;
  std::optional<os::helper_protocol::Greeting> greeting_;
};

// Requests by kind, as the window sends them.
os::helper_protocol::Request Listening(unsigned ifIndex, const std::string& address,
                                       const std::string& broadcast);
os::helper_protocol::Request SessionRequest(os::helper_protocol::RequestKind kind,
                                            std::uint32_t answer = 0);

// `device` answers the helper as a real device on `wire` does: the helper
// listens on `pc` (index `ifIndex`, the PC at `pcAddress` with `broadcast`),
// a find reply (or with command 4 an address change) naming `device` and the
// wire's MAC comes from both, and the helper relays it. The id it relayed it
// with, or 0 when it did not.
std::uint32_t AnswerHelper(HelperProcess& helper, const std::string& pc, const std::string& wire,
                           unsigned ifIndex, const std::string& pcAddress,
                           const std::string& broadcast, const std::string& device,
                           std::uint8_t command = 2);

// The value of a "Cap...:" line of /proc/<pid>/status, as a number.
unsigned long long CapabilitySet(pid_t pid, const std::string& name);

}  // namespace helper_test
