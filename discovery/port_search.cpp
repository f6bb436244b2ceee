#include "discovery/port_search.h"

#include <array>
#include <mutex>

#include "core/adapter_table.h"
#include "core/session_state.h"

namespace {

std::mutex searchMutex;
bool runSearching = false;
// 0: no late window; else the second it opened plus one (a clock may start at 0).
std::array<std::int64_t, MaxAdapters> lateSince{};

bool OpenAt(int index, std::int64_t now) {
  const std::int64_t since = lateSince[static_cast<std::size_t>(index)];
  // The same test as the run's own window: open while no more than
  // FirstAnswerSeconds whole seconds have passed.
  return since != 0 && now - (since - 1) <= FirstAnswerSeconds;
}

}  // namespace

void BeginPortSearch() {
  std::lock_guard lock(searchMutex);
  runSearching = true;
  lateSince.fill(0);
}

bool OpenLatePortSearch(int index, std::int64_t now) {
  if (index < 0 || index >= MaxAdapters) return false;
  std::lock_guard lock(searchMutex);
  if (!runSearching) return false;
  lateSince[static_cast<std::size_t>(index)] = now + 1;
  return true;
}

bool LatePortSearchOpen(int index, std::int64_t now) {
  if (index < 0 || index >= MaxAdapters) return false;
  std::lock_guard lock(searchMutex);
  return OpenAt(index, now);
}

bool EndPortSearchUnlessOpen(std::int64_t now) {
  std::lock_guard lock(searchMutex);
  for (int i = 0; i < MaxAdapters; ++i) {
    if (OpenAt(i, now)) return false;
  }
  runSearching = false;
  return true;
}

void EndPortSearch() {
  std::lock_guard lock(searchMutex);
  runSearching = false;
  lateSince.fill(0);
}
