// `tivesta` started as on a headless server: no DISPLAY or WAYLAND_DISPLAY,
// QT_QPA_PLATFORM=xcb (a window would fail rather than fall back), and Qt's
// platform plugins hidden behind an empty folder in a mount namespace of the
// child's own. The runtime folder is the test's, for the helper's journal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace clitest {

struct CliRun {
  int exitCode = -1;  // -1 when killed by a signal
  std::string output;
  std::string errors;
};

// Runs the program with `args` and waits for it; stdout and stderr apart.
CliRun RunHeadless(const std::string& program, const std::vector<std::string>& args,
                   const std::string& runtimeDir);

// Starts it without waiting: stdout to `outPath`, stderr to `errPath`, with
// `extraEnvironment` ("NAME=value") on top.
pid_t StartHeadless(const std::string& program, const std::vector<std::string>& args,
                    const std::string& runtimeDir, const std::string& outPath,
                    const std::string& errPath,
                    const std::vector<std::string>& extraEnvironment = {});

// The child's standard streams: descriptors of the caller's (made close-on-exec
// by it, so that only the child's copies stay open); `in` -1 is /dev/null.
struct StdStreams {
  int in = -1;
  int out = -1;
  int err = -1;
};
pid_t StartHeadlessOn(const std::string& program, const std::vector<std::string>& args,
                      const std::string& runtimeDir, const StdStreams& streams,
                      const std::vector<std::string>& extraEnvironment = {});

// Waits for a started program: its exit status, 128 + the signal's number
// when a signal ended it, or -1 when it has not ended within `timeoutMs`.
int WaitForExit(pid_t pid, int timeoutMs);

// Waits until the file at `path` holds `text` `count` times; false after `limit`.
bool WaitForText(const std::string& path, const std::string& text, std::chrono::milliseconds limit,
                 std::size_t count = 1);
// How often `text` occurs in `in`.
std::size_t CountText(const std::string& in, const std::string& text);

}  // namespace clitest
