// `tivesta list --watch` run for real: started where no port has an address
// yet, it lists a device behind a veth pair made after it started, tells the
// port as it comes and goes, and ends with 130 on Ctrl+C; with --json every
// line is one JSON object.
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/cli/cli_netns_test.h"
#include "tests/cli/cli_process.h"
#include "tests/support/eventually.h"
#include "tests/support/helper_children.h"
#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;
using tivesta_test::ReadFile;

class CliWatchTest : public clitest::CliNetnsTest {
 protected:
  // Started, and watching (it says so once it has read the adapters).
  pid_t StartWatch(std::vector<std::string> args) {
    out_ = dir_ + "/watch.out";
    err_ = dir_ + "/watch.err";
    args.insert(args.begin(), {"list", "--watch"});
    const pid_t pid = clitest::StartHeadless(TIVESTA_PROGRAM_PATH, args, dir_, out_, err_);
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(WaitFor(err_, "tivesta: watching for devices and ports; Ctrl+C ends"))
        << ReadFile(err_);
    EXPECT_EQ(tivesta_test::HelperChildren(pid).size(), 1u);
    return pid;
  }
  bool WaitFor(const std::string& path, const std::string& text) {
    return tivesta_test::Eventually([&] { return ReadFile(path).find(text) != std::string::npos; },
                                    20s);
  }

  std::string out_;
  std::string err_;
};

TEST_F(CliWatchTest, ListsADeviceOnAPortMadeAfterItStartedAndEndsWith130OnCtrlC) {
  const pid_t pid = StartWatch({});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(StartLink());
  EXPECT_TRUE(WaitFor(out_, "10.0.0.5")) << ReadFile(err_);
  EXPECT_TRUE(WaitFor(err_, "tivesta: port tv-pc has 192.168.1.20 (mask 255.255.255.0)"))
      << ReadFile(err_);
  const std::string out = ReadFile(out_);
  EXPECT_EQ(out.rfind("KX-100", 0), 0u) << out;
  EXPECT_NE(out.find("tv-pc"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "each device once: " << out;

  ASSERT_EQ(::kill(pid, SIGINT), 0);
  EXPECT_EQ(clitest::WaitForExit(pid, 20000), 130) << ReadFile(err_);
}

TEST_F(CliWatchTest, WithJsonEachLineIsOneObjectForADeviceOrAPort) {
  const pid_t pid = StartWatch({"--json"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(StartLink());
  ASSERT_TRUE(WaitFor(out_, "\"ip\": \"10.0.0.5\"")) << ReadFile(err_);
  ASSERT_EQ(link().RunInPc({"ip", "link", "del", "tv-pc"}).exitCode, 0);
  EXPECT_TRUE(WaitFor(out_, "\"change\": \"removed\"")) << ReadFile(out_);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(clitest::WaitForExit(pid, 20000), 143) << ReadFile(err_);

  std::istringstream lines(ReadFile(out_));
  std::vector<nlohmann::json> events;
  for (std::string line; std::getline(lines, line);) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(event.is_object()) << line;
    events.push_back(event);
  }
  // Its carrier may come after its address: then "connected" comes between.
  std::erase_if(events,
                [](const nlohmann::json& e) { return e.value("change", "") == "connected"; });
  ASSERT_EQ(events.size(), 3u) << ReadFile(out_);
  EXPECT_EQ(events[0]["event"], "port");
  EXPECT_EQ(events[0]["change"], "listed");
  EXPECT_EQ(events[0]["adapter"], "tv-pc");
  EXPECT_EQ(events[0]["adapter_ip"], "192.168.1.20");
  EXPECT_EQ(events[0]["mask"], "255.255.255.0");
  EXPECT_EQ(events[1]["event"], "device");
  EXPECT_EQ(events[1]["ip"], "10.0.0.5");
  EXPECT_EQ(events[1]["adapter"], "tv-pc");
  EXPECT_EQ(events[1]["reach"], "session");
  EXPECT_EQ(events[2]["event"], "port");
  EXPECT_EQ(events[2]["change"], "removed");
  EXPECT_EQ(events[2]["adapter"], "tv-pc");
  EXPECT_EQ(events[2]["adapter_ip"], "192.168.1.20");
}

}  // namespace
