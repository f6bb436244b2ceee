// The buffer a sized host-table read hands to its caller. The slot owns it, so
// a buffer is released when the slot is refilled or goes out of scope, and the
// reads keep their shape: (slot, order flag) -> result code.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

#include "platform/types.h"

template <class Table>
class TableSlot {
 public:
  Table* get() const { return reinterpret_cast<Table*>(bytes_.get()); }
  Table* operator->() const { return get(); }
  explicit operator bool() const { return bytes_ != nullptr; }

  // Drops the old buffer and takes a new zeroed one of `size` bytes; on
  // allocation failure the slot stays empty.
  void Allocate(os::ULONG size) {
    bytes_.reset();
    bytes_.reset(new (std::nothrow) std::byte[size]());
  }
  void Release() { bytes_.reset(); }

 private:
  std::unique_ptr<std::byte[]> bytes_;
};
