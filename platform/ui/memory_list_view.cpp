#include "platform/ui/memory_list_view.h"

#include <algorithm>

namespace os {

int MemoryListView::GetItemCount() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(rows_.size());
}

int MemoryListView::InsertItem(int item, const char* text) {
  std::lock_guard lock(mutex_);
  if (item < 0) return -1;
  // A list appends an index past its end at the end, as a real list view does.
  const auto at = std::min<std::size_t>(static_cast<std::size_t>(item), rows_.size());
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), Row{{text ? text : ""}, 0});
  return static_cast<int>(at);
}

BOOL MemoryListView::SetItemText(int item, int subItem, const char* text) {
  std::lock_guard lock(mutex_);
  if (item < 0 || subItem < 0 || static_cast<std::size_t>(item) >= rows_.size()) return FALSE;
  auto& cells = rows_[static_cast<std::size_t>(item)].cells;
  if (cells.size() <= static_cast<std::size_t>(subItem)) cells.resize(subItem + 1);
  cells[static_cast<std::size_t>(subItem)] = text ? text : "";
  return TRUE;
}

std::string MemoryListView::GetItemText(int item, int subItem) {
  std::lock_guard lock(mutex_);
  if (item < 0 || subItem < 0 || static_cast<std::size_t>(item) >= rows_.size()) return {};
  const auto& cells = rows_[static_cast<std::size_t>(item)].cells;
  return static_cast<std::size_t>(subItem) < cells.size() ? cells[subItem] : std::string();
}

BOOL MemoryListView::DeleteAllItems() {
  std::lock_guard lock(mutex_);
  rows_.clear();
  ++deleteAllCount_;
  return TRUE;
}

BOOL MemoryListView::SetItemState(int item, UINT state, UINT mask) {
  std::lock_guard lock(mutex_);
  if (item < 0 || static_cast<std::size_t>(item) >= rows_.size()) return FALSE;
  auto& row = rows_[static_cast<std::size_t>(item)];
  row.state = (row.state & ~mask) | (state & mask);
  return TRUE;
}

UINT MemoryListView::GetItemState(int item, UINT mask) {
  std::lock_guard lock(mutex_);
  if (item < 0 || static_cast<std::size_t>(item) >= rows_.size()) return 0;
  return rows_[static_cast<std::size_t>(item)].state & mask;
}

std::vector<std::vector<std::string>> MemoryListView::Rows() {
  std::lock_guard lock(mutex_);
  std::vector<std::vector<std::string>> out;
  out.reserve(rows_.size());
  for (const auto& row : rows_) out.push_back(row.cells);
  return out;
}

int MemoryListView::DeleteAllCount() {
  std::lock_guard lock(mutex_);
  return deleteAllCount_;
}

}  // namespace os
