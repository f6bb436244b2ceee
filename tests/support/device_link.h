// A PC and simulated devices on one link, for tests:
//
//   test process (PC namespace)            device namespace (held by a child)
//   lo up, pcInterface 192.168.1.20/24 ==== deviceInterface -- tivesta-devicesim
//                                   veth pair                  (one macvlan per device)
//
// The test process first moves itself into a fresh namespace (NetnsTest does
// that in SetUp); the link, the device namespace and the simulator are made
// by DeviceLink and removed by its destructor. See tools/devicesim/README.md
// for the device words, control commands and log lines.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/netns.h"
#include "tests/support/process.h"

namespace tivesta_test {

struct SimDevice {
  std::string mac = "0a:1b:2c:3d:4e:5f";
  std::string ip = "10.0.0.5";
  std::string model = "KX-100";
  std::string name = "office";
  // Further device words: "version=1 memo=1 scheme=23 reply=subnet answer=first
  // session=deny" and so on.
  std::string extra;

  std::string Line() const;  // the device line the simulator reads
};

// `count` devices with distinct MACs 0a:1b:2c:00:HH:LL and addresses
// 10.0.H.L+1 (H, L from the index), model "KX-<index>", name "dev<index>".
std::vector<SimDevice> NumberedDevices(std::size_t count, const std::string& extra = "");

struct LinkOptions {
  std::vector<std::string> pcAddresses{"192.168.1.20/24"};
  std::string pcMac;  // empty: whatever the kernel picks
  std::vector<SimDevice> devices{SimDevice{}};
  std::string pcInterface = "tv-pc";
  std::string deviceInterface = "tv-dev";
  int httpPort = 80;
  // The PC side's reverse-path filter: a namespace inherits the host's value,
  // and a strict or loose filter drops the replies of a device in another
  // subnet unless some route covers it. -1 leaves the inherited value.
  int pcRpFilter = 0;
  bool startSimulator = true;
};

// One parsed log line: kind is "rx", "tx" or "note"; fields hold key=value.
struct LogEntry {
  std::string kind;
  std::map<std::string, std::string> fields;
  std::string Field(const std::string& key) const;
};

class DeviceLink {
 public:
  // Throws std::runtime_error saying what failed (the output of the failing
  // command or of the simulator), and before anything is made when the process
  // is still in the namespace it was started in.
  explicit DeviceLink(LinkOptions options);
  ~DeviceLink();
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  // Sends one control command and returns the simulator's one-line answer
  // ("ok ...", "error ..."), or "error: ..." when the simulator cannot be reached.
  std::string Control(const std::string& command) const;

  std::vector<std::string> LogLines() const;
  std::vector<LogEntry> LogEntries() const;
  // Lines that hold every one of `words` as a whole word ("rx", "cmd=5").
  std::size_t CountLog(const std::vector<std::string>& words) const;
  // Waits until CountLog(words) >= count; returns the last count seen.
  std::size_t WaitForLog(const std::vector<std::string>& words, std::size_t count = 1,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  CommandResult RunInPc(const std::vector<std::string>& argv) const;
  CommandResult RunInDevice(const std::vector<std::string>& argv) const;

  // Starts the simulator (when startSimulator was false, or after Stop).
  void StartSimulator();
  void StopSimulator();

  const LinkOptions& options() const { return options_; }
  const std::string& pcInterface() const { return options_.pcInterface; }
  int pcIfIndex() const;
  std::string pcMac() const;  // "xx:xx:xx:xx:xx:xx"
  pid_t deviceNamespacePid() const { return holder_.pid(); }
  pid_t simulatorPid() const { return simulator_; }
  const std::string& logPath() const { return logPath_; }
  const std::string& controlPath() const { return controlPath_; }
  const std::string& workDir() const { return dir_; }

 private:
  void Check(const std::vector<std::string>& argv) const;
  std::string SimulatorOutput() const;

  LinkOptions options_;
  NamespaceHolder holder_;
  std::string dir_;
  std::string controlPath_;
  std::string logPath_;
  std::string configPath_;
  pid_t simulator_ = 0;
  bool linkMade_ = false;
};

// Puts every test case in a fresh network namespace; skips when namespaces
// cannot be made (EPERM). Start a link with ASSERT_TRUE(StartLink(...)); a
// second StartLink with other interface names adds a second link (a second
// PC interface, its own device namespace and simulator). Threads started
// before SetUp stay in the namespace the test began in; later ones inherit
// the fresh one.
class NetnsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Records a test failure and returns false when the link cannot be made.
  bool StartLink(LinkOptions options = {});
  DeviceLink& link(std::size_t index = 0) { return *links_.at(index); }

 private:
  std::vector<std::unique_ptr<DeviceLink>> links_;
  // The user's runtime folder, as a desktop session gives one: the helper
  // keeps its journal there and changes nothing without it.
  std::string runtimeDir_;
};

}  // namespace tivesta_test
