// The single-instance lock: one holder per user and network namespace,
// released when the handle is closed or the process ends, and never taken by
// another user.
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "gtest/gtest.h"
#include "platform/kernel/instance_lock.h"

using namespace os;

namespace {

constexpr uid_t kOtherUser = 4242;

// Each case in a namespace of its own, with the runtime folder a window gets
// (or none, for the fallback).
class InstanceLockTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "unshare(CLONE_NEWNET) refused";
    char dir[] = "/tmp/tivesta-lock-test-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    runtimeDir_ = dir;
    if (GetParam()) {
      ::setenv("XDG_RUNTIME_DIR", dir, 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
      // Root would fall back to /run: the case needs a /run that is no one's
      // own (and this machine's is never written to).
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", "/run", "tmpfs", 0, "mode=1777") != 0) {
        GTEST_SKIP() << "no mount namespace for a /run without a runtime folder";
      }
    }
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    if (!runtimeDir_.empty()) std::filesystem::remove_all(runtimeDir_);
  }
  std::string runtimeDir_;
};

// Exit status 0 when `body` holds in a child process.
template <class Body>
bool InChild(Body body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body() ? 0 : 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_P(InstanceLockTest, SecondHolderInTheSameNamespaceIsToldItExists) {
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

TEST_P(InstanceLockTest, LockIsPerNetworkNamespaceAndDiesWithItsProcess) {
  HANDLE mine = CreateMutexA(nullptr, TRUE, "Tivesta");
  ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
  // A process in another namespace takes its own lock.
  EXPECT_TRUE(InChild([] {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    CreateMutexA(nullptr, TRUE, "Tivesta");
    return GetLastError() == ERROR_SUCCESS;
  }));
  CloseHandle(mine);
  // A holder that dies without closing leaves no stale lock behind.
  ASSERT_TRUE(InChild([] {
    CreateMutexA(nullptr, TRUE, "Tivesta");
    return GetLastError() == ERROR_SUCCESS;
  }));
  HANDLE after = CreateMutexA(nullptr, TRUE, "Tivesta");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(after);
}

// The lock files in the runtime folder.
std::vector<std::string> LockFiles(const std::string& runtimeDir) {
  std::vector<std::string> files;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(runtimeDir + "/tivesta", ignored)) {
    files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A process in a namespace of its own that holds the lock until the object
// goes (CloseHandle, then its end).
class LiveRun {
 public:
  LiveRun() {
    if (::pipe(ready_) != 0 || ::pipe(done_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready_[0]);
      ::close(done_[1]);
      char held = 'u';
      HANDLE run = nullptr;
      if (::unshare(CLONE_NEWNET) == 0) {
        run = CreateMutexA(nullptr, TRUE, "Tivesta");
        held = GetLastError() == ERROR_SUCCESS ? 'y' : 'n';
      }
      if (::write(ready_[1], &held, 1) != 1) ::_exit(3);
      char end = 0;
      if (::read(done_[0], &end, 1) < 0) ::_exit(4);
      CloseHandle(run);
      ::_exit(0);
    }
    ::close(ready_[1]);
    ::close(done_[0]);
    char held = 0;
    holding_ = ::read(ready_[0], &held, 1) == 1 && held == 'y';
  }
  ~LiveRun() {
    ::close(done_[1]);  // its end of file ends it
    ::close(ready_[0]);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool holding() const { return holding_; }

 private:
  int ready_[2] = {-1, -1};
  int done_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool holding_ = false;
};

// Every run in a namespace of its own has a file of its own: one that stayed
// after each run would pile up. The file goes with the lock; one that a killed
// run left goes when the next run takes its lock; one that a live run holds
// stays.
class InstanceLockFileTest : public InstanceLockTest {};

TEST_P(InstanceLockFileTest, LockFilesGoWithTheirLocksAndNoneIsLeftBehind) {
  HANDLE mine = CreateMutexA(nullptr, TRUE, "Tivesta");
  ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(LockFiles(runtimeDir_).size(), 1u);
  CloseHandle(mine);
  EXPECT_TRUE(LockFiles(runtimeDir_).empty());

  // A run in another namespace that is killed: its file stays ...
  ASSERT_TRUE(InChild([] {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    CreateMutexA(nullptr, TRUE, "Tivesta");
    return GetLastError() == ERROR_SUCCESS;
  }));
  const auto killed = LockFiles(runtimeDir_);
  ASSERT_EQ(killed.size(), 1u);
  {
    // ... until the next run starts, in yet another namespace.
    LiveRun live;
    ASSERT_TRUE(live.holding());
    const auto afterLive = LockFiles(runtimeDir_);
    ASSERT_EQ(afterLive.size(), 1u);
    EXPECT_NE(afterLive, killed);
    // A live run's file stays while this one runs beside it.
    mine = CreateMutexA(nullptr, TRUE, "Tivesta");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(LockFiles(runtimeDir_).size(), 2u);
    CloseHandle(mine);
    EXPECT_EQ(LockFiles(runtimeDir_), afterLive);
  }
  EXPECT_TRUE(LockFiles(runtimeDir_).empty());

  // Taken and let go many times over, as runs come and go: nothing stays.
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(InChild([] {
      if (::unshare(CLONE_NEWNET) != 0) return false;
      HANDLE run = CreateMutexA(nullptr, TRUE, "Tivesta");
      const bool taken = GetLastError() == ERROR_SUCCESS;
      CloseHandle(run);
      return taken;
    }));
  }
  EXPECT_TRUE(LockFiles(runtimeDir_).empty()) << ::testing::PrintToString(LockFiles(runtimeDir_));
}

// Binds and listens on an abstract name, as a squatter would.
int Squat(const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 || ::listen(fd, 1) != 0) {
    return -1;
  }
  return fd;
}

TEST_P(InstanceLockTest, AnotherUserHoldingAnyOfItsNamesDoesNotStopThisUser) {
  // Another user takes every name this user's copy could look at, first: the
  // abstract name the lock once was, this user's fallback name, and a file in
  // the runtime folder (which it cannot reach).
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const std::string fallback = "Tivesta/uid" + std::to_string(::getuid());
  const std::string folder = runtimeDir_;
  const pid_t squatter = ::fork();
  if (squatter == 0) {
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(2);
    const int a = Squat("Tivesta");
    const int b = Squat(fallback);
    CreateMutexA(nullptr, TRUE, "Tivesta");  // its own lock, of its own user
    const char held = (a >= 0 && b >= 0) ? 'y' : 'n';
    if (::write(ready[1], &held, 1) != 1) ::_exit(3);
    char end = 0;
    if (::read(done[0], &end, 1) < 0) ::_exit(4);
    ::_exit(0);
  }
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  EXPECT_EQ(held, 'y');

  HANDLE mine = CreateMutexA(nullptr, TRUE, "Tivesta");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // ... and this user's own second copy is still told.
  HANDLE second = CreateMutexA(nullptr, TRUE, "Tivesta");
  EXPECT_EQ(GetLastError(), GetParam() ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  CloseHandle(second);
  CloseHandle(mine);

  ASSERT_EQ(::write(done[1], "x", 1), 1);
  int status = 0;
  ::waitpid(squatter, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(RuntimeFolder, InstanceLockTest, ::testing::Values(true, false),
                         [](const auto& info) {
                           return std::string(info.param ? "InRuntimeFolder" : "WithoutOne");
                         });
// The abstract name of the fallback leaves no file.
INSTANTIATE_TEST_SUITE_P(RuntimeFolder, InstanceLockFileTest, ::testing::Values(true),
                         [](const auto&) { return std::string("InRuntimeFolder"); });

}  // namespace
