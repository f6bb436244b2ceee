/*
 * Carries out each CListCtrl call on the GUI thread through RunOnGuiThread. The lambda captures
 * locals by reference, so whatever it writes is what the method returns once the call is done.
 * Each method first looks for the ListWidget behind m_hWnd. When there is none, or the lambda
 * never runs, the caller gets the value it started with: 0, -1, FALSE or an empty string. Rows and
 * headings go through the widget's ListModel, selection and focus through the view's selection
 * model, colours through list_theme and the copy menu through list_copy.
 */
#include "platform/ui/list_ctrl.h"

#include <QHeaderView>
#include <QItemSelectionModel>

#include "platform/ui/gui_thread.h"
#include "platform/ui/list_copy.h"
#include "platform/ui/list_theme.h"
#include "platform/ui/qt_controls.h"

namespace os {

namespace {

// Null when the window is not a ListWidget, which every method below treats as having nothing to
// act on.
ListWidget* ListOf(QWidget* widget) {
  return dynamic_cast<ListWidget*>(widget);
}

// Called on the caller's thread before the hop to the GUI thread; a null pointer gives an empty
// cell.
QString CellText(const char* text) {
  return QString::fromLatin1(text ? text : "");
}

}  // namespace

DWORD CListCtrl::SetExtendedStyle(DWORD style) {
  DWORD old = 0;
  RunOnGuiThread([&] {
    ListWidget* list = ListOf(m_hWnd);
    if (!list) return;
    // The whole new style is kept and the previous one returned, but only header dragging,
    // full-row focus and info tips change the widget.
    old = std::exchange(list->extendedStyle, style);
    list->header()->setSectionsMovable((style & LVS_EX_HEADERDRAGDROP) != 0);
    list->setAllColumnsShowFocus((style & LVS_EX_FULLROWSELECT) != 0);
    // With info tips on, the model answers a cell's tooltip with the cell's own text.
    list->Model().SetInfoTips((style & LVS_EX_INFOTIP) != 0);
  });
  return old;
}

DWORD CListCtrl::GetExtendedStyle() {
  DWORD style = 0;
  RunOnGuiThread([&] {
    if (ListWidget* list = ListOf(m_hWnd)) style = list->extendedStyle;
  });
  return style;
}

BOOL CListCtrl::SetTextColor(COLORREF color) {
  BOOL ok = FALSE;
  RunOnGuiThread([&] {
    if (ListWidget* list = ListOf(m_hWnd)) {
      FollowThemeWithTextColor(list, color);
      ok = TRUE;
    }
  });
  return ok;
}

COLORREF CListCtrl::GetTextColor() {
  COLORREF color = 0;
  RunOnGuiThread([&] {
    if (ListWidget* list = ListOf(m_hWnd)) color = DesignTextColor(list);
  });
  return color;
}

void CListCtrl::SetCopyMenu(std::vector<ListCopyChoice> choices) {
  RunOnGuiThread([&] {
    if (ListWidget* list = ListOf(m_hWnd)) SetCopyChoices(list, std::move(choices));
  });
}

// An empty string for a window that is not a list.
std::string CListCtrl::GetRowText(int item) {
  std::string text;
  RunOnGuiThread([&] {
    if (ListWidget* list = ListOf(m_hWnd)) text = RowText(list, item);
  });
  return text;
}

int CListCtrl::InsertColumn(int column, const char* heading, int format, int width) {
  int at = -1;
  RunOnGuiThread([&] {
    ListWidget* list = ListOf(m_hWnd);
    if (!list || column < 0) return;
    (void)format;  // every column of these lists is left-aligned
    ListModel& model = list->Model();
    // An index past the end appends: with 3 columns, InsertColumn(7, ...) inserts at 3 and returns
    // 3.
    at = std::min(column, model.columnCount());
    model.InsertColumn(at, QString::fromLatin1(heading ? heading : ""));
    // Any negative width, the default -1 included, gives 100 pixels.
    list->setColumnWidth(at, width < 0 ? 100 : width);
  });
  return at;
}

int CListCtrl::GetColumnWidth(int column) {
  int width = 0;
  RunOnGuiThread([&] {
    ListWidget* list = ListOf(m_hWnd);
    // A column outside the model reads as width 0 rather than asking the view.
    if (list && column >= 0 && column < list->Model().columnCount()) {
      width = list->columnWidth(column);
    }
  });
  return width;
}

std::string CListCtrl::GetColumnHeading(int column) {
  std::string text;
  RunOnGuiThread([&] {
    if (ListWidget* list = ListOf(m_hWnd)) text = list->Model().Heading(column).toStdString();
  });
  return text;
}

int CListCtrl::GetColumnCount() {
  int count = 0;
  RunOnGuiThread([&] {
    if (ListWidget* list = ListOf(m_hWnd)) count = list->Model().columnCount();
  });
  return count;
}

std::string CListCtrl::GetItemToolTip(int item, int subItem) {
  std::string text;
  RunOnGuiThread([&] {
    if (ListWidget* list = ListOf(m_hWnd)) {
      text = list->Model().ToolTip(item, subItem).toStdString();
    }
  });
  return text;
}

int CListCtrl::GetItemCount() {
  int count = 0;
  RunOnGuiThread([&] {
    if (ListWidget* list = ListOf(m_hWnd)) count = list->Model().rowCount();
  });
  return count;
}

int CListCtrl::InsertItem(int item, const char* text) {
  int at = -1;
  const QString cell = CellText(text);
  RunOnGuiThread([&] {
    ListWidget* list = ListOf(m_hWnd);
    // An owner-data list takes no rows this way and returns -1. An index past the end appends:
    // with 2 rows, InsertItem(9, ...) inserts at 2.
    if (!list || item < 0 || list->Model().IsOwnerData()) return;
    at = std::min(item, list->Model().rowCount());
    list->Model().InsertRow(at, cell);
  });
  return at;
}

BOOL CListCtrl::SetItemText(int item, int subItem, const char* text) {
  BOOL ok = FALSE;
  const QString cell = CellText(text);
  RunOnGuiThread([&] {
    ListWidget* list = ListOf(m_hWnd);
    if (!list) return;
    ListModel& model = list->Model();
    // A list with no columns yet still takes column 0, so an item's first cell can be written
    // before any InsertColumn.
    if (model.IsOwnerData() || item < 0 || item >= model.rowCount() || subItem < 0 ||
        subItem >= std::max(1, model.columnCount())) {
      return;
    }
    model.SetCell(item, subItem, cell);
    ok = TRUE;
  });
  return ok;
}

std::string CListCtrl::GetItemText(int item, int subItem) {
  std::string text;
  RunOnGuiThread([&] {
    if (ListWidget* list = ListOf(m_hWnd)) text = list->Model().Cell(item, subItem).toStdString();
  });
  return text;
}

BOOL CListCtrl::DeleteAllItems() {
  BOOL ok = FALSE;
  RunOnGuiThread([&] {
    if (ListWidget* list = ListOf(m_hWnd)) {
      list->Model().Clear();
      ok = TRUE;
    }
  });
  return ok;
}

BOOL CListCtrl::SetOwnerData(std::shared_ptr<const ListRows> rows) {
  BOOL ok = FALSE;
  RunOnGuiThread([&] {
    ListWidget* list = ListOf(m_hWnd);
    // Only a list built as owner-data accepts rows; an ordinary list keeps its own and returns
    // FALSE.
    if (!list || !list->Model().IsOwnerData()) return;
    list->Model().SetOwnerRows(std::move(rows));
    ok = TRUE;
  });
  return ok;
}

BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask) {
  BOOL ok = FALSE;
  RunOnGuiThread([&] {
    ListWidget* list = ListOf(m_hWnd);
    if (!list || item < 0 || item >= list->Model().rowCount()) return;
    const QModelIndex index = list->model()->index(item, 0);
    QItemSelectionModel* selection = list->selectionModel();
    if (mask & LVIS_SELECTED) {
      // The Rows flag selects every column of the row, which is what isRowSelected in GetItemState
      // checks for.
      QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::Rows;
      if (state & LVIS_SELECTED) {
        // A single-selection list moves its one selection to the row.
        flags |= list->selectionMode() == QAbstractItemView::SingleSelection
                     ? QItemSelectionModel::ClearAndSelect
                     : QItemSelectionModel::Select;
      } else {
        flags |= QItemSelectionModel::Deselect;
      }
      selection->select(index, flags);
    }
    // Only setting the focus acts; NoUpdate makes the row current without touching the selection.
    if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED)) {
      selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
    ok = TRUE;
  });
  return ok;
}

UINT CListCtrl::GetItemState(int item, UINT mask) {
  UINT state = 0;
  RunOnGuiThread([&] {
    ListWidget* list = ListOf(m_hWnd);
    if (!list || item < 0 || item >= list->Model().rowCount()) return;
    const QModelIndex index = list->model()->index(item, 0);
    if (list->selectionModel()->isRowSelected(item, QModelIndex())) state |= LVIS_SELECTED;
    // The row counts as focused only while the current index is valid.
    if (list->selectionModel()->currentIndex().row() == index.row() &&
        list->selectionModel()->currentIndex().isValid()) {
      state |= LVIS_FOCUSED;
    }
  });
  // Bits outside the mask are dropped: on a selected, focused row, GetItemState(r, LVIS_FOCUSED)
  // returns 0x0001.
  return state & mask;
}

}  // namespace os
