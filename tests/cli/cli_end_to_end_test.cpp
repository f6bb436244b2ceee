// `tivesta list` (and the headless start of the command line) run for real:
// the program in the PC namespace, simulated devices across veth pairs in
// another subnet, Qt's platform plugins hidden and no display.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "tests/cli/cli_netns_test.h"
#include "tests/cli/cli_process.h"
#include "tests/support/device_link.h"

namespace {

using clitest::CliNetnsTest;
using clitest::CliRun;
using clitest::RunHeadless;
using tivesta_test::LinkOptions;
using tivesta_test::SimDevice;

// getline drops a final empty piece, so output ending in a newline yields no trailing empty line,
// and the line count below stays exact.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ls is run the same headless way the program is. Exit 0 with empty output shows that the platform
// plugin folder exists but appears empty inside the runs.
TEST(CliHeadless, TheTestsHideTheQtPlatformPlugins) {
  // mkdtemp rewrites the XXXXXX in place, so the name must be a writable array. The folder is
  // removed right after the run.
  char dir[] = "/tmp/tivesta-cli-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const CliRun ls = RunHeadless("/bin/ls", {"-A", TIVESTA_QT_PLATFORMS_DIR}, dir);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(ls.exitCode, 0) << ls.errors;
  EXPECT_EQ(ls.output, "");
}

TEST_F(CliNetnsTest, ListNamesEveryDeviceWithItsAdapter) {
  StartThreeDevices();
  if (HasFatalFailure()) return;
  // Taken before any run, so the end of the test can show that listing left the routes untouched.
  const std::string routesBefore = Routes();

  const CliRun text = Tivesta({"list", "--wait", "2"});
  ASSERT_EQ(text.exitCode, 0) << text.errors;
  // Two devices share tv-pc, and KX-9 is alone on tv-pc2 in its own subnet, as StartThreeDevices
  // sets them up.
  const std::map<std::string, std::string> adapterOf = {
      {"KX-0", "tv-pc"}, {"KX-1", "tv-pc"}, {"KX-9", "tv-pc2"}};
  const std::vector<std::string> lines = Lines(text.output);
  ASSERT_EQ(lines.size(), 3u) << text.output;
  for (const std::string& line : lines) {
    std::istringstream fields(line);
    std::string model, name, mac, ip, version, adapter, reach;
    // Each text line has whitespace-separated columns in this order. Only model, version, adapter
    // and reach are checked, and a device reached through a session shows "session".
    fields >> model >> name >> mac >> ip >> version >> adapter >> reach;
    ASSERT_TRUE(adapterOf.count(model)) << line;
    EXPECT_EQ(adapter, adapterOf.at(model)) << line;
    EXPECT_EQ(version, "v3") << line;
    EXPECT_EQ(reach, "session") << line;
  }

  const CliRun json = Tivesta({"list", "--json", "--wait", "2"});
  ASSERT_EQ(json.exitCode, 0) << json.errors;
  const nlohmann::json devices = nlohmann::json::parse(json.output);
  ASSERT_TRUE(devices.is_array());
  ASSERT_EQ(devices.size(), 3u) << json.output;
  std::map<std::string, nlohmann::json> byMac;
  // Keyed by MAC, since nothing relies on the order of the JSON array.
  for (const auto& d : devices) byMac[d.at("mac").get<std::string>()] = d;
  ASSERT_TRUE(byMac.count("0a:1b:2c:01:00:01")) << json.output;
  const nlohmann::json& third = byMac.at("0a:1b:2c:01:00:01");
  EXPECT_EQ(third.at("model"), "KX-9");
  EXPECT_EQ(third.at("system_name"), "dev9");
  EXPECT_EQ(third.at("ip"), "10.0.1.1");
  EXPECT_EQ(third.at("adapter"), "tv-pc2");
  EXPECT_EQ(third.at("adapter_ip"), "192.168.2.20");
  EXPECT_EQ(third.at("version"), 3);
  EXPECT_EQ(third.at("session_supported"), true);
  EXPECT_EQ(third.at("reach"), "session");
  EXPECT_EQ(third.at("url"), "http://10.0.1.1");
  EXPECT_EQ(byMac.at("0a:1b:2c:00:00:00").at("adapter"), "tv-pc");
  EXPECT_EQ(byMac.at("0a:1b:2c:00:00:01").at("adapter"), "tv-pc");

  // One port only: the other port's device is neither asked nor listed.
  const CliRun one = Tivesta({"list", "--json", "--wait", "1", "--adapter", "tv-pc2"});
  ASSERT_EQ(one.exitCode, 0) << one.errors;
  const nlohmann::json only = nlohmann::json::parse(one.output);
  ASSERT_EQ(only.size(), 1u) << one.output;
  EXPECT_EQ(only[0].at("model"), "KX-9");

  // Listing devices in other subnets, whether on every port or on one, leaves the route table
  // exactly as it was.
  EXPECT_EQ(Routes(), routesBefore);
}

// With the simulator not started, the link is up but no device answers.
TEST_F(CliNetnsTest, ListWithNobodyAnsweringExitsOneAndSaysWhy) {
  LinkOptions options;
  options.startSimulator = false;
  ASSERT_TRUE(StartLink(options));
  const CliRun text = Tivesta({"list", "--wait", "1"});
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_EQ(text.output, "");
  EXPECT_NE(text.errors.find("tivesta: no device answered on tv-pc (192.168.1.20)"),
            std::string::npos)
      << text.errors;
  // The port was named while the wait ran, not only at its end.
  EXPECT_NE(text.errors.find("tivesta: searching on tv-pc (192.168.1.20) for 1 s"),
            std::string::npos)
      << text.errors;

  // -q keeps the error and drops the rest.
  const CliRun json = Tivesta({"list", "--json", "--wait", "1", "-q"});
  EXPECT_EQ(json.exitCode, 1);
  // Even when nothing is found, --json writes an empty array to standard output and still exits 1.
  EXPECT_EQ(nlohmann::json::parse(json.output), nlohmann::json::array());
  // The quiet run's standard error is exactly the one failure line, so the "searching" progress
  // line is gone.
  EXPECT_EQ(json.errors, "tivesta: no device answered on tv-pc (192.168.1.20)\n");
}

// An unknown adapter exits 2, apart from the 1 for no answer, and the error also names tv-pc, the
// adapter that does exist.
TEST_F(CliNetnsTest, ListOnAnAdapterThatDoesNotExistExitsTwo) {
  ASSERT_TRUE(StartLink());
  const CliRun run = Tivesta({"list", "--adapter", "nope"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.errors.find("no adapter named 'nope'"), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("tv-pc"), std::string::npos) << run.errors;
}

}  // namespace
