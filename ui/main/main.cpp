// The program: one application object for the whole run.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/kernel/privileges.h"
#include "platform/ui/message_box.h"
#include "ui/cli/cli_main.h"
#include "ui/main/command_line.h"
#include "ui/main/main_app.h"

namespace {
CMainApp theApp;
}  // namespace

int main(int argc, char** argv) {
  // Before the window system loads anything: the window holds no capability,
  // whatever it was started with; the helper it starts holds the ones it needs.
  errno = 0;
  if (!os::DropProcessCapabilities()) {
    std::fprintf(stderr, "%s: could not drop this process's capabilities (%s); going on\n",
                 os::AfxGetAppName(), errno != 0 ? std::strerror(errno) : "some remain");
  }
  // The commands run without the window system: no display, no Qt platform plugin.
  if (const auto code = RunTivestaCommand(argc, argv)) return *code;
  if (const auto code = HandleTivestaCommandLine(argc, argv)) return *code;
  return os::AfxWinMain(argc, argv);
}
