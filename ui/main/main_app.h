// The application: its one initialisation step runs the main window modally.
#pragma once

#include "platform/ui/win_app.h"

class CMainApp : public os::CWinApp {
 public:
  CMainApp();
  os::BOOL InitInstance() override;
};
