// A test case that runs `tivesta` headless in network namespaces of its own,
// with a runtime folder of its own (the helper's journal, the session lock).
#pragma once

#include <string>
#include <vector>

#include "tests/cli/cli_process.h"
#include "tests/support/device_link.h"
#include "tests/ui/window_netns_test.h"

namespace clitest {

// The window tests' fixture: fresh namespaces, the helper reaped here when a
// killed command leaves it, a runtime folder of the test's own.
class CliNetnsTest : public uitest::WindowNetnsTest {
 protected:
  CliRun Tivesta(const std::vector<std::string>& args) {
    return RunHeadless(TIVESTA_PROGRAM_PATH, args, dir_);
  }
  std::string Addresses() { return link().RunInPc({"ip", "-4", "addr", "show"}).output; }

  // Two devices on the first port, one on a second port with its own subnet.
  void StartThreeDevices() {
    tivesta_test::LinkOptions first;
    first.devices = tivesta_test::NumberedDevices(2);
    ASSERT_TRUE(StartLink(first));
    tivesta_test::LinkOptions second;
    second.pcInterface = "tv-pc2";
    second.deviceInterface = "tv-dev2";
    second.pcAddresses = {"192.168.2.20/24"};
    tivesta_test::SimDevice third;
    third.mac = "0a:1b:2c:01:00:01";
    third.ip = "10.0.1.1";
    third.model = "KX-9";
    third.name = "dev9";
    second.devices = {third};
    ASSERT_TRUE(StartLink(second));
  }
};

}  // namespace clitest
