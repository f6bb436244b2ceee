/*
 * Keeps a test list's rows under one mutex, each call holding it for its whole run. An ordinary
 * list stores each row's cells and state. After SetOwnerData, rows_ holds only one state per owner
 * row, and texts are read from the ListRows when asked for. Rows flattens either kind into plain
 * strings for a test to compare.
 */
#include "platform/ui/memory_list_view.h"

#include <algorithm>

namespace os {

int MemoryListView::GetItemCount() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(rows_.size());
}

int MemoryListView::InsertItem(int item, const char* text) {
  std::lock_guard lock(mutex_);
  // An owner-data list refuses inserts, as the interface requires.
  if (item < 0 || ownerRows_) return -1;
  // A list appends an index past its end at the end, as a real list view does.
  const auto at = std::min<std::size_t>(static_cast<std::size_t>(item), rows_.size());
  // The new row has only column 0, and state 0.
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), Row{{text ? text : ""}, 0});
  return static_cast<int>(at);
}

BOOL MemoryListView::SetItemText(int item, int subItem, const char* text) {
  std::lock_guard lock(mutex_);
  if (item < 0 || subItem < 0 || static_cast<std::size_t>(item) >= rows_.size() || ownerRows_) {
    return FALSE;
  }
  auto& cells = rows_[static_cast<std::size_t>(item)].cells;
  // Writing column 2 of a one-cell row pads it to three cells, the middle one empty.
  if (cells.size() <= static_cast<std::size_t>(subItem)) cells.resize(subItem + 1);
  cells[static_cast<std::size_t>(subItem)] = text ? text : "";
  return TRUE;
}

std::string MemoryListView::GetItemText(int item, int subItem) {
  std::lock_guard lock(mutex_);
  if (item < 0 || subItem < 0 || static_cast<std::size_t>(item) >= rows_.size()) return {};
  // The bound check above uses rows_, which SetOwnerData sized to the owner rows' count.
  if (ownerRows_) return ownerRows_->CellText(item, subItem);
  const auto& cells = rows_[static_cast<std::size_t>(item)].cells;
  return static_cast<std::size_t>(subItem) < cells.size() ? cells[subItem] : std::string();
}

BOOL MemoryListView::DeleteAllItems() {
  std::lock_guard lock(mutex_);
  rows_.clear();
  ownerRows_.reset();
  // Counts every call, even on a list that was already empty.
  ++deleteAllCount_;
  return TRUE;
}

BOOL MemoryListView::SetItemState(int item, UINT state, UINT mask) {
  std::lock_guard lock(mutex_);
  if (item < 0 || static_cast<std::size_t>(item) >= rows_.size()) return FALSE;
  auto& row = rows_[static_cast<std::size_t>(item)];
  // Only the masked bits change: state 0x0003 with mask 0x0002 sets the selected bit and leaves
  // the focus bit as it was.
  row.state = (row.state & ~mask) | (state & mask);
  return TRUE;
}

UINT MemoryListView::GetItemState(int item, UINT mask) {
  std::lock_guard lock(mutex_);
  if (item < 0 || static_cast<std::size_t>(item) >= rows_.size()) return 0;
  return rows_[static_cast<std::size_t>(item)].state & mask;
}

BOOL MemoryListView::SetOwnerData(std::shared_ptr<const ListRows> rows) {
  std::lock_guard lock(mutex_);
  // The states start again from zero, so the selection goes with the old rows. A negative count
  // becomes zero, and null rows leave an empty ordinary list.
  rows_.assign(rows ? static_cast<std::size_t>(std::max(0, rows->RowCount())) : 0, Row{});
  ownerRows_ = std::move(rows);
  return TRUE;
}

std::vector<std::vector<std::string>> MemoryListView::Rows() {
  std::lock_guard lock(mutex_);
  std::vector<std::vector<std::string>> out;
  out.reserve(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (!ownerRows_) {
      out.push_back(rows_[i].cells);
      continue;
    }
    std::vector<std::string> cells;
    // An owner-data row gets exactly its rows' column count of cells.
    for (int c = 0; c < ownerRows_->ColumnCount(); ++c) {
      cells.push_back(ownerRows_->CellText(static_cast<int>(i), c));
    }
    out.push_back(std::move(cells));
  }
  return out;
}

int MemoryListView::DeleteAllCount() {
  std::lock_guard lock(mutex_);
  return deleteAllCount_;
}

}  // namespace os
