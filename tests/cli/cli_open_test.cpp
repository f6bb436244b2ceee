// `tivesta open` run for real against a simulated device in another subnet:
// the URL it prints loads the device's page, and every ending (Ctrl+C,
// SIGTERM, SIGHUP, the device's close, a denial, no answer, SIGKILL) leaves
// the route table and the permanent neighbour entries as they were.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "platform/kernel/session_lock.h"
#include "tests/cli/cli_netns_test.h"
#include "tests/cli/cli_process.h"
#include "tests/support/helper_children.h"
#include "tests/support/http_get.h"
#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;
using clitest::CliNetnsTest;
using clitest::WaitForText;
using tivesta_test::ReadFile;

constexpr const char* kDevice = "10.0.0.5";

class CliOpenTest : public CliNetnsTest {
 protected:
  pid_t StartOpen(const std::string& target = kDevice) {
    out_ = dir_ + "/open.out";
    err_ = dir_ + "/open.err";
    return clitest::StartHeadless(TIVESTA_PROGRAM_PATH, {"open", target, "--no-browser", "--yes"},
                                  dir_, out_, err_);
  }
  // Until the session is open: the URL is printed once the device accepted.
  bool WaitForSession() { return WaitForText(out_, std::string("http://") + kDevice, 10s); }
  std::string Errors() { return ReadFile(err_); }

  std::string out_;
  std::string err_;
};

struct Ending {
  const char* name;
  int signal;        // 0: the device ends it
  int status;        // the exit status it ends with
  const char* line;  // the last status line says
};

TEST_F(CliOpenTest, EveryEndingOfAnOpenSessionPutsTheHostBack) {
  ASSERT_TRUE(StartLink());
  const std::string before = Tables();
  const Ending endings[] = {
      {"Ctrl+C", SIGINT, 130, "ended by Ctrl+C"},
      {"SIGTERM", SIGTERM, 143, "ended by SIGTERM"},
      {"SIGHUP", SIGHUP, 129, "ended by SIGHUP"},
      {"the device's close", 0, 7, "the device closed the session"},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    const pid_t pid = StartOpen();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForSession()) << Errors();
    EXPECT_EQ(ReadFile(out_), std::string("http://") + kDevice + "\n");
    EXPECT_NE(tivesta_test::HttpGet(kDevice).find("200"), std::string::npos);
    EXPECT_NE(Tables(), before);
    if (ending.signal != 0) {
      ::kill(pid, ending.signal);
    } else {
      EXPECT_EQ(link().Control("session-close 0"), "ok");
    }
    EXPECT_EQ(clitest::WaitForExit(pid, 10000), ending.status) << Errors();
    EXPECT_NE(Errors().find(ending.line), std::string::npos) << Errors();
    // Said once, though the device accepts each of the repeated requests.
    EXPECT_EQ(Errors().find("the session is open"), Errors().rfind("the session is open"))
        << Errors();
    EXPECT_EQ(Tables(), before);
  }
}

TEST_F(CliOpenTest, ABrowserThatCannotStartIsToldAndTheSessionStays) {
  ASSERT_TRUE(StartLink());
  out_ = dir_ + "/open.out";
  err_ = dir_ + "/open.err";
  // A display to open on, and a browser that does not exist.
  const pid_t pid =
      clitest::StartHeadless(TIVESTA_PROGRAM_PATH, {"open", kDevice, "--yes"}, dir_, out_, err_,
                             {"DISPLAY=:4242", "BROWSER=/nonexistent/browser"});
  ASSERT_TRUE(WaitForSession()) << Errors();
  EXPECT_TRUE(WaitForText(err_, "could not start a web browser", 10s)) << Errors();
  EXPECT_NE(Errors().find(std::string("yourself:\ntivesta: http://") + kDevice), std::string::npos)
      << Errors();
  EXPECT_NE(tivesta_test::HttpGet(kDevice).find("200"), std::string::npos);
  ::kill(pid, SIGINT);
  EXPECT_EQ(clitest::WaitForExit(pid, 10000), 130) << Errors();
}

TEST_F(CliOpenTest, ADenialAndNoAnswerEndItWithTheirOwnStatus) {
  ASSERT_TRUE(StartLink());
  const std::string before = Tables();

  ASSERT_EQ(link().Control("set 0 session=deny"), "ok");
  pid_t pid = StartOpen();
  EXPECT_EQ(clitest::WaitForExit(pid, 10000), 5) << Errors();
  EXPECT_NE(Errors().find("tivesta: KX-100 denied the session"), std::string::npos) << Errors();
  EXPECT_EQ(ReadFile(out_), "");
  EXPECT_EQ(Tables(), before);

  ASSERT_EQ(link().Control("set 0 session=silent"), "ok");
  pid = StartOpen();
  EXPECT_EQ(clitest::WaitForExit(pid, 15000), 6) << Errors();
  EXPECT_NE(Errors().find("tivesta: KX-100 did not answer the session request"), std::string::npos)
      << Errors();
  EXPECT_EQ(Tables(), before);
}

TEST_F(CliOpenTest, SigkillLeavesNothingOnceTheHelperHasSeenItGo) {
  ASSERT_TRUE(StartLink());
  const std::string before = Tables();
  const pid_t pid = StartOpen();
  ASSERT_TRUE(WaitForSession()) << Errors();
  ::kill(pid, SIGKILL);
  EXPECT_EQ(clitest::WaitForExit(pid, 5000), 128 + SIGKILL);
  // The helper, ours now as the subreaper, puts the tables back and exits.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (Tables() != before && std::chrono::steady_clock::now() < end) {
    ::waitpid(-1, nullptr, WNOHANG);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(Tables(), before);
}

