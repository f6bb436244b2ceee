#include "platform/ui/win_app.h"

#include <QApplication>
#include <QIcon>
#include <QStyleFactory>

#include "platform/ui/close_signals.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_message_box.h"

namespace os {

namespace {
CWinApp* theApp = nullptr;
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
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(AfxGetAppName()));
  if (theApp != nullptr && theApp->m_pszDesktopFileName != nullptr) {
    const QString desktopFile = QString::fromUtf8(theApp->m_pszDesktopFileName);
    QGuiApplication::setDesktopFileName(desktopFile);
    // Windows without an icon of their own (boxes, the Help windows) take the
    // installed one; a build tree has none and they stay as they were.
    if (QIcon::hasThemeIcon(desktopFile))
      QApplication::setWindowIcon(QIcon::fromTheme(desktopFile));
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
