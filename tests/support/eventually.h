// Waits in real time for something another thread or process brings about.
#pragma once

#include <chrono>
#include <thread>

namespace tivesta_test {

// Polls `done` every 10 ms until it holds or `limit` has passed; the bound is
// generous because it only matters when the test is about to fail.
template <typename Condition>
bool Eventually(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace tivesta_test
