#include "platform/ui/console_loop.h"

#include <gtest/gtest.h>
#include <signal.h>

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
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(answer.load(), -1);
  stop.request_stop();
  worker.join();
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
  EXPECT_EQ(ticks, (std::vector<os::WPARAM>{1, 1, 1, 2}));
}

TEST(ConsoleLoop, ATerminationSignalIsACloseRequestWithItsNumber) {
  ConsoleLoop* self = nullptr;
  ConsoleLoop loop([&](os::UINT message, os::WPARAM wParam, os::LPARAM) -> os::LRESULT {
    if (message == os::WM_CLOSE) self->Quit(static_cast<int>(wParam));
    return 0;
  });
  self = &loop;
  loop.TakeCloseSignals();
  ::raise(SIGHUP);
  EXPECT_EQ(loop.Run(), SIGHUP);
}

}  // namespace
