/*
 * Runs external programs from tests by fork and execvp, with no shell in between. Each child goes
 * through ExecIn, which ties its life to the parent with a death signal. It can also join another
 * process's network namespace through its /proc entry, redirects stdout and stderr as asked, and
 * takes /dev/null as input. RunCommandInNamespaceOf and RunCommandSplit wait for the child and
 * collect its output. SpawnInNamespaceOf leaves the child running with its output in files. Pipes
 * and files are opened close-on-exec, and dup2 clears that flag on the copies it makes.
 */
#include "tests/support/process.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace tivesta_test {
namespace {

// In the child after fork: only async-signal-safe calls until exec.
[[noreturn]] void ExecIn(pid_t nsPid, pid_t parent, const std::vector<char*>& argv, int outFd,
                         int errFd = -1) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Exit status 127 reports a parent that died before the death signal was armed, or a failed
  // exec; 126 reports a namespace that could not be joined.
  if (getppid() != parent) _exit(127);
  if (nsPid != 0) {
    char path[64];
    // "/proc/<pid>/ns/net" without snprintf's locale machinery.
    char digits[16];
    int n = 0;
    // Digits come out lowest first and are copied back reversed: pid 4321 fills digits with
    // '1','2','3','4', and path becomes /proc/4321/ns/net.
    for (pid_t v = nsPid; v > 0 && n < 15; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    int at = 0;
    for (const char* p = "/proc/"; *p; ++p) path[at++] = *p;
    while (n > 0) path[at++] = digits[--n];
    for (const char* p = "/ns/net"; *p; ++p) path[at++] = *p;
    path[at] = '\0';
    const int nsFd = open(path, O_RDONLY | O_CLOEXEC);
    if (nsFd < 0 || setns(nsFd, CLONE_NEWNET) != 0) _exit(126);
    close(nsFd);
  }
  if (outFd >= 0) {
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd >= 0 ? errFd : outFd, STDERR_FILENO);
  }
  const int devNull = open("/dev/null", O_RDONLY);
  if (devNull >= 0) dup2(devNull, STDIN_FILENO);
  execvp(argv[0], argv.data());
  _exit(127);
}

std::vector<char*> ArgvOf(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  // Reads to end of file, so it returns only once every writer has closed its end; EINTR retries,
  // and any other error keeps what was read.
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

CommandResult RunCommandInNamespaceOf(pid_t nsPid, const std::vector<std::string>& args) {
  CommandResult result;
  if (args.empty()) return result;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  const auto argv = ArgvOf(args);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) ExecIn(nsPid, parent, argv, pipeFds[1]);
  // The parent closes its write end before reading, or ReadAll would never see end of file.
  close(pipeFds[1]);
  if (child < 0) {
    close(pipeFds[0]);
    return result;
  }
  result.output = ReadAll(pipeFds[0]);
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

SplitResult RunCommandSplit(const std::vector<std::string>& args) {
  SplitResult result;
  if (args.empty()) return result;
  char errPath[] = "/tmp/tivesta-stderr-XXXXXX";
  // stderr goes to an unlinked temporary file rather than a second pipe, so the child cannot block
  // on a full stderr pipe while the parent drains only stdout.
  const int errFd = mkostemp(errPath, O_CLOEXEC);
  if (errFd < 0) return result;
  unlink(errPath);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    close(errFd);
    return result;
  }
  const auto argv = ArgvOf(args);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) ExecIn(0, parent, argv, pipeFds[1], errFd);
  close(pipeFds[1]);
  if (child >= 0) {
    result.output = ReadAll(pipeFds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The child wrote through the shared file offset, so reading back has to start from the
    // beginning.
    lseek(errFd, 0, SEEK_SET);
    result.errors = ReadAll(errFd);
  }
  close(pipeFds[0]);
  close(errFd);
  return result;
}

CommandResult RunCommand(const std::vector<std::string>& argv) {
  return RunCommandInNamespaceOf(0, argv);
}

pid_t SpawnInNamespaceOf(pid_t nsPid, const std::vector<std::string>& args,
                         const std::string& outputPath, const std::string& errorPath) {
  if (args.empty()) return -1;
  const int outFd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (outFd < 0) return -1;
  const int errFd = errorPath.empty()
                        ? -1
                        : open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const auto argv = ArgvOf(args);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) ExecIn(nsPid, parent, argv, outFd, errFd);
  close(outFd);
  if (errFd >= 0) close(errFd);
  return child;
}

}  // namespace tivesta_test
