// The single-instance lock: one holder per network namespace, released when
// the handle is closed or the process ends.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gtest/gtest.h"
#include "platform/kernel/instance_lock.h"

using namespace os;

namespace {

TEST(InstanceLockTest, SecondHolderInTheSameNamespaceIsToldItExists) {
  if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "unshare(CLONE_NEWNET) refused";
  HANDLE first = CreateMutexA(nullptr, TRUE, "Tivesta");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE second = CreateMutexA(nullptr, TRUE, "Tivesta");
  ASSERT_NE(second, nullptr);  // a handle all the same
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Closing the second copy's handle leaves the first one's lock in place.
  CloseHandle(second);
  HANDLE third = CreateMutexA(nullptr, TRUE, "Tivesta");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(third);
  // Once the holder closes, the name is free again.
  CloseHandle(first);
  HANDLE again = CreateMutexA(nullptr, TRUE, "Tivesta");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(again);
  EXPECT_FALSE(CloseHandle(nullptr));
}

TEST(InstanceLockTest, LockIsPerNetworkNamespaceAndDiesWithItsProcess) {
  if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "unshare(CLONE_NEWNET) refused";
  HANDLE mine = CreateMutexA(nullptr, TRUE, "Tivesta");
  ASSERT_EQ(GetLastError(), ERROR_SUCCESS);

  // A process in another namespace takes its own lock.
  const pid_t other = ::fork();
  if (other == 0) {
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(2);
    CreateMutexA(nullptr, TRUE, "Tivesta");
    ::_exit(GetLastError() == ERROR_SUCCESS ? 0 : 1);
  }
  int status = 0;
  ::waitpid(other, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  CloseHandle(mine);

  // A holder that dies without closing leaves no stale lock behind.
  const pid_t holder = ::fork();
  if (holder == 0) {
    CreateMutexA(nullptr, TRUE, "Tivesta");
    ::_exit(GetLastError() == ERROR_SUCCESS ? 0 : 1);
  }
  ::waitpid(holder, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  HANDLE after = CreateMutexA(nullptr, TRUE, "Tivesta");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(after);
}

}  // namespace
