/*
 * Turns SIGTERM, SIGINT and SIGHUP into bytes in a non-blocking pipe. TakeTerminationSignals makes
 * the pipe and installs a one-shot handler that writes each arriving signal's number.
 * ReadArrivedSignals drains those bytes, and GiveBackTerminationSignals restores the saved actions
 * and closes both ends. The pipe ends and the map of earlier actions are process-wide state, so a
 * second take returns the same read end until the signals are given back.
 */
#include "platform/kernel/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <map>

namespace os {

namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler reads pipeWrite; it is set before the handler is installed.
int pipeRead = -1;
volatile int pipeWrite = -1;
std::map<int, struct sigaction> previous;

void OnTerminationSignal(int signal) {
  // write may change errno, and the interrupted code may be in the middle of reading it.
  const int savedErrno = errno;
  const char byte = static_cast<char>(signal);
  // A full pipe already holds a close request.
  [[maybe_unused]] const ssize_t written = ::write(pipeWrite, &byte, 1);
  errno = savedErrno;
}

}  // namespace

int TakeTerminationSignals(std::vector<int>* taken) {
  // Already taken: reports the signals taken earlier and makes no second pipe.
  if (pipeRead >= 0) {
    if (taken != nullptr) {
      for (const auto& [signal, action] : previous) taken->push_back(signal);
    }
    return pipeRead;
  }
  int fds[2];
  // Non-blocking, so the handler never blocks on a full pipe and the reader never waits on an
  // empty one.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  pipeRead = fds[0];
  pipeWrite = fds[1];
  for (const int signal : kTerminationSignals) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) != 0) continue;
    // sa_handler is read only when SA_SIGINFO is clear, because the two handler fields may share
    // storage.
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = &OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: the handler runs once, the next signal of the kind has
    // its default effect.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    if (::sigaction(signal, &action, nullptr) == 0) {
      previous[signal] = old;
      if (taken != nullptr) taken->push_back(signal);
    }
  }
  return pipeRead;
}

std::vector<int> ReadArrivedSignals() {
  std::vector<int> arrived;
  if (pipeRead < 0) return arrived;
  char bytes[16];
  for (;;) {
    const ssize_t n = ::read(pipeRead, bytes, sizeof bytes);
    if (n > 0) {
      arrived.insert(arrived.end(), bytes, bytes + n);
      continue;
    }
    // The loop ends on EAGAIN (pipe drained) or end of file; only an interrupted read is retried.
    if (n < 0 && errno == EINTR) continue;
    return arrived;
  }
}

void GiveBackTerminationSignals() {
  for (const auto& [signal, action] : previous) ::sigaction(signal, &action, nullptr);
  previous.clear();
  if (pipeRead >= 0) ::close(pipeRead);
  if (pipeWrite >= 0) ::close(pipeWrite);
  pipeRead = -1;
  pipeWrite = -1;
}

}  // namespace os
