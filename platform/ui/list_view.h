// A report-view list as the layers below the windows see it. The window library's
// CListCtrl implements it on a real list; MemoryListView implements it for tests.
// Every call may come from the receiver thread: an implementation carries it out
// on the GUI thread and returns when it is done.
#pragma once

#include <string>

#include "platform/types.h"

namespace os {

constexpr UINT LVIS_FOCUSED = 0x0001;
constexpr UINT LVIS_SELECTED = 0x0002;

class ListView {
 public:
  virtual ~ListView() = default;

  virtual int GetItemCount() = 0;
  // Inserts a row at `item` with `text` in column 0; returns its index, or -1.
  virtual int InsertItem(int item, const char* text) = 0;
  virtual BOOL SetItemText(int item, int subItem, const char* text) = 0;
  // The text of a cell, empty when the cell does not exist.
  virtual std::string GetItemText(int item, int subItem) = 0;
  virtual BOOL DeleteAllItems() = 0;
  // Changes the bits of `mask` in the row's state to those of `state`.
  virtual BOOL SetItemState(int item, UINT state, UINT mask) = 0;
  virtual UINT GetItemState(int item, UINT mask) = 0;
};

}  // namespace os
