#include "platform/kernel/browser_launch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace os {

namespace {

std::mutex mutex;
BrowserFailureHandler failureHandler;
std::chrono::milliseconds watchTime{5000};

std::vector<std::string> Words(const std::string& command) {
  std::vector<std::string> words;
  std::size_t start = command.find_first_not_of(" \t");
  while (start != std::string::npos) {
    const std::size_t end = command.find_first_of(" \t", start);
    words.push_back(command.substr(start, end == std::string::npos ? end : end - start));
    start = command.find_first_not_of(" \t", end);
  }
  return words;
}

// "%s" becomes the address and "%%" a "%"; true when the address went in.
bool Substitute(std::string& word, const std::string& url) {
  std::string out;
  bool placed = false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '%' && i + 1 < word.size() && (word[i + 1] == 's' || word[i + 1] == '%')) {
      placed = placed || word[i + 1] == 's';
      out += word[i + 1] == 's' ? url : "%";
      ++i;
    } else {
      out += word[i];
    }
  }
  word = std::move(out);
  return placed;
}

// Started in a session of its own (a Ctrl+C for the window is not the
// browser's) with no signal blocked whatever the worker's mask, as a child of
// ours so that its end can be seen. 0 or the errno of the failed start, which
// posix_spawnp reports itself (a fork would need a pipe for it).
int Spawn(const CommandLine& command, pid_t& pid) {
  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  const int error = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  return error;
}

std::string Ending(const std::string& program, int status) {
  if (WIFSIGNALED(status))
    return program + " was ended by signal " + std::to_string(WTERMSIG(status));
  return program + " ended with status " + std::to_string(WEXITSTATUS(status));
}

// "" when the command started, else why not.
std::string Try(const CommandLine& command, std::chrono::milliseconds watch) {
  pid_t pid = 0;
  if (const int error = Spawn(command, pid); error != 0) {
    return command[0] + (error == ENOENT ? std::string(" was not found")
                                         : std::string(": ") + std::strerror(error));
  }
  const auto deadline = std::chrono::steady_clock::now() + watch;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return {};  // someone else reaped it
    if (std::chrono::steady_clock::now() >= deadline) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return Ending(command[0], status);
}

}  // namespace

std::vector<CommandLine> BrowserCommands(const char* browserVariable, const std::string& url) {
  std::vector<CommandLine> commands;
  const std::string list = browserVariable != nullptr ? browserVariable : "";
  for (std::size_t start = 0; start < list.size();) {
    const std::size_t end = std::min(list.find(':', start), list.size());
    CommandLine words = Words(list.substr(start, end - start));
    start = end + 1;
    if (words.empty()) continue;
    bool placed = false;
    for (auto& word : words) placed = Substitute(word, url) || placed;
    if (!placed) words.push_back(url);
    commands.push_back(std::move(words));
  }
  if (commands.empty()) commands.push_back({"xdg-open", url});
  return commands;
}

void SetBrowserFailureHandler(BrowserFailureHandler handler) {
  std::lock_guard lock(mutex);
  failureHandler = std::move(handler);
}

void SetBrowserWatchTime(std::chrono::milliseconds time) {
  std::lock_guard lock(mutex);
  watchTime = time;
}

void LaunchBrowser(std::vector<CommandLine> commands, const std::string& url) {
  std::chrono::milliseconds watch;
  {
    std::lock_guard lock(mutex);
    watch = watchTime;
  }
  // Detached: a browser in the foreground may outlive the window, and the
  // worker only waits to reap it.
  std::thread([commands = std::move(commands), url, watch] {
    std::string reasons;
    for (const auto& command : commands) {
      const std::string why = Try(command, watch);
      if (why.empty()) return;
      reasons += (reasons.empty() ? "" : "; ") + why;
    }
    BrowserFailureHandler handler;
    {
      std::lock_guard lock(mutex);
      handler = failureHandler;
    }
    if (handler) handler(url, reasons);
  }).detach();
}

}  // namespace os
