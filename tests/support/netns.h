// Throwaway network namespaces for tests. Nothing here touches the namespace
// the test was started in: the test process moves itself into a fresh one
// first, and every link is made there or in a namespace held by a child.
#pragma once

#include <sys/types.h>

#include <string>

namespace tivesta_test {

// Moves the calling process into a fresh network namespace and brings its
// loopback up. Returns 0, or the errno of the failure (EPERM without the
// privilege: the caller skips).
int EnterFreshNetworkNamespace();

// False while the process is still in the network namespace it was started in
// (that of its parent), where a test must never make links or routes.
bool InThrowawayNamespace();

// A child process that sits in a network namespace of its own until it is
// destroyed (or the test process dies: it is killed with its parent).
class NamespaceHolder {
 public:
  NamespaceHolder() = default;
  ~NamespaceHolder();
  NamespaceHolder(const NamespaceHolder&) = delete;
  NamespaceHolder& operator=(const NamespaceHolder&) = delete;

  // 0 or the errno of the failure.
  int Start();
  void Stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

// Writes a /proc/sys value; false when it could not.
bool WriteProcSys(const std::string& path, const std::string& value);

}  // namespace tivesta_test
