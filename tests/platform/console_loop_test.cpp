/*
 * Tests ConsoleLoop's message loop. Messages sent or posted from other threads must reach the
 * handler on the thread that called Run, and Run must return the value passed to Quit. Timers must
 * deliver WM_TIMER with their id, and termination signals or a hung-up standard input must become
 * WM_CLOSE. Each handler reaches the loop through a pointer set after construction, so it must be
 * assigned before Run. Other tests check that a sender cancelled by its thread's stop token
 * returns, and that a broken pipe turns into a write error.
 */
#include "platform/ui/console_loop.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/kernel/cancellation.h"

namespace {

using namespace std::chrono_literals;
using os::ConsoleLoop;

TEST(ConsoleLoop, AWorkersMessageIsHandledOnTheLoopsThreadAndItsSenderWaitsForIt) {
  std::thread::id handledOn;
  ConsoleLoop* self = nullptr;
  ConsoleLoop loop([&](os::UINT message, os::WPARAM wParam, os::LPARAM) -> os::LRESULT {
    handledOn = std::this_thread::get_id();
    if (message == os::WM_CLOSE) self->Quit(static_cast<int>(wParam));
    return 40 + static_cast<os::LRESULT>(wParam);
  });
  self = &loop;
  os::LRESULT answer = 0;
  // SendMessage blocks the worker until the handler answers 40+2; only then is the close posted,
  // so Run returns 7 after the answer is set.
  std::thread worker([&] {
    answer = loop.SendMessage(os::WM_USER, 2, 0);
    loop.PostMessage(os::WM_CLOSE, 7, 0);
  });
  EXPECT_EQ(loop.Run(), 7);
  worker.join();
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(handledOn, std::this_thread::get_id());
}

TEST(ConsoleLoop, ACancelledSenderIsReleasedWhenNoLoopRuns) {
  // The shut-down stops discovery after the loop has returned: a receiver
  // waiting on a message must not hold it.
  ConsoleLoop loop([](os::UINT, os::WPARAM, os::LPARAM) -> os::LRESULT { return 1; });
  std::stop_source stop;
  std::atomic<os::LRESULT> answer{-1};
  std::thread worker([&] {
    os::ScopedStopToken token(stop.get_token());
    answer = loop.SendMessage(os::WM_USER, 0, 0);
  });
  // Gives the sender time to block; its answer stays -1 because no Run is dispatching.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(answer.load(), -1);
  stop.request_stop();
  worker.join();
  // A released sender gets 0, not the handler's 1, since the handler never ran.
  EXPECT_EQ(answer.load(), 0);
}

TEST(ConsoleLoop, TimersTickByIdUntilKilled) {
  std::vector<os::WPARAM> ticks;
  ConsoleLoop* self = nullptr;
  ConsoleLoop loop([&](os::UINT message, os::WPARAM id, os::LPARAM) -> os::LRESULT {
    if (message != os::WM_TIMER) return 0;
    ticks.push_back(id);
    if (id == 1 && ticks.size() >= 3) self->KillTimer(1);
    if (id == 2) self->Quit(0);
    return 0;
  });
  self = &loop;
  loop.SetTimer(1, 10);
  loop.SetTimer(2, 200);
  loop.Run();
  // Timer 1 fires every 10 ms and is killed on its third tick, long before timer 2's first tick at
  // 200 ms ends the loop.
  EXPECT_EQ(ticks, (std::vector<os::WPARAM>{1, 1, 1, 2}));
}

TEST(ConsoleLoop, ATerminationSignalIsACloseRequestWithItsNumber) {
  ConsoleLoop* self = nullptr;
  ConsoleLoop loop([&](os::UINT message, os::WPARAM wParam, os::LPARAM) -> os::LRESULT {
    if (message == os::WM_CLOSE) self->Quit(static_cast<int>(wParam));
    return 0;
  });
  self = &loop;
  // SIGHUP's default action ends the process, so the loop must take the signal before the raise.
  loop.TakeCloseSignals();
  ::raise(SIGHUP);
  EXPECT_EQ(loop.Run(), SIGHUP);
}

// Standard input replaced for a test by another descriptor, and put back.
class StandardInputAs {
 public:
  // Keeps a duplicate of the current standard input so the destructor can put it back after dup2
  // replaces descriptor 0.
  explicit StandardInputAs(int fd) : saved_(::dup(STDIN_FILENO)) { ::dup2(fd, STDIN_FILENO); }
  ~StandardInputAs() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(ConsoleLoop, AStandardStreamThatHangsUpIsACloseRequestMarkedAsOne) {
  constexpr os::UINT kQuietTimer = 1;
  std::vector<std::pair<os::WPARAM, os::LPARAM>> closes;
  ConsoleLoop* self = nullptr;
  ConsoleLoop loop([&](os::UINT message, os::WPARAM wParam, os::LPARAM lParam) -> os::LRESULT {
    if (message == os::WM_CLOSE) {
      closes.emplace_back(wParam, lParam);
      self->Quit(1);
    } else if (message == os::WM_TIMER) {
      self->KillTimer(kQuietTimer);
      self->Quit(0);
    }
    return 0;
  });
  self = &loop;
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  {
    StandardInputAs input(pipe[0]);
    loop.WatchHangUps(ConsoleLoop::kInput);
    // A pipe whose writer is still there, with or without data, is quiet.
    ASSERT_EQ(::write(pipe[1], "y\n", 2), 2);
    // The quiet timer ends Run with 0 only if no close request came first.
    loop.SetTimer(kQuietTimer, 50);
    EXPECT_EQ(loop.Run(), 0);
    EXPECT_TRUE(closes.empty());
    ::close(pipe[1]);
    // Closing the only writer makes the read end hang up, which becomes WM_CLOSE, and the handler
    // quits with 1.
    EXPECT_EQ(loop.Run(), 1);
  }
  ::close(pipe[0]);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].first, os::kHangUpSignal);
  EXPECT_EQ(closes[0].second, os::kHangUp);

  // /dev/null never hangs up.
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  {
    StandardInputAs input(null);
    // Watched again for the descriptor now behind standard input.
    loop.WatchHangUps(ConsoleLoop::kInput);
    loop.SetTimer(kQuietTimer, 50);
    EXPECT_EQ(loop.Run(), 0);
  }
  ::close(null);
  EXPECT_EQ(closes.size(), 1u);
}

TEST(ConsoleLoop, AWriteIntoAPipeNobodyReadsFailsInsteadOfEndingTheProcess) {
  ::signal(SIGPIPE, SIG_DFL);
  os::SurviveBrokenPipes();
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  ::close(pipe[0]);
  errno = 0;
  EXPECT_EQ(::write(pipe[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(pipe[1]);
  // Caught, not ignored: a program started from here gets the default back.
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &now), 0);
  // A caught signal is reset to its default in a program started by exec, while an ignored one
  // would stay ignored there.
  EXPECT_NE(now.sa_handler, SIG_IGN);
  EXPECT_NE(now.sa_handler, SIG_DFL);
}

}  // namespace
