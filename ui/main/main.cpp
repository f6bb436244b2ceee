// The program: one application object for the whole run.
#include "ui/main/main_app.h"

namespace {
CMainApp theApp;
}  // namespace

int main(int argc, char** argv) {
  return os::AfxWinMain(argc, argv);
}
