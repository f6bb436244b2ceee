/*
 * Runs the window driver as a child process and talks to it line by line. Start connects the
 * child's standard input and output to two pipes and its standard error to the log file, then
 * starts a reader thread. That thread splits the output into lines, files "event " lines under
 * events_ and all others under answers_, and wakes waiters through arrived_ while holding mutex_.
 * Command sends one line and waits for the next answer. The destructor kills and reaps a child
 * that is still running, closes the write pipe, joins the reader and only then closes the read
 * pipe. WaitUntilGone and StatusMask read /proc for any process.
 */
#include "tests/ui/window_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace uitest {

namespace {

// These are set back to their default action in the child before the ignored signals from the
// options are applied.
constexpr int kCloseSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The environment the window starts with: ours, with its own runtime folder,
// and no leak report at exit (Qt's caches would fill it; the code under test
// is checked for leaks by its unit tests).
std::vector<std::string> WindowEnvironment(const std::string& runtimeDir, bool withoutHelper,
                                           bool sudo) {
  std::vector<std::string> env;
  std::string asan = "detect_leaks=0";
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // The caller's value is dropped, so the only XDG_RUNTIME_DIR left is the one added below, and
    // under sudo there is none.
    if (entry.rfind("XDG_RUNTIME_DIR=", 0) == 0) continue;
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      // The caller's options come first: "halt_on_error=1" becomes
      // "halt_on_error=1:detect_leaks=0". Thirteen is the length of "ASAN_OPTIONS=".
      asan = entry.substr(13) + ":" + asan;
      continue;
    }
    env.push_back(entry);
  }
  if (!sudo) env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
  env.push_back("ASAN_OPTIONS=" + asan);
  if (withoutHelper) env.push_back("TIVESTA_DRIVER_WITHOUT_HELPER=1");
  return env;
}

// The pointers point into `strings`, which must outlive them and stay unchanged. The final nullptr
// ends the array as execve requires.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

WindowProcess::WindowProcess(WindowOptions options) : options_(std::move(options)) {
  Start();
}

WindowProcess::WindowProcess(WindowOptions options, std::string sudoRun)
    : options_(std::move(options)), sudoRun_(std::move(sudoRun)) {
  Start();
}

void WindowProcess::Start() {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  std::vector<std::string> args{TIVESTA_WINDOW_DRIVER_PATH};
  std::vector<std::string> env =
      WindowEnvironment(options_.runtimeDir, options_.withoutHelper, !sudoRun_.empty());
  // Both arrays are built before fork, so the child only has to hand them to execve.
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  // If this open fails, the child keeps the test's standard error.
  const int errorFd =
      ::open(options_.logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls until exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the test died before prctl took effect, no SIGKILL would come, so the child exits here.
    if (::getppid() != parent) ::_exit(127);
    // The window's signal handling must not depend on how the test was
    // started (a shell may start it with SIGINT ignored).
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signal : kCloseSignals) ::signal(signal, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);  // the test ignores it
    for (const int signal : options_.ignoredSignals) ::signal(signal, SIG_IGN);
    // Exit code 125 marks a failed mount-namespace setup, and 127 a failed exec.
    if (!sudoRun_.empty() && (::unshare(CLONE_NEWNS) != 0 ||
                              ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                              ::mount(sudoRun_.c_str(), "/run", nullptr, MS_BIND, nullptr) != 0)) {
      ::_exit(125);
    }
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    if (errorFd >= 0) ::dup2(errorFd, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // The parent closes the child's ends, so the reader gets end-of-file once the child and its
  // inherited copies are gone.
  if (errorFd >= 0) ::close(errorFd);
  ::close(in[0]);
  ::close(out[1]);
  toWindow_ = in[1];
  fromWindow_ = out[0];
  // When fork fails, the pipe ends are still stored so the destructor closes them, but no reader
  // runs.
  if (pid_ < 0) return;
  reader_ = std::thread([this] { ReadAnswers(); });
}

WindowProcess::~WindowProcess() {
  // status_ is set only by WaitForExit, so a child that has already been reaped is never killed
  // again.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    WaitForExit(std::chrono::seconds(10));
  }
  if (toWindow_ >= 0) ::close(toWindow_);
  // The reader ends when the window's end of the pipe is gone.
  if (reader_.joinable()) reader_.join();
  if (fromWindow_ >= 0) ::close(fromWindow_);
}

void WindowProcess::ReadAnswers() {
  std::string pending;
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::read(fromWindow_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero means end-of-file. Any other failure also ends the loop, and a last line without '\n'
    // is dropped.
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      std::lock_guard lock(mutex_);
      if (line.rfind("event ", 0) == 0) {
        // "event helper up" is stored as "helper up".
        events_.push_back(line.substr(6));
      } else {
        answers_.push_back(line);
      }
      arrived_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  closed_ = true;
  arrived_.notify_all();
}

std::string WindowProcess::Command(const std::string& line, std::chrono::seconds limit) {
  {
    std::lock_guard lock(mutex_);
    answers_.clear();
  }
  const std::string text = line + "\n";
  if (toWindow_ < 0 ||
      ::write(toWindow_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    return "error: cannot write to the window";
  }
  std::unique_lock lock(mutex_);
  // A timeout, or a closed pipe with no answer, returns "error: no answer".
  if (!arrived_.wait_for(lock, limit, [&] { return !answers_.empty() || closed_; }) ||
      answers_.empty()) {
    return "error: no answer";
  }
  std::string answer = answers_.front();
  answers_.pop_front();
  return answer;
}

std::vector<std::string> WindowProcess::Events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::string WindowProcess::EventsText() {
  std::string text = "\nevents:";
  for (const auto& e : Events()) text += "\n  " + e;
  return text;
}

bool WindowProcess::WaitForEvent(const std::string& prefix, std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  const auto seen = [&] {
    for (const auto& e : events_) {
      if (e.rfind(prefix, 0) == 0) return true;
    }
    return false;
  };
  // The result comes from seen() again, so a timeout still reports true if the event had already
  // arrived.
  arrived_.wait_for(lock, limit, [&] { return seen() || closed_; });
  return seen();
}

std::optional<int> WindowProcess::WaitForExit(std::chrono::seconds limit) {
  // The cached status is returned because an already reaped pid cannot be waited for again.
  if (status_) return status_;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = status;
      return status_;
    }
    // A failure other than EINTR, such as a pid that is not our child, gives nullopt at once.
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string WindowProcess::ErrorOutput() const {
  std::ifstream in(options_.logPath);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WaitUntilGone(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Ours to reap once its parent has gone (we are a child subreaper).
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    if (r == pid) return true;
    // Signal 0 only checks that the process exists. ESRCH means it is gone.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    // A zombie whose parent has not reaped it yet has ended too.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The command name in parentheses may itself contain ')' or spaces, so the state is found
    // after the last ')'. In "12 (a) b) Z 1", it is the 'Z'.
    const auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') {
      return true;
    }
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<unsigned long long> StatusMask(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The text after "Field:" is read as hex, so "SigIgn:\t0000000000001000" gives 4096.
    if (line.rfind(field + ":", 0) == 0) {
      return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    }
  }
  return std::nullopt;
}

}  // namespace uitest
