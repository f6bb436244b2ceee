// Kernel fixtures: each test enters a network namespace of its own (gtest's
// CTest discovery runs every case in its own process, so the namespace goes
// away with it) and builds veth pairs there. The host's own tables are never
// touched. Without the privilege to make a namespace the test is skipped.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace netns {

// Runs a program (argument vector, no shell) and returns its standard output;
// a test failure is recorded when it does not exit with 0.
std::string Exec(const std::vector<std::string>& argv);

// The interface index of a link in the current namespace.
unsigned IndexOf(const std::string& name);

// Moves the calling thread into a fresh network namespace with lo up.
// Returns false with `why` set when the privilege is missing.
bool EnterFreshNamespace(std::string& why);

// A veth pair, both ends up, `address` (with prefix) on `name`.
void AddVeth(const std::string& name, const std::string& peer, const std::string& address);

}  // namespace netns

// Skips the test, with the reason, when no namespace can be made.
#define ENTER_TEST_NAMESPACE()               \
  do {                                       \
    std::string why_;                        \
    if (!netns::EnterFreshNamespace(why_)) { \
      GTEST_SKIP() << why_;                  \
    }                                        \
  } while (0)
