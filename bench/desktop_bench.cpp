// The utility as a user meets it, measured side by side with references in
// the same run, in network namespaces of its own (run as root):
//   - start-up to the first window and resident memory, against the smallest Qt 6
//     dialog this tree builds (bench/minimal_dialog.cpp), offscreen and on a
//     real X server (Xvfb, when installed), with no routes and with 100,000;
//   - Enter on the start-up question to the main window when a port without
//     an address is offered one (and the offer answered Yes), against a port
//     that has an address;
//   - Enter on the start-up question to the main window with 10,000 and
//     100,000 routes, against `ip -4 route show` on the same table, and the
//     memory with 100,000 routes against the minimal dialog;
//   - Exit during a session until the process is gone, against the minimal
//     dialog's exit plus the design's own waits (ten closes 3 ms apart).
// The real window is the window driver (tests/ui/window_driver.cpp): the
// program's own application object and main dialog, offscreen, with its
// helper. Subject and reference runs take turns; each figure is the median
// of 13 runs after a warm-up round. Prints a Markdown table.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/device_link.h"
#include "tests/support/helper_children.h"
#include "tests/support/netns.h"
#include "tests/support/process.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// Kept rounds per group (the median is the middle one), after one warm-up round.
constexpr int kRuns = 13;
// Start-up rounds are cheap and their figures small (15 to 40 ms), so the
// shared machine's noise moves a median of 13 by a tenth either way: they
// keep more.
constexpr int kStartupRuns = 41;
constexpr int kWarmupRounds = 1;
// Ten SessionClose datagrams 3 ms apart: the design's own wait at Exit.
constexpr double kDesignExitWaitMs = 30.0;

extern "C" char** environ;

