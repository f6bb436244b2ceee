// `tivesta list` and `tivesta open` on the paths a technician takes in the
// field, run for real in namespaces: a port straight to the device with no
// IPv4 address, a question answered at a terminal, an SSH session whose
// pipes close, a device that moves, a port pulled during the session, a list
// cut short, and a PC whose reverse-path filter hides the device.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/cli/cli_netns_test.h"
#include "tests/cli/cli_process.h"
#include "tests/support/eventually.h"
#include "tests/support/http_get.h"
#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;
using clitest::CliNetnsTest;
using clitest::CliRun;
using clitest::CountText;
using clitest::StdStreams;
using clitest::WaitForText;
using tivesta_test::Eventually;
using tivesta_test::ReadFile;

constexpr const char* kDevice = "10.0.0.5";
constexpr const char* kLinkLocal = "inet 169.254.";

class CliFieldTest : public CliNetnsTest {
 protected:
  void StartBarePort() {
    tivesta_test::LinkOptions options;
    options.pcAddresses = {};
    ASSERT_TRUE(StartLink(options));
    ASSERT_EQ(Addresses().find(kLinkLocal), std::string::npos) << Addresses();
  }
  pid_t Start(const std::vector<std::string>& args) {
    out_ = dir_ + "/field.out";
    err_ = dir_ + "/field.err";
    return clitest::StartHeadless(TIVESTA_PROGRAM_PATH, args, dir_, out_, err_);
  }
  // Everything the host had before a run, once its helper has gone.
  void ExpectHostAsBefore(const std::string& tables, const std::string& addresses) {
    EXPECT_TRUE(Eventually([&] { return Addresses() == addresses; }, 10s)) << Addresses();
    EXPECT_EQ(Tables(), tables);
  }

  std::string out_;
  std::string err_;
};

