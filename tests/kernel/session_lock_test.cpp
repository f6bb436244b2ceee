// One session per user and namespace: a second holder is told, a dead
// holder's lock is free again, and a released lock leaves no file behind.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "platform/kernel/session_lock.h"

namespace {

class SessionLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/tivesta-session-lock-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    ::setenv("XDG_RUNTIME_DIR", dir, 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  bool Empty() const { return std::filesystem::is_empty(dir_); }
  std::string dir_;
};

// The result a child process gets, as its exit status.
int InChild() {
  const pid_t child = ::fork();
  if (child == 0) {
    os::SessionLock lock;
    ::_exit(static_cast<int>(lock.Take()));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SessionLockTest, OneHolderAtATimeAndNoFileLeftOnceReleased) {
  {
    os::SessionLock lock;
    ASSERT_EQ(lock.Take(), os::SessionLock::Result::Taken);
    EXPECT_EQ(InChild(), static_cast<int>(os::SessionLock::Result::Held));
    lock.Release();
    EXPECT_TRUE(Empty());
    EXPECT_EQ(InChild(), static_cast<int>(os::SessionLock::Result::Taken));
  }
  // A holder killed without releasing leaves its file, not its lock.
  const pid_t holder = ::fork();
  if (holder == 0) {
    os::SessionLock lock;
    if (lock.Take() != os::SessionLock::Result::Taken) ::_exit(1);
    ::_exit(0);  // no destructor runs: as a kill leaves it
  }
  ::waitpid(holder, nullptr, 0);
  os::SessionLock after;
  EXPECT_EQ(after.Take(), os::SessionLock::Result::Taken);
  after.Release();
  EXPECT_TRUE(Empty());
}

}  // namespace
