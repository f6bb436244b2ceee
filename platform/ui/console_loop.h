// The command line's event loop: what the window system's loop gives the
// window, for a program that has no window system (a terminal, an SSH session,
// a script). It is a main window to the layers below (MessageWindow): a worker
// that sends a message waits until the loop's thread has handled it, or until
// the worker is cancelled; a posted message is queued. It keeps timers by id,
// delivered as WM_TIMER, and turns SIGTERM, SIGINT and SIGHUP into close
// requests (WM_CLOSE with the signal's number as wParam), so every ending goes
// through the same handler and the same undo. A standard stream that hangs up
// (its pipe closed, its terminal gone) is one more such ending: over SSH
// without a terminal, a dropped connection closes the command's pipes and
// sends no signal at all.
//
// No Qt: `tivesta list` and `tivesta open` must start where no display and
// no Qt platform plugin exist.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ui/message_window.h"

namespace os {

class ConsoleLoop : public MessageWindow {
 public:
  // Runs on the loop's thread, one message at a time.
  using Handler = std::function<LRESULT(UINT message, WPARAM wParam, LPARAM lParam)>;

  explicit ConsoleLoop(Handler handler);
  ~ConsoleLoop() override;
  ConsoleLoop(const ConsoleLoop&) = delete;
  ConsoleLoop& operator=(const ConsoleLoop&) = delete;

  // On the loop's thread the handler runs at once. From another thread the
  // message is queued and the sender waits until it was handled; a sender
  // cancelled first (os::CurrentStopToken) gets 0 and the message is dropped.
  LRESULT SendMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL PostMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  // WM_TIMER with `id` as wParam every `ms` milliseconds until KillTimer;
  // a timer of the same id is replaced. Returns `id` (never 0 for id > 0).
  UINT SetTimer(UINT id, UINT ms);
  BOOL KillTimer(UINT id);

  // SIGTERM, SIGINT and SIGHUP (those not ignored when the program started)
  // become WM_CLOSE with the signal's number as wParam, once each: a second
  // signal of a kind has its default effect, so an ending that hangs can still
  // be stopped from the keyboard. Given back by the destructor.
  void TakeCloseSignals();

  // Which standard streams end the loop's program when they hang up.
  enum HangUpStreams : unsigned { kInput = 1, kOutput = 2, kError = 4 };
  // A watched stream that hangs up (the other end of its pipe or socket
  // closed, its terminal gone: POLLHUP or POLLERR) becomes WM_CLOSE with
  // SIGHUP's number as wParam and kHangUp as lParam, once. A regular file or
  // /dev/null never hangs up; a stream closed already is not watched.
  void WatchHangUps(unsigned streams);

  // Handles messages and timers on the calling thread until Quit; returns
  // Quit's code. Messages queued after Quit wait for the next Run.
  int Run();
  void Quit(int code);

 private:
  struct Pending;
  struct Item {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::shared_ptr<Pending> pending;  // null for a posted message
  };
  struct Timer {
    UINT periodMs;
    std::int64_t dueMs;
  };

  void Wake();
  // Handles what is queued and what is due; the milliseconds until the next
  // timer, or -1 when none runs.
  int DispatchReady();
  void DrainWakes();
  bool OnLoopThread() const;

  Handler handler_;
  std::mutex mutex_;
  std::deque<Item> queue_;
  std::map<UINT, Timer> timers_;
  bool quit_ = false;
  int code_ = 0;
  std::thread::id loopThread_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  int signalRead_ = -1;         // the termination signals' pipe, once taken
  std::vector<int> hangUpFds_;  // the standard streams still watched
};

// WM_CLOSE's lParam for a hang-up (a signal's close request carries 0).
constexpr LPARAM kHangUp = 1;
// SIGHUP's number, the wParam of a hang-up's close request.
constexpr WPARAM kHangUpSignal = 1;

// Writing to a pipe whose reader has gone fails with EPIPE instead of ending
// the process, so a status line written after a hang-up cannot cut the undo
// short. The signal is caught, not ignored: programs this one starts (the
// browser, the helper) get its default back when they exec.
void SurviveBrokenPipes();

// True when standard input is a terminal someone can answer a question at.
bool StandardInputIsTerminal();

}  // namespace os
