// A test case that runs the real window (the window driver) in network
// namespaces of its own, with a runtime folder of its own for the helper's
// journal. The helper outlives a killed window: the test process reaps it as
// a child subreaper and sees it end.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/device_link.h"

namespace uitest {

class WindowNetnsTest : public tivesta_test::NetnsTest {
 protected:
  void SetUp() override {
    NetnsTest::SetUp();
    if (IsSkipped()) return;
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::signal(SIGPIPE, SIG_IGN);
    char dir[] = "/tmp/tivesta-window-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    NetnsTest::TearDown();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // The PC's routes, every table.
  std::string Routes() {
    return link().RunInPc({"ip", "-4", "route", "show", "table", "all"}).output;
  }
  // Its routes and the neighbour entries someone made on purpose: what every
  // ending must leave as it found it.
  std::string Tables() {
    std::string tables = Routes();
    std::istringstream all(link().RunInPc({"ip", "-4", "neigh", "show"}).output);
    for (std::string line; std::getline(all, line);) {
      if (line.find("PERMANENT") != std::string::npos || line.find("NOARP") != std::string::npos) {
        tables += line + "\n";
      }
    }
    return tables;
  }

  std::string dir_;
};

}  // namespace uitest
