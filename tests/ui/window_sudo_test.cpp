// The window started by root through `sudo`: no XDG_RUNTIME_DIR and no
// /run/user/0. It still opens a device in another subnet (its helper keeps its
// journal in root's own folder under /run, here the test's), and Exit leaves
// the tables as they were.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "tests/support/eventually.h"
#include "tests/support/http_get.h"
#include "tests/ui/window_netns_test.h"
#include "tests/ui/window_process.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kDevice = "10.0.0.5";

class WindowSudoTest : public uitest::WindowNetnsTest {};

TEST_F(WindowSudoTest, RootWithoutARuntimeFolderOpensADeviceInAnotherSubnet) {
  if (::getuid() != 0) GTEST_SKIP() << "runs as root, as sudo would";
  ASSERT_TRUE(StartLink());
  const std::string run = dir_ + "/run";
  std::filesystem::create_directories(run);
  ::chmod(run.c_str(), 0755);
  const auto routes = [&] {
    return link().RunInPc({"ip", "-4", "route", "show", "table", "all"}).output;
  };
  const std::string before = routes();

  uitest::WindowProcess window(uitest::WindowOptions{dir_, dir_ + "/window.err", {}, false}, run);
  ASSERT_GT(window.pid(), 0);
  ASSERT_EQ(window.Command("wait-product 20", 30s), std::string("ok ") + kDevice)
      << window.ErrorOutput() << window.EventsText();
  ASSERT_EQ(window.Command("open-web"), "ok");
  ASSERT_EQ(window.Command("wait-state 2 10", 20s), "ok 2") << window.EventsText();
  EXPECT_TRUE(tivesta_test::Eventually([&] { return !tivesta_test::HttpGet(kDevice).empty(); }));
  struct stat st {};
  EXPECT_EQ(::stat((run + "/tivesta").c_str(), &st), 0) << "root's journal folder";
  ASSERT_EQ(window.Command("exit"), "ok");
  const auto status = window.WaitForExit(30s);
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << window.ErrorOutput();
  EXPECT_TRUE(tivesta_test::Eventually([&] { return routes() == before; }, 10s)) << routes();
}

}  // namespace
