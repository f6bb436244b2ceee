// The window driver (tests/ui/window_driver.cpp) as a child process of an
// end-to-end test: it runs in the test's network namespace, takes commands on
// its standard input and answers on its standard output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace uitest {

struct WindowOptions {
  // XDG_RUNTIME_DIR for the window (where the helper keeps its journal).
  std::string runtimeDir;
  // The driver's standard error.
  std::string logPath;
  // Signals the window starts with ignored, as under nohup.
  std::vector<int> ignoredSignals;
  // The window finds no helper program.
  bool withoutHelper = false;
};

class WindowProcess {
 public:
  explicit WindowProcess(WindowOptions options);
  // As under `sudo`: no XDG_RUNTIME_DIR, and `sudoRun` (root's, mode 0755)
  // seen as /run in a mount namespace of the window's own, so that what root
  // keeps under /run stays the test's.
  WindowProcess(WindowOptions options, std::string sudoRun);
  ~WindowProcess();  // kills the window if it still runs
  WindowProcess(const WindowProcess&) = delete;
  WindowProcess& operator=(const WindowProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Sends one command line and returns its answer ("ok ...", "error ..."),
  // or "error: no answer" when none comes in time.
  std::string Command(const std::string& line,
                      std::chrono::seconds limit = std::chrono::seconds(20));

  // The "event ..." lines so far, without the "event " prefix.
  std::vector<std::string> Events();
  // The same, one a line after "events:", for failure messages.
  std::string EventsText();
  // Waits until an event starting with `prefix` has come.
  bool WaitForEvent(const std::string& prefix,
                    std::chrono::seconds limit = std::chrono::seconds(20));

  // Waits for the process to end and returns its wait status; nullopt when it
  // still runs after `limit`.
  std::optional<int> WaitForExit(std::chrono::seconds limit);

  // The driver's standard error so far, for failure messages.
  std::string ErrorOutput() const;

 private:
  void ReadAnswers();

  void Start();

  WindowOptions options_;
  std::string sudoRun_;
  pid_t pid_ = -1;
  int toWindow_ = -1;
  int fromWindow_ = -1;
  std::optional<int> status_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::string> answers_;
  std::vector<std::string> events_;
  bool closed_ = false;
};

// Waits until process `pid` is gone (reaped by whoever is its parent, or by
// this process as a child subreaper); false when it still runs after `limit`.
bool WaitUntilGone(pid_t pid, std::chrono::seconds limit);

// A mask line of /proc/PID/status (capabilities "CapEff", "CapPrm", "CapAmb",
// "CapInh", "CapBnd"; signals "SigIgn", "SigCgt") as a number; nullopt when
// it cannot be read.
std::optional<unsigned long long> StatusMask(pid_t pid, const std::string& field);

}  // namespace uitest
