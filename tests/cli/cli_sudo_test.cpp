// `sudo tivesta open`: sudo resets the environment (PATH, HOME, USER,
// LOGNAME and nothing else) and root has no runtime folder under /run/user
// without a login session. The command still opens the device, and the
// helper keeps its journal in root's own folder under /run, so that the next
// start takes away what a killed run left. Each run sees a /run of the
// test's own (a bind mount in a mount namespace of the child's), so nothing
// is written to this machine's.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/cli/cli_netns_test.h"
#include "tests/cli/cli_process.h"
#include "tests/support/eventually.h"
#include "tests/support/helper_children.h"
#include "tests/support/http_get.h"
#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kDevice = "10.0.0.5";

class CliSudoTest : public clitest::CliNetnsTest {
 protected:
  void SetUp() override {
    CliNetnsTest::SetUp();
    if (IsSkipped()) return;
    if (::getuid() != 0) GTEST_SKIP() << "runs as root, as sudo would";
    run_ = dir_ + "/run";
    empty_ = dir_ + "/no-qt-plugins";
    std::filesystem::create_directories(run_);
    std::filesystem::create_directories(empty_);
    ::chmod(run_.c_str(), 0755);
  }

  // As `sudo tivesta ARGS` runs it: stdout and stderr to files of the test's.
  pid_t StartAsSudo(const std::vector<std::string>& args) {
    out_ = dir_ + "/sudo.out";
    err_ = dir_ + "/sudo.err";
    const int outFd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errFd = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (outFd < 0 || errFd < 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(run_.c_str(), "/run", nullptr, MS_BIND, nullptr) != 0 ||
          ::mount(empty_.c_str(), TIVESTA_QT_PLATFORMS_DIR, nullptr, MS_BIND, nullptr) != 0) {
        ::_exit(125);
      }
      ::dup2(outFd, STDOUT_FILENO);
      ::dup2(errFd, STDERR_FILENO);
      const int devNull = ::open("/dev/null", O_RDONLY);
      if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
      std::vector<std::string> argv{TIVESTA_PROGRAM_PATH};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> argp;
      for (auto& a : argv) argp.push_back(a.data());
      argp.push_back(nullptr);
      std::string env[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root", "USER=root",
                           "LOGNAME=root", "QT_QPA_PLATFORM=xcb"};
      char* envp[] = {env[0].data(), env[1].data(), env[2].data(),
                      env[3].data(), env[4].data(), nullptr};
      ::execve(argp[0], argp.data(), envp);
      ::_exit(127);
    }
    ::close(outFd);
    ::close(errFd);
    return child;
  }

  bool SessionOpen() {
    return tivesta_test::Eventually(
        [&] { return tivesta_test::ReadFile(out_) == std::string("http://") + kDevice + "\n"; },
        15s);
  }
  std::string Errors() { return tivesta_test::ReadFile(err_); }

  std::string run_;
  std::string empty_;
  std::string out_;
  std::string err_;
};

TEST_F(CliSudoTest, OpenWorksAndCtrlCPutsTheHostBack) {
  ASSERT_TRUE(StartLink());
  const std::string before = Routes();
  const pid_t pid = StartAsSudo({"open", kDevice, "--no-browser", "--yes"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(SessionOpen()) << Errors();
  EXPECT_NE(tivesta_test::HttpGet(kDevice).find("200"), std::string::npos);
  // The journal is root's, in root's own folder.
  struct stat st {};
  ASSERT_EQ(::stat((run_ + "/tivesta").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::kill(pid, SIGINT);
  EXPECT_EQ(clitest::WaitForExit(pid, 10000), 130) << Errors();
  EXPECT_EQ(Routes(), before);
  EXPECT_EQ(Errors().find("group"), std::string::npos) << Errors();
}

TEST_F(CliSudoTest, WhatAKilledRunLeftIsTakenAwayByTheNextStart) {
  ASSERT_TRUE(StartLink());
  const std::string before = Routes();
  const pid_t pid = StartAsSudo({"open", kDevice, "--no-browser", "--yes"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(SessionOpen()) << Errors();
  const std::vector<pid_t> helpers = tivesta_test::HelperChildren(pid);
  ASSERT_EQ(helpers.size(), 1u);
  ::kill(helpers[0], SIGKILL);
  ::kill(pid, SIGKILL);
  clitest::WaitForExit(pid, 10000);
  // The killed helper is this test's to reap once its parent is gone (the
  // fixture is a subreaper).
  EXPECT_TRUE(tivesta_test::Eventually(
      [&] { return ::waitpid(helpers[0], nullptr, WNOHANG) == helpers[0]; }, 10s));
  EXPECT_NE(Routes(), before) << "the killed run's route stays until a start";

  const pid_t next = StartAsSudo({"list", "--wait", "0.5"});
  ASSERT_GT(next, 0);
  clitest::WaitForExit(next, 30000);
  EXPECT_EQ(Routes(), before) << Errors();
}

}  // namespace
