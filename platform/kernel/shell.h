// Starting other programs: the desktop's opener for a web address, the
// system's route command, and a new copy of this program. Programs start
// detached with an argument vector (never a shell), are not waited for, and
// are reaped, so no zombie stays behind. The route command starts no program
// at all: the layer carries it out itself (platform/iphlp/route_command.h).
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace os {

using HINSTANCE = std::intptr_t;

// The opener's answer: above 32 on success, as the original platform reports it.
constexpr HINSTANCE SE_ERR_NOASSOC = 31;
constexpr HINSTANCE SE_ERR_FNF = 2;

// "open" with an "http://" or "https://" address starts $BROWSER or else
// xdg-open for it (browser_launch.h) and returns 33 at once. "open" with
// "route.exe" queues the route command its parameters name ("delete <ip>" or
// "add <ip> mask 255.255.255.255 <gateway>") and returns at once. Any other
// file, verb or parameter text is refused with SE_ERR_NOASSOC.
HINSTANCE ShellExecuteA(void* owner, const char* verb, const char* file, const char* parameters,
                        const char* directory, int showCommand);

struct STARTUPINFOA {
  DWORD cb;
  DWORD dwFlags;
  WORD wShowWindow;
};
constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;

// Starts a new copy of this program (the design's "Tivesta.exe" is this
// program's own file); FALSE when it cannot be started.
BOOL CreateProcessA(const char* applicationName, const STARTUPINFOA* startup);

// ---- For tests ------------------------------------------------------------

// One launch as asked for. CreateProcessA shows up with the verb "create".
struct ShellRequest {
  std::string verb;
  std::string file;
  std::string parameters;
  int show;
  bool operator==(const ShellRequest&) const = default;
};

// Sees every launch first: a value is the call's result and nothing else
// happens; nullopt lets the layer carry the launch out.
using ShellHook = std::function<std::optional<HINSTANCE>(const ShellRequest&)>;

class ScopedShellHook {
 public:
  explicit ScopedShellHook(ShellHook hook);
  ~ScopedShellHook();
  ScopedShellHook(const ScopedShellHook&) = delete;
  ScopedShellHook& operator=(const ScopedShellHook&) = delete;

 private:
  ShellHook previous_;
};

// Records every launch while it lives. Programs (the browser, a new copy of
// this program) are never started; the route command is carried out as usual.
class RecordingShell {
 public:
  RecordingShell();
  std::vector<ShellRequest> Requests();
  // The web addresses opened, in order.
  std::vector<std::string> OpenedUrls();
  // The route command parameter texts, in order.
  std::vector<std::string> RouteCommands();
  int ProcessesStarted();

 private:
  std::mutex mutex_;
  std::vector<ShellRequest> requests_;
  ScopedShellHook hook_;
};

}  // namespace os
