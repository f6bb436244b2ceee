// Running helper programs (ip, tcpdump, curl...) from tests, always with an
// argument vector, never through a shell.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tivesta_test {

struct CommandResult {
  int exitCode = -1;   // -1 when it could not be started or was killed
  std::string output;  // stdout and stderr together
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Runs argv[0] (looked up in PATH) in the caller's network namespace.
CommandResult RunCommand(const std::vector<std::string>& argv);

struct SplitResult {
  int exitCode = -1;   // -1 when it could not be started or was killed
  std::string output;  // stdout
  std::string errors;  // stderr
};

// Runs argv in the caller's namespace with its standard output and standard
// error kept apart.
SplitResult RunCommandSplit(const std::vector<std::string>& argv);

// Runs it in the network namespace of process `pid`.
CommandResult RunCommandInNamespaceOf(pid_t pid, const std::vector<std::string>& argv);

// Starts argv in the network namespace of `pid` (or the caller's, when pid is
// 0) with stdout and stderr going to `outputPath` (stderr to `errorPath` when
// one is given), and returns its pid. The child is killed when the calling
// thread ends.
pid_t SpawnInNamespaceOf(pid_t pid, const std::vector<std::string>& argv,
                         const std::string& outputPath, const std::string& errorPath = "");

}  // namespace tivesta_test
