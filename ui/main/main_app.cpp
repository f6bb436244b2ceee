/*
 * Sets the application's desktop name and no-display hint, then runs the main window modally from
 * its one initialisation step, returning FALSE once that window closes.
 */
#include "ui/main/main_app.h"

#include "platform/ui/dialog_template.h"
#include "platform/ui/message_window.h"
#include "resources/resource.h"
#include "resources/version.h"
#include "ui/main/main_dlg.h"

using namespace os;

CMainApp::CMainApp() {
  m_pszDesktopFileName = TIVESTA_APP_ID;
  m_pszNoDisplayHint = "'tivesta list' and 'tivesta open' work without one.";
}

BOOL CMainApp::InitInstance() {
  Enable3dControls();
  AfxSetResourceModule(&TivestaResources());
  CMainDlg dlg(LinkedServices());
  m_pMainWnd = &dlg;
  AfxSetMainWnd(&dlg);
  dlg.DoModal();
  // The dialog lives on this stack frame, so both main-window pointers are cleared before it is
  // destroyed.
  AfxSetMainWnd(nullptr);
  m_pMainWnd = nullptr;
  return FALSE;
}
