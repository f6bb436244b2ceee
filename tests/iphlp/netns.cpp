/*
 * Helpers for the kernel tests that run the ip tool and give each test a network namespace of its
 * own. Exec forks a child whose standard output feeds a pipe, reads it to the end, then reaps the
 * child and records a gtest failure on a nonzero exit. EnterFreshNamespace and AddVeth both issue
 * their ip commands through Exec. EnterFreshNamespace has to come before AddVeth so the links are
 * made inside the private namespace.
 */
#include "tests/iphlp/netns.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <net/if.h>

namespace netns {

std::string Exec(const std::vector<std::string>& argv) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    execvp(args[0], args.data());
    // Exit status 127 after a failed execvp makes the parent's exit check below record the
    // failure.
    _exit(127);
  }
  // The parent drops its write end so read returns 0 once the child exits; with it open the loop
  // would never end.
  close(pipeFds[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  std::string command;
  for (const auto& a : argv) command += a + " ";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "failed";
  return output;
}

unsigned IndexOf(const std::string& name) {
  return if_nametoindex(name.c_str());
}

bool EnterFreshNamespace(std::string& why) {
  if (unshare(CLONE_NEWNET) != 0) {
    if (errno == EPERM) {
      why = "creating a network namespace needs CAP_SYS_ADMIN (EPERM)";
      return false;
    }
    ADD_FAILURE() << "unshare(CLONE_NEWNET): " << std::strerror(errno);
    why = "unshare failed";
    return false;
  }
  // A new namespace starts with lo down.
  Exec({"ip", "link", "set", "lo", "up"});
  return true;
}

void AddVeth(const std::string& name, const std::string& peer, const std::string& address) {
  Exec({"ip", "link", "add", name, "type", "veth", "peer", "name", peer});
  Exec({"ip", "link", "set", name, "up"});
  Exec({"ip", "link", "set", peer, "up"});
  Exec({"ip", "addr", "add", address, "dev", name});
}

}  // namespace netns
