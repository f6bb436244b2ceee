// The desktop's web browser, started for an address. The desktop's opener
// (xdg-open) or the user's $BROWSER is started with an argument vector,
// never through a shell, and watched on a worker for its first seconds: an
// opener that cannot be started or ends with a failure in that time is
// reported once, with the address, so the user can open it by hand. One that
// is still running then (a browser in the foreground) counts as started; it
// is reaped when it ends.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace os {

using CommandLine = std::vector<std::string>;

// The commands to try for `url`, in order. $BROWSER, when set and not empty,
// is a ':'-separated list of commands: each is split into words at blanks,
// "%s" in a word stands for the address and "%%" for "%"; a command without
// "%s" gets the address as its last argument. Otherwise xdg-open alone.
std::vector<CommandLine> BrowserCommands(const char* browserVariable, const std::string& url);

// Called on the watching worker, once per launch in which no command started.
using BrowserFailureHandler =
    std::function<void(const std::string& url, const std::string& reason)>;
void SetBrowserFailureHandler(BrowserFailureHandler handler);

// How long an opener is watched; tests shorten it.
void SetBrowserWatchTime(std::chrono::milliseconds time);

// Tries the commands in turn on a worker and returns at once.
void LaunchBrowser(std::vector<CommandLine> commands, const std::string& url);

}  // namespace os
