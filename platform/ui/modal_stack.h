// The modal dialogs and message boxes open on the GUI thread, innermost last.
//
// On the original platform a close request posted to a window that has modal
// windows above it waits until a person answers them; here a close request
// ends them first (as if answered with their cancel or OK), so a device's
// close command or a termination signal never waits for someone who is not
// there. For the window library itself (dialog.cpp, qt_message_box.cpp).
#pragma once

#include <cstdint>
#include <functional>

namespace os {

// Orders windows by when they were made: a modal with a larger number than a
// window's was opened above it.
std::uint64_t NextWindowSequence();

// One open modal, from just before its loop (or its initialisation) until it
// has returned. `end` answers it with its cancel or OK command.
class ModalEntry {
 public:
  ModalEntry(std::uint64_t sequence, std::function<void()> end);
  ~ModalEntry();
  ModalEntry(const ModalEntry&) = delete;
  ModalEntry& operator=(const ModalEntry&) = delete;

  // True when the window below it is already closing: the modal is answered
  // at once instead of waiting for a person.
  bool EndedOnArrival() const { return endedOnArrival_; }

 private:
  std::uint64_t sequence_;
  bool endedOnArrival_ = false;
};

// Ends every open modal that was opened above window `sequence`, innermost
// first; returns how many.
int EndModalsAbove(std::uint64_t sequence);

// While window `sequence` unwinds towards its end after a close request, a
// modal that opens above it (code still running under an ended modal, a
// worker's box queued before the close) is answered at once. Cleared when the
// window's modal loop has returned.
void BeginClosing(std::uint64_t sequence);
void EndClosing(std::uint64_t sequence);

}  // namespace os
