// The reference for the desktop benchmark: the smallest Qt 6 dialog this
// tree can build (a label and a button), started, shown and closed the way
// the benchmark drives the real window. It prints "event window-up" once it
// is shown and closes on "exit" from its standard input.
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  ::setvbuf(stdout, nullptr, _IONBF, 0);
  // Offscreen unless the benchmark names a real one (xcb, under Xvfb).
  const QByteArray platform = qgetenv("TIVESTA_QPA_PLATFORM");
  qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
  QApplication app(argc, argv);
  QDialog dialog;
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel("Minimal dialog"));
  auto* close = new QPushButton("Exit");
  layout->addWidget(close);
  QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      input.setEnabled(false);
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    if (pending.find("exit\n") != std::string::npos) {
      std::printf("ok\n");
      close->click();
    }
  });
  QTimer::singleShot(0, [] { std::printf("event window-up\n"); });
  dialog.show();
  return dialog.exec() == QDialog::Accepted ? 0 : 1;
}
