/*
 * Exercises the in-memory list view, window and message box helpers. The list keeps rows of text
 * cells and per-row state bits, and can hand its rows over to a ListRows source until it is
 * emptied. The window runs its handler on a send and records every message, sent or posted.
 * Message boxes record what they were asked to show and return the answer given at construction.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/memory_list_view.h"
#include "platform/ui/memory_window.h"
#include "platform/ui/message_box.h"

namespace {

TEST(MemoryListView, KeepsRowsCellsAndStates) {
  os::MemoryListView list;
  EXPECT_EQ(list.InsertItem(0, "a"), 0);
  EXPECT_EQ(list.InsertItem(7, "b"), 1);  // past the end appends
  EXPECT_TRUE(list.SetItemText(1, 3, "x"));
  EXPECT_FALSE(list.SetItemText(2, 0, "no such row"));
  EXPECT_EQ(list.GetItemText(1, 3), "x");
  EXPECT_EQ(list.GetItemText(1, 2), "");
  // The third argument is the mask: only SELECTED may change, so FOCUSED is not set although the
  // state asks for it; reading with mask ~0u returns every bit.
  EXPECT_TRUE(list.SetItemState(0, os::LVIS_SELECTED | os::LVIS_FOCUSED, os::LVIS_SELECTED));
  EXPECT_EQ(list.GetItemState(0, ~0u), os::LVIS_SELECTED);
  EXPECT_EQ(list.GetItemCount(), 2);
  list.DeleteAllItems();
  EXPECT_EQ(list.GetItemCount(), 0);
  // DeleteAllCount counts the calls to DeleteAllItems, not the rows removed.
  EXPECT_EQ(list.DeleteAllCount(), 1);
}

TEST(MemoryListView, OwnerDataRowsReplaceTheRowsAndRefuseWrites) {
  struct Rows : os::ListRows {
    int RowCount() const override { return 2; }
    int ColumnCount() const override { return 2; }
    std::string CellText(int item, int subItem) const override {
      return std::to_string(item) + ":" + std::to_string(subItem);
    }
  };
  os::MemoryListView list;
  list.InsertItem(0, "old");
  // Owner data drops the inserted "old" row; the count and cell texts now come from the Rows
  // object.
  EXPECT_TRUE(list.SetOwnerData(std::make_shared<Rows>()));
  EXPECT_EQ(list.GetItemCount(), 2);
  EXPECT_EQ(list.GetItemText(1, 1), "1:1");
  EXPECT_EQ(list.Rows(), (std::vector<std::vector<std::string>>{{"0:0", "0:1"}, {"1:0", "1:1"}}));
  // While owner data is in place, inserts return -1 and text writes fail, but per-row state still
  // changes.
  EXPECT_EQ(list.InsertItem(0, "mine"), -1);
  EXPECT_FALSE(list.SetItemText(0, 0, "mine"));
  EXPECT_TRUE(list.SetItemState(1, os::LVIS_SELECTED, os::LVIS_SELECTED));
  EXPECT_EQ(list.GetItemState(1, ~0u), os::LVIS_SELECTED);
  // Emptied, it is an ordinary list again.
  list.DeleteAllItems();
  EXPECT_EQ(list.InsertItem(0, "new"), 0);
  EXPECT_EQ(list.GetItemText(0, 0), "new");
}

TEST(MemoryWindow, SendRunsTheHandlerAndPostOnlyRecords) {
  os::MemoryWindow window;
  window.SetHandler([](os::UINT message, os::WPARAM w, os::LPARAM) {
    return static_cast<os::LRESULT>(message + w);
  });
  os::ScopedMainWindow scope(&window);
  // SendMessage returns the handler's result: 3024 + 2 = 3026.
  EXPECT_EQ(os::AfxGetMainWnd()->SendMessage(3024, 2, 0), 3026);
  EXPECT_TRUE(os::AfxGetMainWnd()->PostMessage(os::WM_CLOSE, 0, 0));
  // The last field is true only for the posted message, which is recorded without running the
  // handler.
  const std::vector<os::RecordedMessage> expected{{3024, 2, 0, false}, {os::WM_CLOSE, 0, 0, true}};
  EXPECT_EQ(window.Messages(), expected);
  EXPECT_EQ(window.Count(os::WM_CLOSE), 1);
}

TEST(MessageBoxes, CarryTheProgramNameAndAreRecordedAndAnswered) {
  os::RecordingMessageBoxes boxes(os::IDNO);
  // The answer is the IDNO given at construction, whatever buttons are asked for; the caption is
  // filled in by AfxMessageBox itself.
  EXPECT_EQ(os::AfxMessageBox("Socket Bind Error", os::MB_OK | os::MB_ICONWARNING), os::IDNO);
  const auto shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Socket Bind Error");
  EXPECT_EQ(shown[0].caption, "Tivesta");
  EXPECT_EQ(shown[0].type & os::MB_ICONMASK, os::MB_ICONWARNING);
}

}  // namespace