// The typing side of a terminal whose other side is a command's standard
// input: a pseudo-terminal, so that the command sees a terminal (isatty) and
// asks its questions.
class Terminal {
 public:
  Terminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    if (name != nullptr) slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~Terminal() {
    CloseSlave();
    Hangs();
  }
  int slave() const { return slave_; }
  // The command has its own copy; the test keeps only the typing side.
  void CloseSlave() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
  }
  bool Type(const std::string& text) {
    return ::write(master_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // The terminal goes away, as when its window is closed.
  void Hangs() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// Connected with the cable alone: no DHCP on it, so no IPv4 address. Without
// a terminal nobody is asked, and nothing changes unless --link-local says
// so; the port is named with what to do, never "No Network Adaptor found".
TEST_F(CliFieldTest, ABarePortGetsALinkLocalAddressOnlyWithLinkLocal) {
  StartBarePort();
  if (HasFatalFailure()) return;
  const std::string tables = Tables();
  const std::string addresses = Addresses();
  const std::vector<std::vector<std::string>> refused = {
      {"list", "--wait", "1"},
      {"list", "--adapter", "tv-pc", "--wait", "1"},
      {"open", kDevice, "--yes", "--no-browser"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const CliRun run = Tivesta(args);
    EXPECT_EQ(run.exitCode, 1) << run.errors;
    EXPECT_EQ(run.output, "");
    EXPECT_NE(run.errors.find("tivesta: tv-pc is connected but has no IPv4 address; --link-local "
                              "gives it a link-local address"),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(run.errors.find("No Network Adaptor"), std::string::npos) << run.errors;
    ExpectHostAsBefore(tables, addresses);
  }

  const CliRun list = Tivesta({"list", "--link-local", "--json", "--wait", "1"});
  ASSERT_EQ(list.exitCode, 0) << list.errors;
  const nlohmann::json devices = nlohmann::json::parse(list.output);
  ASSERT_EQ(devices.size(), 1u) << list.output;
  EXPECT_EQ(devices[0].at("ip"), kDevice);
  EXPECT_EQ(devices[0].at("adapter"), "tv-pc");
  EXPECT_EQ(devices[0].at("adapter_ip").get<std::string>().rfind("169.254.", 0), 0u) << list.output;
  EXPECT_NE(list.errors.find("tivesta: tv-pc has the link-local address 169.254."),
            std::string::npos)
      << list.errors;
  ExpectHostAsBefore(tables, addresses);
}

TEST_F(CliFieldTest, OpenOnABarePortWithLinkLocalAndEveryChangeGoesAtTheEnd) {
  StartBarePort();
  if (HasFatalFailure()) return;
  const std::string tables = Tables();
  const std::string addresses = Addresses();
  const pid_t pid = Start({"open", kDevice, "--yes", "--no-browser", "--link-local"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForText(out_, std::string("http://") + kDevice + "\n", 30s)) << ReadFile(err_);
  EXPECT_NE(Addresses().find(kLinkLocal), std::string::npos) << Addresses();
  EXPECT_NE(Routes().find(std::string(kDevice) + " dev tv-pc "), std::string::npos) << Routes();
  EXPECT_NE(tivesta_test::HttpGet(kDevice).find("200"), std::string::npos);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(clitest::WaitForExit(pid, 30000), 143) << ReadFile(err_);
  ExpectHostAsBefore(tables, addresses);
}

// The y/N questions on a terminal: only a yes goes on, and Enter alone is no.
TEST_F(CliFieldTest, EnterAloneAnswersNoAtATerminal) {
  StartBarePort();
  if (HasFatalFailure()) return;
  const std::string tables = Tables();
  const std::string addresses = Addresses();
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> answers;  // one per question, in order
    int status;
    bool listed;
  } cases[] = {
      {"list, Enter", {"list", "--wait", "1"}, {"\n"}, 1, false},
      {"list, y", {"list", "--wait", "1"}, {"y\n"}, 0, true},
      {"open, Enter", {"open", kDevice, "--no-browser"}, {"\n"}, 3, false},
      {"open, yes then Enter", {"open", kDevice, "--no-browser"}, {"yes\n", "\n"}, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal terminal;
    ASSERT_GE(terminal.slave(), 0);
    out_ = dir_ + "/field.out";
    err_ = dir_ + "/field.err";
    StdStreams streams;
    streams.in = terminal.slave();
    streams.out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    streams.err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = clitest::StartHeadlessOn(TIVESTA_PROGRAM_PATH, c.args, dir_, streams);
    ::close(streams.out);
    ::close(streams.err);
    terminal.CloseSlave();
    ASSERT_GT(pid, 0);
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      ASSERT_TRUE(WaitForText(err_, "[y/N] ", 10s, i + 1)) << ReadFile(err_);
      ASSERT_TRUE(terminal.Type(c.answers[i]));
    }
    EXPECT_EQ(clitest::WaitForExit(pid, 30000), c.status) << ReadFile(err_);
    EXPECT_EQ(CountText(ReadFile(err_), "[y/N] "), c.answers.size()) << ReadFile(err_);
    EXPECT_EQ(ReadFile(out_).find(kDevice) != std::string::npos, c.listed) << ReadFile(out_);
    ExpectHostAsBefore(tables, addresses);
  }
}

// Over SSH without a terminal the connection's end closes the command's pipes
// and sends no signal. The session ends all the same, with the undo, and the
// status line it writes into a closed pipe does not kill it first.
TEST_F(CliFieldTest, OpenEndsWhenItsPipesClose) {
  ASSERT_TRUE(StartLink());
  const std::string before = Tables();
  int in[2];
  int out[2];
  int err[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
  ASSERT_EQ(::pipe2(err, O_CLOEXEC | O_NONBLOCK), 0);
  StdStreams streams;
  streams.in = in[0];
  streams.out = out[1];
  streams.err = err[1];
  const pid_t pid = clitest::StartHeadlessOn(
      TIVESTA_PROGRAM_PATH, {"open", kDevice, "--yes", "--no-browser"}, dir_, streams);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ASSERT_GT(pid, 0);
  std::string output;
  std::string errors;
  const auto drain = [](int fd, std::string& into) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) into.append(buffer, n);
  };
  const std::string url = std::string("http://") + kDevice + "\n";
  EXPECT_TRUE(Eventually(
      [&] {
        drain(out[0], output);
        drain(err[0], errors);
        return output == url;
      },
      10s))
      << output << errors;
  EXPECT_NE(Tables(), before);

  // Standard error first: whatever hang-up it sees, the line it writes then
  // goes into a pipe nobody reads.
  ::close(err[0]);
  ::close(out[0]);
  ::close(in[1]);
  // 129 as for SIGHUP; 141 would be SIGPIPE, and no ending at all the fault
  // this is about (the bound is generous, the ending takes moments).
  EXPECT_EQ(clitest::WaitForExit(pid, 10000), 129) << errors;
  EXPECT_EQ(Tables(), before);
}

// A closed terminal window: its other side goes, and nobody sends SIGHUP
// (it is no controlling terminal here), so only the hang-up ends the session.
TEST_F(CliFieldTest, OpenEndsWhenItsTerminalGoes) {
  ASSERT_TRUE(StartLink());
  const std::string before = Tables();
  Terminal terminal;
  ASSERT_GE(terminal.slave(), 0);
  out_ = dir_ + "/field.out";
  err_ = dir_ + "/field.err";
  StdStreams streams;
  streams.in = terminal.slave();
  streams.out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  streams.err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = clitest::StartHeadlessOn(TIVESTA_PROGRAM_PATH,
                                             {"open", kDevice, "--no-browser"}, dir_, streams);
  ::close(streams.out);
  ::close(streams.err);
  terminal.CloseSlave();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForText(err_, "[y/N] ", 10s)) << ReadFile(err_);
  ASSERT_TRUE(terminal.Type("y\n"));
  ASSERT_TRUE(WaitForText(out_, std::string("http://") + kDevice + "\n", 10s)) << ReadFile(err_);
  terminal.Hangs();
  EXPECT_EQ(clitest::WaitForExit(pid, 10000), 129) << ReadFile(err_);
  EXPECT_NE(ReadFile(err_).find("tivesta: ended: the terminal or the connection went away"),
            std::string::npos)
      << ReadFile(err_);
  EXPECT_EQ(Tables(), before);
}

TEST_F(CliFieldTest, ADeviceThatMovesHasItsNewUrlPrinted) {
  ASSERT_TRUE(StartLink());
  const std::string before = Tables();
  const pid_t pid = Start({"open", kDevice, "--yes", "--no-browser"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForText(out_, std::string("http://") + kDevice + "\n", 10s)) << ReadFile(err_);
  ASSERT_EQ(link().Control("address-changed 0 10.0.0.9").rfind("ok", 0), 0u);
  ASSERT_TRUE(WaitForText(out_, "http://10.0.0.9\n", 10s)) << ReadFile(err_);
  EXPECT_EQ(ReadFile(out_), std::string("http://") + kDevice + "\nhttp://10.0.0.9\n");
  EXPECT_NE(ReadFile(err_).find("tivesta: KX-100 moved to 10.0.0.9"), std::string::npos)
      << ReadFile(err_);
  EXPECT_NE(tivesta_test::HttpGet("10.0.0.9").find("200"), std::string::npos);
  ::kill(pid, SIGINT);
  EXPECT_EQ(clitest::WaitForExit(pid, 10000), 130) << ReadFile(err_);
  EXPECT_EQ(Tables(), before);
}

// A USB adapter pulled, or an address taken away, during the session: the
// route leads nowhere now, so the session ends at once with one sentence and
// every change of ours goes, instead of waiting for a Ctrl+C.
class CliPortGoneTest : public CliFieldTest {
 protected:
  void ExpectSessionEndsWhen(const std::vector<std::string>& change, const std::string& sentence) {
    ASSERT_TRUE(StartLink());
    const pid_t pid = Start({"open", kDevice, "--yes", "--no-browser"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForText(out_, std::string("http://") + kDevice + "\n", 10s)) << ReadFile(err_);
    ASSERT_TRUE(WaitForText(err_, "the session is open", 10s)) << ReadFile(err_);
    ASSERT_NE(Routes().find("proto 78"), std::string::npos) << Routes();
    ASSERT_EQ(link().RunInPc(change).exitCode, 0);
    EXPECT_EQ(clitest::WaitForExit(pid, 10000), 9) << ReadFile(err_);
    EXPECT_NE(ReadFile(err_).find("tivesta: " + sentence), std::string::npos) << ReadFile(err_);
    // One sentence: the helper's word on the route that went with the port
    // concerns nothing once the port has ended the session.
    EXPECT_EQ(ReadFile(err_).find("could not be put back"), std::string::npos) << ReadFile(err_);
    EXPECT_EQ(Routes().find("proto 78"), std::string::npos) << Routes();
  }
};

TEST_F(CliPortGoneTest, OpenEndsWhenItsPortLosesItsAddress) {
  ExpectSessionEndsWhen({"ip", "addr", "flush", "dev", "tv-pc"},
                        "The network port tv-pc lost its address 192.168.1.20, so the session "
                        "with KX-100 has ended.");
}

TEST_F(CliPortGoneTest, OpenEndsWhenItsPortIsRemoved) {
  ExpectSessionEndsWhen(
      {"ip", "link", "del", "tv-pc"},
      "The network port tv-pc was removed, so the session with KX-100 has ended.");
}

// The line comes as the device answers, long before the wait ends; Ctrl+C
// then keeps what was heard and still says the list was cut short.
TEST_F(CliFieldTest, AnInterruptedListKeepsWhatItHeardAndExits130) {
  ASSERT_TRUE(StartLink());
  const pid_t pid = Start({"list", "--wait", "600"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForText(out_, kDevice, 10s)) << ReadFile(err_);
  ::kill(pid, SIGINT);
  EXPECT_EQ(clitest::WaitForExit(pid, 10000), 130) << ReadFile(err_);
  EXPECT_EQ(CountText(ReadFile(out_), "\n"), 1u) << ReadFile(out_);
  // Its own ending, not the signal's default one (which exits 130 as well).
  EXPECT_NE(ReadFile(err_).find("tivesta: interrupted: 1 device listed so far"), std::string::npos)
      << ReadFile(err_);
}

// Without a helper that receives below the IP stack, a strict reverse-path
// filter drops the answers of a device in another subnet; the command line
// says so as the window does.
TEST_F(CliFieldTest, ReversePathDropsAreExplainedWithoutAHelperThatReceives) {
  tivesta_test::LinkOptions options;
  options.pcRpFilter = 1;
  ASSERT_TRUE(StartLink(options));
  // The program alone, with no helper beside it.
  const std::string lone = dir_ + "/alone/tivesta";
  std::filesystem::create_directories(dir_ + "/alone");
  std::error_code error;
  std::filesystem::create_hard_link(TIVESTA_PROGRAM_PATH, lone, error);
  if (error) std::filesystem::copy_file(TIVESTA_PROGRAM_PATH, lone);
  const CliRun run = clitest::RunHeadless(lone, {"list", "--wait", "1"}, dir_);
  EXPECT_EQ(run.exitCode, 1) << run.errors;
  EXPECT_NE(run.errors.find("tivesta: The kernel's reverse-path filter dropped"), std::string::npos)
      << run.errors;
  EXPECT_NE(run.errors.find("rp_filter=1"), std::string::npos) << run.errors;
}

}  // namespace
