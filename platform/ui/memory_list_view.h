// An in-memory report-view list for tests: it keeps rows of texts and states,
// and records how often it was emptied, so a test can read back exactly what
// the code under test wrote. Safe to use from several threads.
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

  // The cells of every row; a row has as many cells as its highest written column + 1.
  std::vector<std::vector<std::string>> Rows();
  int DeleteAllCount();

 private:
  struct Row {
    std::vector<std::string> cells;
    UINT state = 0;
  };
  std::mutex mutex_;
  std::vector<Row> rows_;
  int deleteAllCount_ = 0;
};

}  // namespace os
