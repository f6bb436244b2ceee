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

  std::string dir_;
};

}  // namespace uitest
