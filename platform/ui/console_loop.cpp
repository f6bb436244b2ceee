/*
 * Runs a message loop on one thread without a window system. Other threads queue posted or sent
 * messages and timers under one mutex and wake the loop through a non-blocking pipe. Run turns
 * arrived termination signals into WM_CLOSE, dispatches queued messages ahead of due timers, and
 * polls until the nearest timer. A sent message shares a Pending record with its sender, so either
 * side may give up first.
 */
#include "platform/ui/console_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stop_token>
#include <utility>
#include <vector>

#include "platform/kernel/cancellation.h"
#include "platform/kernel/termination_signals.h"

namespace os {

namespace {

// An empty handler rather than SIG_IGN: a write to a broken pipe fails with EPIPE, and programs
// this one executes get the default back.
void IgnoreSignal(int) {}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Queued until taken, Running in the handler, Done with a result; Dropped when the sender gave up
// or the loop was destroyed first.
enum class CallState { Queued, Running, Done, Dropped };

struct ConsoleLoop::Pending {
  std::mutex mutex;
  std::condition_variable_any changed;
  CallState state = CallState::Queued;
  LRESULT result = 0;
};

ConsoleLoop::ConsoleLoop(Handler handler)
    : handler_(std::move(handler)), loopThread_(std::this_thread::get_id()) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
  }
}

ConsoleLoop::~ConsoleLoop() {
  if (signalRead_ >= 0) GiveBackTerminationSignals();
  // Senders still waiting are released: their messages will never be handled.
  std::lock_guard lock(mutex_);
  // Posted messages have no Pending and are simply lost; each waiting sender sees Dropped and
  // returns 0.
  for (Item& item : queue_) {
    if (!item.pending) continue;
    std::lock_guard callLock(item.pending->mutex);
    item.pending->state = CallState::Dropped;
    item.pending->changed.notify_all();
  }
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

bool ConsoleLoop::OnLoopThread() const {
  return std::this_thread::get_id() == loopThread_;
}

void ConsoleLoop::Wake() {
  const char byte = 0;
  // A full pipe already holds a wake-up.
  [[maybe_unused]] const ssize_t written = ::write(wakeWrite_, &byte, 1);
}

LRESULT ConsoleLoop::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // On the loop thread the handler runs directly; queuing would wait for a loop that this call is
  // blocking.
  if (OnLoopThread()) return handler_(message, wParam, lParam);
  auto pending = std::make_shared<Pending>();
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({message, wParam, lParam, pending});
  }
  Wake();
  std::unique_lock lock(pending->mutex);
  const std::stop_token token = CurrentStopToken();
  // The wait ends early when the calling thread's stop token is triggered; a message still Queued
  // is then marked Dropped, so DispatchReady skips it.
  pending->changed.wait(lock, token, [&] {
    return pending->state == CallState::Done || pending->state == CallState::Dropped;
  });
  if (pending->state == CallState::Queued) pending->state = CallState::Dropped;
  // Cancelled while the handler runs: it may use the sender's data, so the
  // sender stays until it is over.
  pending->changed.wait(lock, [&] { return pending->state != CallState::Running; });
  return pending->state == CallState::Done ? pending->result : 0;
}

BOOL ConsoleLoop::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({message, wParam, lParam, nullptr});
  }
  Wake();
  return TRUE;
}

UINT ConsoleLoop::SetTimer(UINT id, UINT ms) {
  {
    std::lock_guard lock(mutex_);
    // Replaces a timer with the same id; the first tick comes ms after now, and the wake lets a
    // sleeping poll shorten its timeout.
    timers_[id] = Timer{ms, NowMs() + ms};
  }
  Wake();
  return id;
}

BOOL ConsoleLoop::KillTimer(UINT id) {
  std::lock_guard lock(mutex_);
  return timers_.erase(id) != 0 ? TRUE : FALSE;
}

void ConsoleLoop::TakeCloseSignals() {
  if (signalRead_ < 0) signalRead_ = TakeTerminationSignals();
}

void ConsoleLoop::WatchHangUps(unsigned streams) {
  hangUpFds_.clear();
  const std::pair<unsigned, int> standard[] = {
      {kInput, STDIN_FILENO}, {kOutput, STDOUT_FILENO}, {kError, STDERR_FILENO}};
  for (const auto& [stream, fd] : standard) {
    if ((streams & stream) != 0 && ::fcntl(fd, F_GETFD) != -1) hangUpFds_.push_back(fd);
  }
}