// A program with its standard input and output on pipes; lines it prints are
// read as they come.
class Child {
 public:
  // `extraEnv`: further NAME=value words (the X server to draw on).
  Child(const std::string& program, const std::string& runtimeDir,
        const std::vector<std::string>& extraEnv = {}) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0) env.emplace_back(*e);
    }
    env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    started_ = Clock::now();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, STDERR_FILENO);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~Child() {
    if (pid_ > 0 && !gone_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (toChild_ >= 0) ::close(toChild_);
    if (fromChild_ >= 0) ::close(fromChild_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  Clock::time_point started() const { return started_; }

  // The moment a line starting with `prefix` came; nullopt after `seconds`.
  std::optional<Clock::time_point> WaitLine(const std::string& prefix, int seconds = 60) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      for (std::size_t at; (at = pending_.find('\n')) != std::string::npos;) {
        const std::string line = pending_.substr(0, at);
        pending_.erase(0, at + 1);
        if (line.rfind(prefix, 0) == 0) return lineTime_;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fromChild_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fromChild_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      lineTime_ = Clock::now();
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Sends a command line; the moment it was written.
  Clock::time_point Send(const std::string& line) {
    const std::string text = line + "\n";
    const auto now = Clock::now();
    if (::write(toChild_, text.data(), text.size()) < 0) std::perror("write");
    return now;
  }
  // Blocks until the process is gone; the moment it was reaped.
  Clock::time_point WaitGone() {
    ::waitpid(pid_, nullptr, 0);
    gone_ = true;
    return Clock::now();
  }
  // Resident memory in MiB (VmRSS), now.
  double ResidentMiB() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  bool gone_ = false;
  std::string pending_;
  Clock::time_point started_;
  Clock::time_point lineTime_;
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Subject and reference ran in the same rounds, one right after the other:
// the median of their ratio run by run leaves out what the machine's load did
// from one round to the next, which a ratio of the two medians keeps. When a
// run was lost the rounds no longer pair up, and the medians are compared.
double PairedRatio(const std::vector<double>& ours, const std::vector<double>& reference) {
  if (ours.size() != reference.size() || ours.empty()) return Median(ours) / Median(reference);
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / reference[i]);
  return Median(ratios);
}

struct Row {
  std::string measure;
  std::string ours;
  std::string reference;
  std::string ratio;
  std::string goal;
  bool met;
};

std::string Fixed(double value, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s", value, unit);
  return text;
}

std::string Times(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f×", value);
  return text;
}

// The runs of one measure; `Median` of each figure over the kept runs.
struct Series {
  std::vector<double> startupMs;
  std::vector<double> enterMs;  // Enter on the question → main window (the window only)
  std::vector<double> residentMiB;
  std::vector<double> exitMs;  // Exit → process gone (the minimal dialog, the session)

  double Startup() const { return Median(startupMs); }
  double Enter() const { return Median(enterMs); }
  double Resident() const { return Median(residentMiB); }
  double Exit() const { return Median(exitMs); }
};

// Subject and references take turns: each round runs every measure of a group
// once, in the opposite order to the round before (A B, B A, ...), so a drift
// in the machine's state falls on all of them alike. The first round (caches,
// the page cache for the programs and Qt's libraries) is not kept.
using Measure = std::function<void(bool keep)>;
void Rounds(const std::vector<Measure>& measures, int runs = kRuns) {
  for (int round = 0; round < kWarmupRounds + runs; ++round) {
    const bool keep = round >= kWarmupRounds;
    if (round % 2 == 0) {
      for (const Measure& measure : measures) measure(keep);
    } else {
      for (auto it = measures.rbegin(); it != measures.rend(); ++it) (*it)(keep);
    }
  }
}

// The helper ends a moment after its window (it puts the host back first)
// and, its window gone, becomes the benchmark's child (a subreaper). Each run
// waits for it, so its last work never lands on the run after.
void ReapHelpers() {
  const auto end = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    const std::vector<pid_t> helpers = tivesta_test::HelperChildren();
    if (helpers.empty() || Clock::now() > end) return;
    for (const pid_t pid : helpers) ::waitpid(pid, nullptr, WNOHANG);
    ::usleep(1000);
  }
}
// Declared before the window's Child, it waits once the window is gone.
struct ReapHelpersAfterRun {
  ~ReapHelpersAfterRun() { ReapHelpers(); }
};

// The minimal dialog once: start-up to shown, memory when shown, Exit to gone.
void RunMinimal(Series& series, bool keep, const std::string& program, const std::string& runtime,
                const std::vector<std::string>& env = {}) {
  Child child(program, runtime, env);
  const auto up = child.WaitLine("event window-up");
  if (!up) return;
  const double startup = Ms(*up - child.started()).count();
  const double resident = child.ResidentMiB();
  const auto asked = child.Send("exit");
  const double exit = Ms(child.WaitGone() - asked).count();
  if (!keep) return;
  series.startupMs.push_back(startup);
  series.residentMiB.push_back(resident);
  series.exitMs.push_back(exit);
}

// The real window once: start-up to its first window (the start-up question),
// Enter on the question to the main window with its route list filled,
// memory then; then Exit.
// Without routes to list (a PC whose only port has no address yet), up is up.
void RunWindow(Series& series, bool keep, const std::string& driver, const std::string& runtime,
               const std::vector<std::string>& env = {}, bool routes = true) {
  const ReapHelpersAfterRun reap;
  Child child(driver, runtime, env);
  const auto question = child.WaitLine("event question");
  const auto up = child.WaitLine("event window-up");
  if (!question || !up) return;
  // The route list is filled from the window's event loop once it is up:
  // the main window counts as there when its route list is.
  std::optional<Clock::time_point> listed = up;
  if (routes) {
    child.Send("wait-routes 60");
    listed = child.WaitLine("ok");
    if (!listed) return;
  }
  const double resident = child.ResidentMiB();
  child.Send("exit");
  child.WaitGone();
  if (!keep) return;
  // The first window is the start-up question.
  series.startupMs.push_back(Ms(*question - child.started()).count());
  series.enterMs.push_back(Ms(*listed - *question).count());
  series.residentMiB.push_back(resident);
}

// `ip -4 route show` on the same table once, its output read whole.
void RunIpRouteShow(Series& series, bool keep) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    ::execlp("ip", "ip", "-4", "route", "show", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::waitpid(pid, nullptr, 0);
  if (keep) series.enterMs.push_back(Ms(Clock::now() - start).count());
}

// Host routes 10.a.b.c/32 on `interface` until the main table holds `count` of them.
void AddRoutes(const tivesta_test::DeviceLink& link, int from, int count) {
  const std::string batch = link.workDir() + "/routes.batch";
  {
    std::ofstream out(batch);
    for (int i = from; i < count; ++i) {
      out << "route add 10." << ((i >> 16) & 255) + 100 << '.' << ((i >> 8) & 255) << '.'
          << (i & 255) << "/32 dev " << link.pcInterface() << '\n';
    }
  }
  const auto result = link.RunInPc({"ip", "-batch", batch});
  if (result.exitCode != 0) std::fprintf(stderr, "ip -batch: %s\n", result.output.c_str());
}

// Exit during a session with the simulated device once: from the Exit
// command to the process gone.
void RunExitInSession(Series& series, bool keep, const std::string& driver,
                      const std::string& runtime) {
  const ReapHelpersAfterRun reap;
  Child child(driver, runtime);
  if (!child.WaitLine("event window-up")) return;
  child.Send("wait-product 20");
  if (!child.WaitLine("ok 10.0.0.5", 30)) return;
  child.Send("open-web");
  child.WaitLine("ok");
  child.Send("wait-state 2 10");
  if (!child.WaitLine("ok 2", 20)) return;
  const auto asked = child.Send("exit");
  const double exit = Ms(child.WaitGone() - asked).count();
  if (keep) series.exitMs.push_back(exit);
}

// A real X server (Xvfb) in the benchmark's namespace, for the start-up
// figures on a display as well as offscreen. None when Xvfb is missing.
class XServer {
 public:
  XServer() {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
    display_ = ":" + std::to_string(90 + ::getpid() % 100);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
      }
      ::execl("/usr/bin/Xvfb", "Xvfb", display_.c_str(), "-nolisten", "tcp", "-screen", "0",
              "1280x1024x24", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Up once its socket answers.
    const std::string socket = "/tmp/.X11-unix/X" + display_.substr(1);
    for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i) ::usleep(50000);
    if (!std::filesystem::exists(socket)) Stop();
  }
  ~XServer() { Stop(); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool up() const { return pid_ > 0; }
  std::vector<std::string> Env() const {
    return {"DISPLAY=" + display_, "TIVESTA_QPA_PLATFORM=xcb"};
  }

 private:
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string display_;
  pid_t pid_ = -1;
};

void Print(const std::vector<Row>& rows) {
  std::printf("| Measure | Tivesta | Reference | Ratio | Goal | Met |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    std::printf("| %s | %s | %s | %s | %s | %s |\n", r.measure.c_str(), r.ours.c_str(),
                r.reference.c_str(), r.ratio.c_str(), r.goal.c_str(), r.met ? "yes" : "no");
  }
}

}  // namespace

