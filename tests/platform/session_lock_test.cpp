// The session lock: one session per user and network namespace, and its file
// goes with it, also one that a killed session left.
#include "platform/kernel/session_lock.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "gtest/gtest.h"

namespace {

using os::SessionLock;

std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    files.push_back(entry.path().filename().string());
  }
  return files;
}

// Exit status 0 when `body` holds in a child process in a namespace of its own.
template <class Body>
bool InOtherNamespace(Body body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(::unshare(CLONE_NEWNET) == 0 && body() ? 0 : 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SessionLockTest, OneHolderAndItsFileGoesWithIt) {
  if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "unshare(CLONE_NEWNET) refused";
  const std::string dir = std::getenv("XDG_RUNTIME_DIR");
  // A session killed in another namespace left its file.
  ASSERT_TRUE(InOtherNamespace([] {
    static SessionLock killed;  // never released: the process just ends
    return killed.Take() == SessionLock::Result::Taken;
  }));
  ASSERT_EQ(Files(dir).size(), 1u);

  SessionLock first;
  ASSERT_EQ(first.Take(), SessionLock::Result::Taken);
  EXPECT_EQ(Files(dir), std::vector<std::string>{std::filesystem::path(first.path()).filename()});
  SessionLock second;
  EXPECT_EQ(second.Take(), SessionLock::Result::Held);
  first.Release();
  EXPECT_TRUE(Files(dir).empty());
  EXPECT_EQ(second.Take(), SessionLock::Result::Taken);
  second.Release();
  EXPECT_TRUE(Files(dir).empty());
}

}  // namespace
