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

namespace os {

namespace {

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
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

HINSTANCE ShellExecuteA(void*, const char* verb, const char* file, const char*, const char*, int) {
  if (verb == nullptr || strcasecmp(verb, "open") != 0 || !IsWebAddress(file)) {
    return SE_ERR_NOASSOC;
  }
  std::string opener = "xdg-open";
  if (const char* browser = std::getenv("BROWSER"); browser && *browser) {
    std::string first(browser);
    first = first.substr(0, first.find(':'));
    if (!first.empty()) opener = first;
  }
  return SpawnDetached({opener, file}) ? 33 : SE_ERR_FNF;
}

BOOL CreateProcessA(const char*, const STARTUPINFOA*) {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return FALSE;
  self[n] = '\0';
  return SpawnDetached({self}) ? TRUE : FALSE;
}

}  // namespace os
