// The application object and the program's entry. One CWinApp-derived object
// exists for the whole run; AfxWinMain starts the window system, installs the
// message-box presenter and runs the application's initialisation step.
#pragma once

#include "platform/ui/gdi.h"
#include "platform/ui/wnd.h"

namespace os {

class CWinApp {
 public:
  // Without a name the application keeps the program's name (AfxGetAppName).
  explicit CWinApp(const char* appName = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  // FALSE ends the application when the step returns.
  virtual BOOL InitInstance() { return FALSE; }
  // The three-dimensional control look; Qt's Fusion style plays that part.
  void Enable3dControls();
  HICON LoadIcon(UINT id);

  CWnd* m_pMainWnd = nullptr;
  // The launcher's desktop file name without ".desktop". The desktop matches
  // the windows to their launcher by it (name and icon in the task switcher).
  const char* m_pszDesktopFileName = nullptr;
  // Said after the reason when there is no display (what works without one).
  const char* m_pszNoDisplayHint = nullptr;
};

CWinApp* AfxGetApp();

// Starts the window system (Qt's default platform, or the one QT_QPA_PLATFORM
// names); without a display it says so on one line of the error output and
// returns 1 instead (Qt itself would abort). Then it makes SIGTERM, SIGINT and SIGHUP close the
// main window (close_signals.h), runs the application's InitInstance and returns the exit code.
int AfxWinMain(int argc, char** argv);

}  // namespace os
