#include "platform/ui/win_app.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/ui/display_check.h"

#include "platform/ui/accessibility.h"
#include "platform/ui/close_signals.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_message_box.h"

namespace os {

namespace {
CWinApp* theApp = nullptr;

// Windows without an icon of their own (boxes, the Help windows) take the
// installed one; a build tree has none and they stay as they were. Looking it
// up reads the icon theme and loads every image plugin, tens of milliseconds
// on a small machine, so it waits until the first window has been painted
// rather than holding that window back.
class InstalledIconAfterFirstPaint : public QObject {
 public:
  explicit InstalledIconAfterFirstPaint(QString name) : name_(std::move(name)) {
    QCoreApplication::instance()->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !queued_) {
      queued_ = true;
      QCoreApplication::instance()->removeEventFilter(this);
      QTimer::singleShot(0, this, [this] {
        if (QIcon::hasThemeIcon(name_)) QApplication::setWindowIcon(QIcon::fromTheme(name_));
      });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QString name_;
  bool queued_ = false;
};

std::string ProgramName(const char* argv0) {
  const std::string path = argv0 != nullptr ? argv0 : "";
  const std::string name = path.substr(path.rfind('/') + 1);
  return name.empty() ? std::string(AfxGetAppName()) : name;
}

void SayNoDisplay(const std::string& program, const std::string& reason) {
  const char* hint = theApp != nullptr ? theApp->m_pszNoDisplayHint : nullptr;
  std::fprintf(stderr, "%s: cannot show the window: %s.%s%s\n", program.c_str(), reason.c_str(),
               hint != nullptr ? " " : "", hint != nullptr ? hint : "");
}

// A display that is named but cannot be reached is only found by Qt, which
// then ends the process with qFatal after a few warnings; that ending becomes
// the same one line and exit status 1 instead of an abort and a core dump.
// Qt's messages of its start are held back until it has started, and then
// passed on as they came.
std::string programForFatal;
QtMessageHandler previousHandler = nullptr;
std::vector<std::tuple<QtMsgType, QString>> heldMessages;

void HoldWhileStarting(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtFatalMsg) {
    heldMessages.emplace_back(type, message);
    return;
  }
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  SayNoDisplay(programForFatal, std::string("the window system could not be started (DISPLAY=") +
                                    (display ? display : "") +
                                    ", WAYLAND_DISPLAY=" + (wayland ? wayland : "") + ")");
  std::_Exit(1);
}

void PassOnHeldMessages() {
  for (const auto& [type, message] : heldMessages) {
    if (previousHandler != nullptr) {
      previousHandler(type, QMessageLogContext(), message);
    } else {
      std::fprintf(stderr, "%s\n", qPrintable(message));
    }
  }
  heldMessages.clear();
}
}  // namespace

CWinApp::CWinApp(const char* appName) {
  theApp = this;
  if (appName != nullptr) AfxSetAppName(appName);
}

CWinApp::~CWinApp() {
  if (theApp == this) theApp = nullptr;
}

void CWinApp::Enable3dControls() {
  // Fusion draws raised and sunken edges much as the three-dimensional look
  // does, the same on every desktop.
  if (qApp) QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

HICON CWinApp::LoadIcon(UINT id) {
  return LoadIconImage(id, 32, 32);
}

CWinApp* AfxGetApp() {
  return theApp;
}

int AfxWinMain(int argc, char** argv) {
  const std::string program = ProgramName(argc > 0 ? argv[0] : nullptr);
  if (const std::string missing = MissingDisplayReason(&std::getenv); !missing.empty()) {
    SayNoDisplay(program, missing);
    return 1;
  }
  programForFatal = program;
  previousHandler = qInstallMessageHandler(&HoldWhileStarting);
  QApplication app(argc, argv);
  // Before the accessibility bridge first asks for the application's interface.
  InstallAccessibility();
  std::unique_ptr<InstalledIconAfterFirstPaint> installedIcon;
  qInstallMessageHandler(previousHandler);
  PassOnHeldMessages();
  QApplication::setApplicationName(QString::fromLatin1(AfxGetAppName()));
  if (theApp != nullptr && theApp->m_pszDesktopFileName != nullptr) {
    const QString desktopFile = QString::fromUtf8(theApp->m_pszDesktopFileName);
    QGuiApplication::setDesktopFileName(desktopFile);
    installedIcon = std::make_unique<InstalledIconAfterFirstPaint>(desktopFile);
  }
  // The utility ends when its main dialog ends, not when its last window closes
  // (a message box may close after every dialog is gone).
  QApplication::setQuitOnLastWindowClosed(false);
  MessageBoxPresenter previous = SetMessageBoxPresenter(&ShowQtMessageBox);
  // Logout, Ctrl+C and a closed terminal close the main window like its close
  // box, so the shut-down puts the host back.
  InstallCloseSignals();
  int code = 0;
  if (theApp != nullptr) theApp->InitInstance();
  RemoveCloseSignals();
  SetMessageBoxPresenter(std::move(previous));
  return code;
}

}  // namespace os
