// The products list the command line hands discovery, which also tells when
// a listed device's address changes. A device that moves during its session
// sends AddressChanged; the receiver moves the host route and then writes the
// new address into the device's row, as the window's list shows it. That
// write is the one sign of the move that reaches a face, so `tivesta open`
// learns of it here and prints the new URL.
#pragma once

#include <functional>
#include <mutex>

#include "platform/ui/memory_list_view.h"

class AddressWatchList : public os::MemoryListView {
 public:
  // `changed` runs on the writing thread (the receiver), after the write; it
  // must not block (a posted message, nothing more). nullptr: nobody listens.
  void SetAddressChanged(std::function<void()> changed) {
    std::lock_guard lock(mutex_);
    changed_ = std::move(changed);
  }

  os::BOOL SetItemText(int item, int subItem, const char* text) override {
    const std::string before = subItem == kIpColumn ? GetItemText(item, subItem) : std::string();
    const os::BOOL result = MemoryListView::SetItemText(item, subItem, text);
    // A row's first address is its listing, not a move.
    if (subItem != kIpColumn || before.empty() || before == text) return result;
    std::lock_guard lock(mutex_);
    if (changed_) changed_();
    return result;
  }

 private:
  static constexpr int kIpColumn = 3;
  std::mutex mutex_;
  std::function<void()> changed_;
};