TEST_F(CliOpenTest, AHelperThatDiesEndsTheSessionAndANewOnePutsTheHostBack) {
  ASSERT_TRUE(StartLink());
  const std::string before = Tables();
  const pid_t pid = StartOpen();
  ASSERT_TRUE(WaitForSession()) << Errors();
  const std::vector<pid_t> helpers = tivesta_test::HelperChildren(pid);
  ASSERT_EQ(helpers.size(), 1u);
  const pid_t helper = helpers.front();
  ::kill(helper, SIGKILL);
  EXPECT_EQ(clitest::WaitForExit(pid, 10000), 8) << Errors();
  EXPECT_NE(Errors().find("helper program ended unexpectedly"), std::string::npos) << Errors();
  EXPECT_EQ(Tables(), before);
}

TEST_F(CliOpenTest, ASecondSessionIsRefusedAndAListLeavesTheFirstOneItsRoute) {
  ASSERT_TRUE(StartLink());
  const std::string before = Tables();
  const pid_t pid = StartOpen();
  ASSERT_TRUE(WaitForSession()) << Errors();
  const std::string during = Tables();

  const clitest::CliRun second = Tivesta({"open", kDevice, "--yes", "--no-browser"});
  EXPECT_EQ(second.exitCode, 4) << second.errors;
  EXPECT_NE(second.errors.find("another Tivesta session of yours"), std::string::npos)
      << second.errors;
  // A list beside it starts a helper of its own, which leaves the other's alone.
  const clitest::CliRun list = Tivesta({"list", "--wait", "1"});
  EXPECT_EQ(list.exitCode, 0) << list.errors;
  EXPECT_NE(list.output.find(kDevice), std::string::npos) << list.output;
  EXPECT_EQ(Tables(), during);
  EXPECT_NE(tivesta_test::HttpGet(kDevice).find("200"), std::string::npos);
  // Not even for a moment: the session's helper would have put it back.
  EXPECT_EQ(Errors().find("was removed from this PC's tables"), std::string::npos) << Errors();

  ::kill(pid, SIGINT);
  EXPECT_EQ(clitest::WaitForExit(pid, 10000), 130) << Errors();
  EXPECT_EQ(Tables(), before);
}

TEST_F(CliOpenTest, ASessionOfTheWindowKeepsOpenFromStartingAnother) {
  ASSERT_TRUE(StartLink());
  const std::string before = Tables();
  // The lock the window's session holds, taken as it takes it (same user,
  // namespace and runtime folder).
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  os::SessionLock windowSession;
  ASSERT_EQ(windowSession.Take(), os::SessionLock::Result::Taken);
  const clitest::CliRun open = Tivesta({"open", kDevice, "--yes", "--no-browser"});
  EXPECT_EQ(open.exitCode, 4) << open.errors;
  EXPECT_NE(open.errors.find("another Tivesta session of yours"), std::string::npos) << open.errors;
  EXPECT_EQ(Tables(), before);
  windowSession.Release();
}

// One verdict per device in list and open: a device the PC reaches as it
// stands is opened directly, whatever its firmware (a version-2 device takes
// no session, and needs none here).
TEST_F(CliOpenTest, ADeviceThePcReachesDirectlyNeedsNoSession) {
  tivesta_test::LinkOptions options;
  options.devices = {{"0a:1b:2c:3d:4e:5f", "192.168.1.50", "KX-100", "office", ""},
                     {"0a:1b:2c:3d:4e:60", "192.168.1.51", "KX-2", "old", "version=2"}};
  ASSERT_TRUE(StartLink(options));
  const std::string before = Tables();
  const clitest::CliRun list = Tivesta({"list", "--wait", "1"});
  EXPECT_EQ(list.exitCode, 0) << list.errors;
  std::istringstream lines(list.output);
  int direct = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.substr(line.size() - 7), " direct") << line;
    ++direct;
  }
  EXPECT_EQ(direct, 2) << list.output;
  const struct {
    const char* target;
    const char* url;
  } cases[] = {{"192.168.1.50", "http://192.168.1.50\n"},
               {"0a1b.2c3d.4e60", "http://192.168.1.51\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const clitest::CliRun open = Tivesta({"open", c.target, "--yes", "--no-browser"});
    EXPECT_EQ(open.exitCode, 0) << open.errors;
    EXPECT_EQ(open.output, c.url);
    EXPECT_NE(open.errors.find("directly; no session is needed"), std::string::npos) << open.errors;
    EXPECT_EQ(Tables(), before);
  }
}

TEST_F(CliOpenTest, ADeviceThatDoesNotAnswerIsNotOpened) {
  ASSERT_TRUE(StartLink());
  const std::string before = Tables();
  const clitest::CliRun run = Tivesta({"open", "0a:1b:2c:3d:4e:99", "--yes", "--no-browser"});
  EXPECT_EQ(run.exitCode, 1) << run.errors;
  EXPECT_NE(run.errors.find("no device 0a:1b:2c:3d:4e:99 answered"), std::string::npos)
      << run.errors;
  EXPECT_EQ(Tables(), before);
  // Without --yes and no terminal to ask at, nothing is done.
  const clitest::CliRun unasked = Tivesta({"open", kDevice, "--no-browser"});
  EXPECT_EQ(unasked.exitCode, 3) << unasked.errors;
  EXPECT_NE(unasked.errors.find("add --yes"), std::string::npos) << unasked.errors;
}

}  // namespace
