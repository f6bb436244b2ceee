/*
 * Starts a program as a forked child with a filtered environment, a mount namespace of its own and
 * the Qt platform plugin folder covered by an empty folder, then waits on it or on text in its
 * output. StartHeadless opens the two output files and passes them to StartHeadlessOn, which
 * builds argv and the environment before fork, so the child only mounts, redirects streams and
 * execs. WaitForExit polls the child and folds its status into one int. RunHeadless chains start
 * and wait with a 60 second limit and then reads back both files.
 */
#include "tests/cli/cli_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/process.h"

// The process's own environment, read directly so every variable not dropped below reaches the
// child.
extern char** environ;

namespace clitest {
namespace {

std::vector<std::string> HeadlessEnvironment(const std::string& runtimeDir) {
  // rfind(name, 0) only matches at position 0, so "DISPLAY=:0" is dropped while "MY_DISPLAY=x" is
  // kept.
  const auto dropped = [](const std::string& entry) {
    for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=", "QT_QPA_PLATFORM=",
                             "QT_PLUGIN_PATH=", "QT_QPA_PLATFORM_PLUGIN_PATH=", "BROWSER="}) {
      if (entry.rfind(name, 0) == 0) return true;
    }
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!dropped(*e)) env.push_back(*e);
  }
  // Both are appended after the filter removed any inherited ones, so the child does not receive a
  // second copy of either from the caller.
  env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
  env.push_back("QT_QPA_PLATFORM=xcb");
  return env;
}

// In the child: an empty folder over the platform plugins, then the program.
[[noreturn]] void ExecHeadless(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env, const std::string& emptyDir,
                               const StdStreams& streams) {
  // The child gets SIGKILL when its parent dies, so a crashed test does not leave the program
  // running.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The test ignores SIGPIPE, and an ignored signal stays ignored across exec;
  // a shell or sshd starts the command with its default, which kills.
  signal(SIGPIPE, SIG_DFL);
  // Propagation is made private before the bind, so the empty folder hides the plugins only inside
  // this namespace. Any failure exits with 125, which WaitForExit reports as is and which differs
  // from 127 for a failed exec.
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(emptyDir.c_str(), TIVESTA_QT_PLATFORMS_DIR, nullptr, MS_BIND, nullptr) != 0) {
    _exit(125);
  }
  // dup2 leaves the new descriptor without close-on-exec, so these copies survive execve while the
  // O_CLOEXEC originals close.
  dup2(streams.out, STDOUT_FILENO);
  dup2(streams.err, STDERR_FILENO);
  // When /dev/null cannot be opened, stdin stays the one inherited from the test.
  const int in = streams.in >= 0 ? streams.in : open("/dev/null", O_RDONLY);
  if (in >= 0) dup2(in, STDIN_FILENO);
  std::vector<char*> args;
  // execve wants char* arrays; the pointers stay valid because argv and env outlive the call,
  // which returns only on failure.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // execve does no PATH search, so program must be a path to the file.
  execve(args[0], args.data(), envp.data());
  _exit(127);
}

std::string EmptyDir(const std::string& runtimeDir) {
  // Every start with the same runtimeDir reuses this folder; create_directories throws if it
  // cannot be made.
  const std::string dir = runtimeDir + "/no-qt-plugins";
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace

pid_t StartHeadlessOn(const std::string& program, const std::vector<std::string>& args,
                      const std::string& runtimeDir, const StdStreams& streams,
                      const std::vector<std::string>& extraEnvironment) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto env = HeadlessEnvironment(runtimeDir);
  env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
  const std::string empty = EmptyDir(runtimeDir);
  // A failed fork returns -1 to the caller, like a failed open in StartHeadless.
  const pid_t child = fork();
  if (child == 0) ExecHeadless(argv, env, empty, streams);
  return child;
}

pid_t StartHeadless(const std::string& program, const std::vector<std::string>& args,
                    const std::string& runtimeDir, const std::string& outPath,
                    const std::string& errPath, const std::vector<std::string>& extraEnvironment) {
  StdStreams streams;
  streams.out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  streams.err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t child = -1;
  // If either open failed, no child starts and -1 is returned, yet whichever descriptor did open
  // is still closed below.
  if (streams.out >= 0 && streams.err >= 0) {
    child = StartHeadlessOn(program, args, runtimeDir, streams, extraEnvironment);
  }
  if (streams.out >= 0) close(streams.out);
  if (streams.err >= 0) close(streams.err);
  return child;
}

int WaitForExit(pid_t pid, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child runs; the loop then polls every 20 ms until
    // the deadline.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // For example SIGINT (2) gives 130, SIGKILL (9) gives 137 and SIGTERM (15) gives 143.
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    // EINTR is retried; any other error, such as a pid that is not a child, gives -1, the same
    // value as a timeout.
    if (done < 0 && errno != EINTR) return -1;
    // The deadline is checked after a poll, so a timeout of 0 still checks the child once.
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::size_t CountText(const std::string& in, const std::string& text) {
  std::size_t count = 0;
  // Searching again from at + 1 counts overlapping matches: "aa" in "aaa" counts 2. An empty text
  // matches at every position, giving in.size() + 1.
  for (std::size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1)) {
    ++count;
  }
  return count;
}

bool WaitForText(const std::string& path, const std::string& text, std::chrono::milliseconds limit,
                 std::size_t count) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Each pass rereads the whole file; a limit of zero or less skips the loop and returns false.
  while (std::chrono::steady_clock::now() < end) {
    if (CountText(tivesta_test::ReadFile(path), text) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

CliRun RunHeadless(const std::string& program, const std::vector<std::string>& args,
                   const std::string& runtimeDir) {
  const std::string out = runtimeDir + "/stdout";
  const std::string err = runtimeDir + "/stderr";
  CliRun run;
  const pid_t pid = StartHeadless(program, args, runtimeDir, out, err);
  // A failed start leaves the defaults: exitCode -1 and both texts empty.
  if (pid < 0) return run;
  const int status = WaitForExit(pid, 60000);
  // On a timeout or wait error the child is killed and reaped, so it neither runs on nor stays a
  // zombie.
  if (status < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // Any status above 128 becomes -1, including a program that itself exited with 129 or more; 125
  // and 127 from a failed setup pass through.
  run.exitCode = status > 128 ? -1 : status;
  run.output = tivesta_test::ReadFile(out);
  run.errors = tivesta_test::ReadFile(err);
  return run;
}

}  // namespace clitest
