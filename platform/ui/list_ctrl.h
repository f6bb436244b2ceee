// A report-view list control bound to a list of a dialog. It is the real
// os::ListView: every call may come from a worker thread and is carried out on
// the GUI thread (the worker waits; a cancelled worker's call is dropped).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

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
// The user moved the current row with the keyboard (arrows, pages, Home, End,
// typing a row's first letters); the row is the new current one. Changes made
// by the program do not notify, so a handler that selects a row is not
// called back by its own selection.
constexpr UINT LVN_ITEMCHANGED = static_cast<UINT>(-101);

// An entry of a list's copy menu.
struct ListCopyChoice {
  std::string label;  // the menu entry, "&" before its access key
  // What the entry copies for a row; empty: the entry is shown disabled.
  std::function<std::string(int row)> text;
};

class CListCtrl : public CWnd, public ListView {
 public:
  DWORD SetExtendedStyle(DWORD style);
  DWORD GetExtendedStyle();
  // The design's text colour; on a theme whose list background it does not
  // read on, the list draws the same hue made readable (list_theme.h).
  BOOL SetTextColor(COLORREF color);
  // The design's colour as set, not the one drawn.
  COLORREF GetTextColor();
  int InsertColumn(int column, const char* heading, int format = LVCFMT_LEFT, int width = -1);
  int GetColumnWidth(int column);
  std::string GetColumnHeading(int column);
  int GetColumnCount();
  // A context menu on the rows with these entries, each copying its text
  // for the row; the copy key (Ctrl+C) copies the current row's text.
  void SetCopyMenu(std::vector<ListCopyChoice> choices);
  // The row's cells separated by tabs, as the copy key copies it.
  std::string GetRowText(int item);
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
