/*
 * Keeps a GUI-thread list of open modals, each with a window sequence number and a callback that
 * answers it. EndModalsAbove ends those opened after a given window, innermost first. BeginClosing
 * and EndClosing mark a window as closing, so modals that open above it later are flagged at
 * construction for an immediate answer.
 */
#include "platform/ui/modal_stack.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace os {

namespace {

struct Open {
  std::uint64_t sequence;
  std::function<void()> end;
};

// Touched on the GUI thread only: modals run there.
std::vector<Open> openModals;
// The window that is closing, 0 for none.
std::uint64_t closingWindow = 0;

std::atomic<std::uint64_t> lastSequence{0};

}  // namespace

std::uint64_t NextWindowSequence() {
  return ++lastSequence;
}

ModalEntry::ModalEntry(std::uint64_t sequence, std::function<void()> end) : sequence_(sequence) {
  // With closingWindow 5, a modal numbered 7 is ended on arrival; one numbered 3 is not.
  endedOnArrival_ = closingWindow != 0 && sequence > closingWindow;
  openModals.push_back({sequence, std::move(end)});
}

ModalEntry::~ModalEntry() {
  const auto it = std::find_if(openModals.rbegin(), openModals.rend(),
                               [this](const Open& open) { return open.sequence == sequence_; });
  // The reverse search finds the innermost matching entry; `std::next(it).base()` is the forward
  // iterator to that same element.
  if (it != openModals.rend()) openModals.erase(std::next(it).base());
}

int EndModalsAbove(std::uint64_t sequence) {
  // Copied first: ending a modal may open or close others.
  std::vector<Open> above;
  for (const Open& open : openModals) {
    if (open.sequence > sequence) above.push_back(open);
  }
  // Descending sequence numbers, so the innermost modal is ended first.
  std::sort(above.begin(), above.end(),
            [](const Open& a, const Open& b) { return a.sequence > b.sequence; });
  for (const Open& open : above) open.end();
  return static_cast<int>(above.size());
}

void BeginClosing(std::uint64_t sequence) {
  // The smallest closing number is kept, since closing a lower window covers every modal above it.
  if (closingWindow == 0 || sequence < closingWindow) closingWindow = sequence;
}

void EndClosing(std::uint64_t sequence) {
  if (closingWindow == sequence) closingWindow = 0;
}

}  // namespace os