void ConsoleLoop::Quit(int code) {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    code_ = code;
  }
  Wake();
}

// Non-blocking reads empty the pipe; each signal then becomes a WM_CLOSE carrying its number in
// wParam.
void ConsoleLoop::DrainWakes() {
  char bytes[64];
  while (::read(wakeRead_, bytes, sizeof bytes) > 0) {
  }
  for (const int signal : ReadArrivedSignals()) {
    PostMessage(WM_CLOSE, static_cast<WPARAM>(signal), 0);
  }
}

// Handles every queued message, then one due timer at a time, rechecking the queue after each. It
// returns the milliseconds to the nearest deadline, or -1 (poll waits forever) when there are no
// timers.
int ConsoleLoop::DispatchReady() {
  for (;;) {
    Item item{};
    UINT timerId = 0;
    bool haveItem = false;
    {
      std::lock_guard lock(mutex_);
      if (quit_) return 0;
      if (!queue_.empty()) {
        item = std::move(queue_.front());
        queue_.pop_front();
        haveItem = true;
      } else {
        const std::int64_t now = NowMs();
        for (auto& [id, timer] : timers_) {
          if (timer.dueMs > now) continue;
          // Rescheduled from now, so a late timer skips missed ticks: period 100, due at 1000,
          // handled at 1250, next due 1350.
          timer.dueMs = now + timer.periodMs;
          timerId = id;
          break;
        }
        if (timerId == 0) {
          std::int64_t next = -1;
          for (const auto& [id, timer] : timers_) {
            const std::int64_t left = timer.dueMs - now;
            if (next < 0 || left < next) next = left;
          }
          // Here every timer is due after now, so each left is positive: timers due in 30 and 5
          // give a timeout of 5.
          return next < 0 ? -1 : static_cast<int>(next);
        }
      }
    }
    // Handlers run outside mutex_, so they may post, set timers or quit without deadlocking.
    if (timerId != 0) {
      handler_(WM_TIMER, timerId, 0);
      continue;
    }
    if (!haveItem) continue;
    if (!item.pending) {
      handler_(item.message, item.wParam, item.lParam);
      continue;
    }
    {
      std::lock_guard lock(item.pending->mutex);
      if (item.pending->state != CallState::Queued) continue;  // the sender gave up
      item.pending->state = CallState::Running;
    }
    const LRESULT result = handler_(item.message, item.wParam, item.lParam);
    {
      std::lock_guard lock(item.pending->mutex);
      item.pending->result = result;
      item.pending->state = CallState::Done;
    }
    item.pending->changed.notify_all();
  }
}

int ConsoleLoop::Run() {
  loopThread_ = std::this_thread::get_id();
  for (;;) {
    DrainWakes();
    const int timeout = DispatchReady();
    {
      std::lock_guard lock(mutex_);
      if (quit_) {
        quit_ = false;
        return code_;
      }
    }
    // Entries 0 and 1 are the pipes, and poll ignores a negative descriptor; hang-up streams start
    // at index 2.
    std::vector<pollfd> fds{{wakeRead_, POLLIN, 0}, {signalRead_, POLLIN, 0}};
    // No events asked: poll reports a hang-up and an error whatever is
    // asked, and only those; a stream that can be read or written says
    // nothing, so a quiet terminal or pipe never wakes the loop.
    for (const int fd : hangUpFds_) fds.push_back({fd, 0, 0});
    // When a signal interrupts poll, the loop goes round so DrainWakes picks it up; any other poll
    // failure ends Run, returning code_.
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno != EINTR) return code_;
      continue;
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLHUP | POLLERR)) != 0) {
        // Once: the stream stays hung up, and the ending is under way.
        hangUpFds_.clear();
        PostMessage(WM_CLOSE, kHangUpSignal, kHangUp);
        break;
      }
      // A closed descriptor is dropped, or poll would report it on every pass.
      if ((fds[i].revents & POLLNVAL) != 0) std::erase(hangUpFds_, fds[i].fd);
    }
  }
}

// Keeps an inherited SIG_IGN; otherwise installs the empty handler, with SA_RESTART so calls it
// interrupts resume.
void SurviveBrokenPipes() {
  struct sigaction old {};
  if (::sigaction(SIGPIPE, nullptr, &old) != 0) return;
  // Ignored by whoever started the program: that already does it.
  if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = IgnoreSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

bool StandardInputIsTerminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

}  // namespace os
