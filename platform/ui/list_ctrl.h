// A report-view list control bound to a list of a dialog. It is the real
// os::ListView: every call may come from a worker thread and is carried out on
// the GUI thread (the worker waits; a cancelled worker's call is dropped).
#pragma once

#include <memory>
#include <string>

#include "platform/ui/gdi.h"
#include "platform/ui/list_view.h"
#include "platform/ui/wnd.h"

namespace os {

constexpr DWORD LVS_EX_FULLROWSELECT = 0x0020;
constexpr DWORD LVS_EX_HEADERDRAGDROP = 0x0010;
constexpr DWORD LVS_EX_INFOTIP = 0x0400;
constexpr int LVCFMT_LEFT = 0;

// Notifications of a list to its dialog, with the row under the pointer (-1 for none).
constexpr UINT NM_CLICK = static_cast<UINT>(-2);
constexpr UINT NM_DBLCLK = static_cast<UINT>(-3);
constexpr UINT NM_RCLICK = static_cast<UINT>(-5);
// The user moved the highlight (any mouse button or a drag, arrows, pages,
// Home, End, typing a row's first letters); the row is the newly highlighted
// one, -1 when none is. Changes made by the program do not notify, so a
// handler that selects a row is not called back by its own selection.
constexpr UINT LVN_ITEMCHANGED = static_cast<UINT>(-101);

class CListCtrl : public CWnd, public ListView {
 public:
  DWORD SetExtendedStyle(DWORD style);
  DWORD GetExtendedStyle();
  BOOL SetTextColor(COLORREF color);
  COLORREF GetTextColor();
  int InsertColumn(int column, const char* heading, int format = LVCFMT_LEFT, int width = -1);
  int GetColumnWidth(int column);
  std::string GetColumnHeading(int column);
  int GetColumnCount();
  // The text a row's info tip shows for a cell, empty when it has none.
  std::string GetItemToolTip(int item, int subItem);

  int GetItemCount() override;
  int InsertItem(int item, const char* text) override;
  BOOL SetItemText(int item, int subItem, const char* text) override;
  std::string GetItemText(int item, int subItem) override;
  BOOL DeleteAllItems() override;
  BOOL SetItemState(int item, UINT state, UINT mask) override;
  UINT GetItemState(int item, UINT mask) override;
  // Only a list made with LVS_OWNERDATA takes rows this way.
  BOOL SetOwnerData(std::shared_ptr<const ListRows> rows) override;
};

}  // namespace os
