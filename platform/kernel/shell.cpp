/*
 * Carries out launches. A test hook, when installed, sees each request first and may supply the
 * result. Otherwise ShellExecuteA accepts only the open verb: it queues route.exe commands and
 * hands web addresses to the browser launcher. CreateProcessA starts this program's own executable
 * detached through a double fork. ScopedShellHook swaps the single global hook under a mutex, and
 * RecordingShell installs a hook that logs every request.
 */
#include "platform/kernel/shell.h"

#include <sys/wait.h>
#include <unistd.h>

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/iphlp/route_command.h"
#include "platform/kernel/browser_launch.h"

namespace os {

namespace {

// Requires an http or https prefix and no whitespace, so the address reaches the opener as a
// single argument.
bool IsWebAddress(const char* text) {
  return text != nullptr &&
         (std::strncmp(text, "http://", 7) == 0 || std::strncmp(text, "https://", 8) == 0) &&
         std::strpbrk(text, " \t\r\n") == nullptr;
}

// Starts argv[0] with its arguments, detached: the middle child exits at once
// and is reaped here; the program itself is adopted by init.
bool SpawnDetached(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  // Retries when a signal interrupts waitpid, so the middle child is still reaped.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::mutex hookMutex;
ShellHook hook;

std::optional<HINSTANCE> Hooked(const char* verb, const char* file, const char* parameters,
                                int show) {
  ShellHook current;
  {
    std::lock_guard lock(hookMutex);
    // Copies the hook under the lock and calls it outside, so a hook that launches again or
    // installs another hook does not deadlock on hookMutex.
    current = hook;
  }
  if (!current) return std::nullopt;
  return current(
      ShellRequest{verb ? verb : "", file ? file : "", parameters ? parameters : "", show});
}

}  // namespace

HINSTANCE ShellExecuteA(void*, const char* verb, const char* file, const char* parameters,
                        const char*, int showCommand) {
  if (auto result = Hooked(verb, file, parameters, showCommand)) return *result;
  if (verb == nullptr || strcasecmp(verb, "open") != 0) return SE_ERR_NOASSOC;
  if (file != nullptr && strcasecmp(file, "route.exe") == 0) {
    // 33 is above 32, the success range of ShellExecuteA.
    return QueueRouteCommand(parameters) ? 33 : SE_ERR_NOASSOC;
  }
  if (!IsWebAddress(file)) return SE_ERR_NOASSOC;
  // Started and watched on a worker: an opener that fails is reported to the
  // browser failure handler, not here, since the caller does not wait.
  LaunchBrowser(BrowserCommands(std::getenv("BROWSER"), file), file);
  return 33;
}

BOOL CreateProcessA(const char* applicationName, const STARTUPINFOA* startup) {
  // startup may be null, and the show value only reaches the hook.
  if (auto result = Hooked("create", applicationName, "", startup ? startup->wShowWindow : 0)) {
    return *result != 0 ? TRUE : FALSE;
  }
  char self[PATH_MAX];
  // readlink does not terminate the buffer, so one byte is kept for the terminator added below.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return FALSE;
  self[n] = '\0';
  return SpawnDetached({self}) ? TRUE : FALSE;
}

ScopedShellHook::ScopedShellHook(ShellHook next) {
  std::lock_guard lock(hookMutex);
  previous_ = std::move(hook);
  hook = std::move(next);
}

ScopedShellHook::~ScopedShellHook() {
  std::lock_guard lock(hookMutex);
  hook = std::move(previous_);
}

RecordingShell::RecordingShell()
    : hook_([this](const ShellRequest& request) -> std::optional<HINSTANCE> {
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
        }
        // Returning nullopt lets a route command be queued for real. Every other launch is
        // answered 33 without starting anything.
        if (strcasecmp(request.file.c_str(), "route.exe") == 0) return std::nullopt;
        return 33;
      }) {}

std::vector<ShellRequest> RecordingShell::Requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> RecordingShell::OpenedUrls() {
  std::vector<std::string> urls;
  for (const auto& r : Requests()) {
    // Counts every recorded request except creations and route.exe, whatever its verb, since the
    // hook sees requests before ShellExecuteA checks them.
    if (r.verb != "create" && strcasecmp(r.file.c_str(), "route.exe") != 0) urls.push_back(r.file);
  }
  return urls;
}

std::vector<std::string> RecordingShell::RouteCommands() {
  std::vector<std::string> commands;
  for (const auto& r : Requests()) {
    if (strcasecmp(r.file.c_str(), "route.exe") == 0) commands.push_back(r.parameters);
  }
  return commands;
}

int RecordingShell::ProcessesStarted() {
  int count = 0;
  for (const auto& r : Requests()) count += r.verb == "create" ? 1 : 0;
  return count;
}

}  // namespace os
