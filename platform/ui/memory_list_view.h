// An in-memory report-view list: the lists the command line hands discovery
// (it shows no window), and for tests: it keeps rows of texts and states, and
// records how often it was emptied, so a test can read back exactly what the
// code under test wrote. It is owner-data while it holds rows given with
// SetOwnerData, else an ordinary list. Safe to use from several threads.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/list_view.h"

namespace os {

class MemoryListView : public ListView {
 public:
  int GetItemCount() override;
  int InsertItem(int item, const char* text) override;
  BOOL SetItemText(int item, int subItem, const char* text) override;
  std::string GetItemText(int item, int subItem) override;
  BOOL DeleteAllItems() override;
  BOOL SetItemState(int item, UINT state, UINT mask) override;
  UINT GetItemState(int item, UINT mask) override;
  BOOL SetOwnerData(std::shared_ptr<const ListRows> rows) override;

  // The cells of every row; a row has as many cells as its highest written
  // column + 1, an owner-data row as many as its rows' columns.
  std::vector<std::vector<std::string>> Rows();
  int DeleteAllCount();

 private:
  struct Row {
    std::vector<std::string> cells;
    UINT state = 0;
  };
  std::mutex mutex_;
  // An owner-data list keeps only the states here, with no cells.
  std::vector<Row> rows_;
  std::shared_ptr<const ListRows> ownerRows_;
  int deleteAllCount_ = 0;
};

}  // namespace os
