#include "platform/ui/close_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <map>

#include "platform/ui/message_window.h"

namespace os {

namespace {

constexpr int kCloseSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler reads pipeWrite; it is set before the handler is installed.
int pipeRead = -1;
volatile int pipeWrite = -1;
QSocketNotifier* notifier = nullptr;
std::map<int, struct sigaction> previous;

void OnCloseSignal(int signal) {
  const int savedErrno = errno;
  const char byte = static_cast<char>(signal);
  // A full pipe already holds a close request.
  [[maybe_unused]] const ssize_t written = ::write(pipeWrite, &byte, 1);
  errno = savedErrno;
}

void OnSignalsArrived() {
  char bytes[16];
  bool any = false;
  for (;;) {
    const ssize_t n = ::read(pipeRead, bytes, sizeof bytes);
    if (n > 0) {
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (!any) return;
  // The same road as the device's close command: a posted close request.
  // Without a main window the program is starting or already ending.
  if (MessageWindow* main = AfxGetMainWnd()) main->PostMessage(WM_CLOSE, 0, 0);
}

}  // namespace

std::vector<int> InstallCloseSignals() {
  std::vector<int> taken;
  if (notifier != nullptr) {
    for (const auto& [signal, action] : previous) taken.push_back(signal);
    return taken;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return taken;
  pipeRead = fds[0];
  pipeWrite = fds[1];
  notifier = new QSocketNotifier(static_cast<qintptr>(pipeRead), QSocketNotifier::Read,
                                 QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { OnSignalsArrived(); });

  for (const int signal : kCloseSignals) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) != 0) continue;
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = &OnCloseSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: the handler runs once, the next signal of the kind has
    // its default effect.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    if (::sigaction(signal, &action, nullptr) == 0) {
      previous[signal] = old;
      taken.push_back(signal);
    }
  }
  return taken;
}

void RemoveCloseSignals() {
  for (const auto& [signal, action] : previous) ::sigaction(signal, &action, nullptr);
  previous.clear();
  delete notifier;
  notifier = nullptr;
  if (pipeRead >= 0) ::close(pipeRead);
  if (pipeWrite >= 0) ::close(pipeWrite);
  pipeRead = -1;
  pipeWrite = -1;
}

}  // namespace os
