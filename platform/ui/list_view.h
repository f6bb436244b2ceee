// A report-view list as the layers below the windows see it. The window library's
// CListCtrl implements it on a real list; MemoryListView implements it for tests.
// Every call may come from the receiver thread: an implementation carries it out
// on the GUI thread and returns when it is done.
#pragma once

#include <memory>
#include <string>

#include "platform/types.h"

namespace os {

constexpr UINT LVIS_FOCUSED = 0x0001;
constexpr UINT LVIS_SELECTED = 0x0002;

// The rows of an owner-data list (LVS_OWNERDATA): the caller keeps them, in
// whatever compact form suits it, and the list keeps no texts of its own. It
// asks for a cell's text only when it shows the cell or is asked for it, so a
// table of any size costs the list nothing per row. The list reads the rows on
// the GUI thread for as long as it holds them: they must not change meanwhile.
class ListRows {
 public:
  virtual ~ListRows() = default;
  virtual int RowCount() const = 0;
  virtual int ColumnCount() const = 0;
  // The text of a cell of a row below RowCount(); empty for a column the rows lack.
  virtual std::string CellText(int item, int subItem) const = 0;
};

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
  // Replaces every row with `rows`, which the list holds until it is given
  // others or emptied; the selection goes with the old rows. FALSE on a list
  // that is not owner-data, which keeps its rows. An owner-data list in turn
  // refuses InsertItem and SetItemText.
  virtual BOOL SetOwnerData(std::shared_ptr<const ListRows> rows) = 0;
};

}  // namespace os
