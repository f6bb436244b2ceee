// Every answer is heard from the first request, with the capable helper
// receiving for the sockets: a script's short wait never gets a false
// "Not Found!". (The socket's own copy of an answer comes a moment before the
// helper's; the receiver once slept out the rest of its pass on it.)
#include <string>

#include "gtest/gtest.h"
#include "tests/cli/cli_netns_test.h"

namespace {

using clitest::CliNetnsTest;

TEST_F(CliNetnsTest, AShortWaitHearsTheDeviceEveryTime) {
  ASSERT_TRUE(StartLink());
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    const clitest::CliRun list = Tivesta({"list", "--wait", "0.3"});
    ASSERT_EQ(list.exitCode, 0) << list.errors;
    EXPECT_NE(list.output.find("10.0.0.5"), std::string::npos) << list.output;
  }
}

}  // namespace
