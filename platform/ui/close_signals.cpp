#include "platform/ui/close_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include "platform/kernel/termination_signals.h"
#include "platform/ui/message_window.h"

namespace os {

namespace {

QSocketNotifier* notifier = nullptr;

void OnSignalsArrived() {
  if (ReadArrivedSignals().empty()) return;
  // The same road as the device's close command: a posted close request.
  // Without a main window the program is starting or already ending.
  if (MessageWindow* main = AfxGetMainWnd()) main->PostMessage(WM_CLOSE, 0, 0);
}

}  // namespace

std::vector<int> InstallCloseSignals() {
  std::vector<int> taken;
  const int pipe = TakeTerminationSignals(&taken);
  if (pipe < 0 || notifier != nullptr) return taken;
  notifier = new QSocketNotifier(static_cast<qintptr>(pipe), QSocketNotifier::Read,
                                 QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { OnSignalsArrived(); });
  return taken;
}

void RemoveCloseSignals() {
  delete notifier;
  notifier = nullptr;
  GiveBackTerminationSignals();
}

}  // namespace os