int main() {
  ::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (const int error = tivesta_test::EnterFreshNetworkNamespace(); error != 0) {
    std::fprintf(stderr, "desktop_bench: cannot make a network namespace (errno %d); run as root\n",
                 error);
    return 1;
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  char dir[] = "/tmp/tivesta-desktop-bench-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 1;
  const std::string runtime = dir;
  std::vector<Row> rows;
  {
    const std::string minimalPath = TIVESTA_MINIMAL_DIALOG_PATH;
    const std::string driver = TIVESTA_WINDOW_DRIVER_PATH;
    const XServer x;
    const std::vector<std::string> onX = x.up() ? x.Env() : std::vector<std::string>{};
    // The minimal dialog and the window, offscreen and on Xvfb, with the
    // route table empty, then with 10,000 and 100,000 routes.
    Series minimal, minimalX, window, windowX;
    Series ip10k, routes10k;
    Series minimal100k, minimal100kX, routes100k, routes100kX;
    Series ip100k, listed100k;
    {
      tivesta_test::LinkOptions options;
      options.devices = {};
      options.startSimulator = false;
      tivesta_test::DeviceLink link(options);
      // Start-up and memory beside the minimal dialog, offscreen and on Xvfb,
      // with only Qt programs in the rounds: a run of `ip` before one of them
      // would leave it colder caches than the others get.
      // Offscreen and on Xvfb in rounds of their own: in one round of four,
      // the dialog on Xvfb always came straight after a run of the window and
      // the window after a run of the dialog. In rounds of two each follows
      // the other and itself equally often.
      const auto startupRounds = [&](Series& dialog, Series& ours, Series& dialogX, Series& oursX) {
        Rounds({[&](bool keep) { RunMinimal(dialog, keep, minimalPath, runtime); },
                [&](bool keep) { RunWindow(ours, keep, driver, runtime); }},
               kStartupRuns);
        if (!x.up()) return;
        Rounds({[&](bool keep) { RunMinimal(dialogX, keep, minimalPath, runtime, onX); },
                [&](bool keep) { RunWindow(oursX, keep, driver, runtime, onX); }},
               kStartupRuns);
      };
      startupRounds(minimal, window, minimalX, windowX);
      AddRoutes(link, 0, 10000);
      Rounds({[&](bool keep) { RunIpRouteShow(ip10k, keep); },
              [&](bool keep) { RunWindow(routes10k, keep, driver, runtime); }});
      AddRoutes(link, 10000, 100000);
      startupRounds(minimal100k, routes100k, minimal100kX, routes100kX);
      Rounds({[&](bool keep) { RunIpRouteShow(ip100k, keep); },
              [&](bool keep) { RunWindow(listed100k, keep, driver, runtime); }});
    }
    // A port without an address, the offer answered Yes, against the same
    // port with an address: the window does not wait for the claim. The
    // address is taken away or put back before each run (which also drops
    // what the previous run claimed).
    Series addressed, unaddressed;
    {
      tivesta_test::LinkOptions options;
      options.pcAddresses = {};
      options.devices = {};
      options.startSimulator = false;
      tivesta_test::DeviceLink link(options);
      // Carrier: the far end is up, as a device on the cable would be.
      link.RunInDevice({"ip", "link", "set", "dev", options.deviceInterface, "up"});
      const auto flush = [&] { link.RunInPc({"ip", "addr", "flush", "dev", link.pcInterface()}); };
      Rounds({[&](bool keep) {
                flush();
                link.RunInPc({"ip", "addr", "add", "192.168.1.20/24", "dev", link.pcInterface()});
                RunWindow(addressed, keep, driver, runtime, {}, false);
              },
              [&](bool keep) {
                flush();
                RunWindow(unaddressed, keep, driver, runtime, {}, false);
              }});
    }
    Series minimalExit, exitInSession;
    {
      tivesta_test::DeviceLink link(tivesta_test::LinkOptions{});
      Rounds({[&](bool keep) { RunMinimal(minimalExit, keep, minimalPath, runtime); },
              [&](bool keep) { RunExitInSession(exitInSession, keep, driver, runtime); }});
    }
    const auto startupRow = [&](const char* label, const Series& ours, const Series& reference,
                                const char* referenceName) {
      const double ratio = PairedRatio(ours.startupMs, reference.startupMs);
      rows.push_back({label, Fixed(ours.Startup(), "ms"), Fixed(reference.Startup(), referenceName),
                      Times(ratio), "≤ 1.1×", ratio <= 1.1});
    };
    startupRow("Start-up to the first window", window, minimal, "ms (minimal dialog)");
    startupRow("Start-up to the first window, 100,000 routes", routes100k, minimal100k,
               "ms (minimal dialog)");
    if (x.up()) {
      startupRow("Start-up to the first window on Xvfb", windowX, minimalX,
                 "ms (minimal dialog on Xvfb)");
      startupRow("Start-up to the first window on Xvfb, 100,000 routes", routes100kX, minimal100kX,
                 "ms (minimal dialog on Xvfb)");
    }
    const double unaddressedRatio = PairedRatio(unaddressed.enterMs, addressed.enterMs);
    rows.push_back({"Enter → main window shown, unaddressed port offered an address",
                    Fixed(unaddressed.Enter(), "ms"),
                    Fixed(addressed.Enter(), "ms (a port with an address)"),
                    Times(unaddressedRatio), "≤ 1.1×", unaddressedRatio <= 1.1});
    const double memoryRatio = window.Resident() / minimal.Resident();
    rows.push_back({"Resident memory at start-up", Fixed(window.Resident(), "MiB"),
                    Fixed(minimal.Resident(), "MiB (minimal dialog)"), Times(memoryRatio), "—",
                    true});
    for (const auto& [label, ours, ip] :
         {std::tuple{"Enter → main window, 10,000 routes", &routes10k, &ip10k},
          std::tuple{"Enter → main window, 100,000 routes", &listed100k, &ip100k}}) {
      const double ratio = PairedRatio(ours->enterMs, ip->enterMs);
      rows.push_back({label, Fixed(ours->Enter(), "ms"),
                      Fixed(ip->Enter(), "ms (ip -4 route show)"), Times(ratio), "≤ 1.5×",
                      ratio <= 1.5});
    }
    const double memory100k = routes100k.Resident() / minimal100k.Resident();
    rows.push_back({"Memory with 100,000 routes", Fixed(routes100k.Resident(), "MiB"),
                    Fixed(minimal100k.Resident(), "MiB (minimal dialog)"), Times(memory100k),
                    "≤ 1.3×", memory100k <= 1.3});
    const double exitGoal = minimalExit.Exit() + kDesignExitWaitMs + 20.0;
    rows.push_back({"Exit during a session → process gone", Fixed(exitInSession.Exit(), "ms"),
                    Fixed(minimalExit.Exit(), "ms (minimal dialog's exit)"),
                    Times(exitInSession.Exit() / minimalExit.Exit()),
                    "≤ " + Fixed(exitGoal, "ms") + " (its exit + 30 ms of closes + 20 ms)",
                    exitInSession.Exit() <= exitGoal});
  }
  Print(rows);
  std::filesystem::remove_all(runtime);
  return 0;
}
