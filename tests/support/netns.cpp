/*
 * Gives tests network namespaces apart from the one they started in. The process can unshare into
 * a new one, check that it has done so, or keep a second one alive in a paused child that others
 * enter by its pid. Start waits on a pipe for the child's one-byte errno, so it returns only once
 * that namespace exists or has failed.
 */
#include "tests/support/netns.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/process.h"

namespace tivesta_test {

int EnterFreshNetworkNamespace() {
  if (unshare(CLONE_NEWNET) != 0) return errno;
  const auto up = RunCommand({"ip", "link", "set", "dev", "lo", "up"});
  return up.exitCode == 0 ? 0 : EIO;
}

bool InThrowawayNamespace() {
  struct stat self {};
  struct stat parent {};
  const std::string parentPath = "/proc/" + std::to_string(getppid()) + "/ns/net";
  if (stat("/proc/self/ns/net", &self) != 0 || stat(parentPath.c_str(), &parent) != 0) {
    return false;
  }
  // The namespaces are the same only when inode and device both match; a failed stat gives false,
  // so an unknown state counts as the start namespace.
  return self.st_ino != parent.st_ino || self.st_dev != parent.st_dev;
}

NamespaceHolder::~NamespaceHolder() {
  Stop();
}

int NamespaceHolder::Start() {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return errno;
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(ready[0]);
    close(ready[1]);
    return error;
  }
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Checked after arming the death signal: a parent that died before prctl would otherwise leave
    // this child orphaned and never killed.
    if (getppid() != parent) _exit(1);
    const char status = unshare(CLONE_NEWNET) == 0 ? 0 : static_cast<char>(errno);
    if (write(ready[1], &status, 1) != 1 || status != 0) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char status = 0;
  const ssize_t n = read(ready[0], &status, 1);
  close(ready[0]);
  pid_ = child;
  if (n != 1 || status != 0) {
    Stop();
    return n == 1 ? status : EIO;
  }
  return 0;
}

void NamespaceHolder::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = 0;
}

bool WriteProcSys(const std::string& path, const std::string& value) {
  std::ofstream out(path);
  out << value << '\n';
  out.close();
  return static_cast<bool>(out);
}

}  // namespace tivesta_test
