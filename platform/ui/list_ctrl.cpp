#include "platform/ui/list_ctrl.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTreeWidgetItem>

#include "platform/ui/gui_thread.h"
#include "platform/ui/qt_controls.h"

namespace os {

namespace {

// A cell holds at most this many characters, the list's own limit.
constexpr int kTextLimit = 255;

ListWidget* ListOf(QWidget* widget) {
  return dynamic_cast<ListWidget*>(widget);
}

QString CellText(const char* text) {
  QString s = QString::fromLatin1(text ? text : "");
  if (s.size() > kTextLimit) s.truncate(kTextLimit);
  return s;
}

void ApplyTextColor(ListWidget* list, COLORREF color) {
  QPalette pal = list->palette();
  const QColor c = ToQColor(color);
  for (auto group : {QPalette::Active, QPalette::Inactive}) pal.setColor(group, QPalette::Text, c);
  list->setPalette(pal);
}

}  // namespace

DWORD CListCtrl::SetExtendedStyle(DWORD style) {
  DWORD old = 0;
  RunOnGuiThread([&] {
    ListWidget* list = ListOf(m_hWnd);
    if (!list) return;
    old = std::exchange(list->extendedStyle, style);
    list->header()->setSectionsMovable((style & LVS_EX_HEADERDRAGDROP) != 0);
    list->setAllColumnsShowFocus((style & LVS_EX_FULLROWSELECT) != 0);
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
      ApplyTextColor(list, color);
      ok = TRUE;
    }
  });
  return ok;
}

COLORREF CListCtrl::GetTextColor() {
  COLORREF color = 0;
  RunOnGuiThread([&] {
    if (ListWidget* list = ListOf(m_hWnd)) {
      const QColor c = list->palette().color(QPalette::Active, QPalette::Text);
      color = RGB(c.red(), c.green(), c.blue());
    }
  });
  return color;
}

int CListCtrl::InsertColumn(int column, const char* heading, int format, int width) {
  int at = -1;
  RunOnGuiThread([&] {
    ListWidget* list = ListOf(m_hWnd);
    if (!list || column < 0) return;
    (void)format;  // every column of these lists is left-aligned
    at = std::min(column, list->insertedColumns);
    QStringList labels;
    for (int i = 0; i < list->insertedColumns; ++i) {
      labels << list->headerItem()->text(i);
    }
    labels.insert(at, QString::fromLatin1(heading ? heading : ""));
    QList<int> widths;
    for (int i = 0; i < list->insertedColumns; ++i) widths << list->columnWidth(i);
    widths.insert(at, width < 0 ? 100 : width);
    ++list->insertedColumns;
    list->setColumnCount(list->insertedColumns);
    list->setHeaderLabels(labels);
    for (int i = 0; i < widths.size(); ++i) list->setColumnWidth(i, widths[i]);
  });
  return at;
}

int CListCtrl::GetColumnWidth(int column) {
  int width = 0;
  RunOnGuiThread([&] {
    ListWidget* list = ListOf(m_hWnd);
    if (list && column >= 0 && column < list->insertedColumns) width = list->columnWidth(column);
  });
  return width;
}

std::string CListCtrl::GetColumnHeading(int column) {
  std::string text;
  RunOnGuiThread([&] {
    ListWidget* list = ListOf(m_hWnd);
    if (list && column >= 0 && column < list->insertedColumns) {
      text = list->headerItem()->text(column).toStdString();
    }
  });
  return text;
}

int CListCtrl::GetColumnCount() {
  int count = 0;
  RunOnGuiThread([&] {
    if (ListWidget* list = ListOf(m_hWnd)) count = list->insertedColumns;
  });
  return count;
}

std::string CListCtrl::GetItemToolTip(int item, int subItem) {
  std::string text;
  RunOnGuiThread([&] {
    ListWidget* list = ListOf(m_hWnd);
    if (!list || item < 0 || item >= list->topLevelItemCount()) return;
    text = list->topLevelItem(item)->toolTip(subItem).toStdString();
  });
  return text;
}

int CListCtrl::GetItemCount() {
  int count = 0;
  RunOnGuiThread([&] {
    if (ListWidget* list = ListOf(m_hWnd)) count = list->topLevelItemCount();
  });
  return count;
}

int CListCtrl::InsertItem(int item, const char* text) {
  int at = -1;
  const QString cell = CellText(text);
  RunOnGuiThread([&] {
    ListWidget* list = ListOf(m_hWnd);
    if (!list || item < 0) return;
    at = std::min(item, list->topLevelItemCount());
    auto* row = new QTreeWidgetItem();
    row->setText(0, cell);
    if (list->extendedStyle & LVS_EX_INFOTIP) row->setToolTip(0, cell);
    list->insertTopLevelItem(at, row);
  });
  return at;
}

BOOL CListCtrl::SetItemText(int item, int subItem, const char* text) {
  BOOL ok = FALSE;
  const QString cell = CellText(text);
  RunOnGuiThread([&] {
    ListWidget* list = ListOf(m_hWnd);
    if (!list || item < 0 || item >= list->topLevelItemCount() || subItem < 0 ||
        subItem >= std::max(1, list->insertedColumns)) {
      return;
    }
    QTreeWidgetItem* row = list->topLevelItem(item);
    row->setText(subItem, cell);
    if (list->extendedStyle & LVS_EX_INFOTIP) row->setToolTip(subItem, cell);
    ok = TRUE;
  });
  return ok;
}

std::string CListCtrl::GetItemText(int item, int subItem) {
  std::string text;
  RunOnGuiThread([&] {
    ListWidget* list = ListOf(m_hWnd);
    if (!list || item < 0 || item >= list->topLevelItemCount() || subItem < 0) return;
    text = list->topLevelItem(item)->text(subItem).toStdString();
  });
  return text;
}

BOOL CListCtrl::DeleteAllItems() {
  BOOL ok = FALSE;
  RunOnGuiThread([&] {
    if (ListWidget* list = ListOf(m_hWnd)) {
      list->clear();
      ok = TRUE;
    }
  });
  return ok;
}

BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask) {
  BOOL ok = FALSE;
  RunOnGuiThread([&] {
    ListWidget* list = ListOf(m_hWnd);
    if (!list || item < 0 || item >= list->topLevelItemCount()) return;
    const QModelIndex index = list->model()->index(item, 0);
    QItemSelectionModel* selection = list->selectionModel();
    if (mask & LVIS_SELECTED) {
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
    if (!list || item < 0 || item >= list->topLevelItemCount()) return;
    const QModelIndex index = list->model()->index(item, 0);
    if (list->selectionModel()->isRowSelected(item, QModelIndex())) state |= LVIS_SELECTED;
    if (list->selectionModel()->currentIndex().row() == index.row() &&
        list->selectionModel()->currentIndex().isValid()) {
      state |= LVIS_FOCUSED;
    }
  });
  return state & mask;
}

}  // namespace os
