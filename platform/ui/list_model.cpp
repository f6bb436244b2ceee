/*
 * Holds the table behind a report-view list: the headings, and either a list of cell texts per row
 * or, for an owner-data list, a shared ListRows with its row count. Cell is the one reader both
 * data and ToolTip go through, and every text it stores or hands out is cut to kTextLimit
 * characters. Rows arrive and leave only inside begin/end insert and remove calls, so attached
 * views update by range.
 */
#include "platform/ui/list_model.h"

#include <algorithm>
#include <string>

namespace os {

namespace {

// A cell holds at most this many characters, the list's own limit.
constexpr int kTextLimit = 255;

// A 300-character text keeps its first 255.
QString Limited(QString text) {
  if (text.size() > kTextLimit) text.truncate(kTextLimit);
  return text;
}

}  // namespace

ListModel::ListModel(bool ownerData, QObject* parent)
    : QAbstractTableModel(parent), ownerData_(ownerData) {}

int ListModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  // An owner-data list uses the count taken in SetOwnerRows, not a fresh RowCount().
  return ownerData_ ? ownerRowCount_ : static_cast<int>(cells_.size());
}

int ListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(headings_.size());
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::DisplayRole) return Cell(index.row(), index.column());
  // Tooltips come back empty while info tips are off.
  if (role == Qt::ToolTipRole && infoTips_) return ToolTip(index.row(), index.column());
  return {};
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole) return Heading(section);
  // The design pads some headings with spaces to place them: a reader hears
  // the words alone.
  if (role == Qt::AccessibleTextRole) return Heading(section).simplified();
  return {};
}

void ListModel::InsertColumn(int at, const QString& heading) {
  beginInsertColumns(QModelIndex(), at, at);
  headings_.insert(at, heading);
  endInsertColumns();
}

QString ListModel::Heading(int column) const {
  return column >= 0 && column < headings_.size() ? headings_[column] : QString();
}

QString ListModel::ToolTip(int row, int column) const {
  return infoTips_ ? Cell(row, column) : QString();
}

void ListModel::InsertRow(int at, const QString& text) {
  beginInsertRows(QModelIndex(), at, at);
  cells_.insert(cells_.begin() + at, QStringList{Limited(text)});
  endInsertRows();
}

void ListModel::SetCell(int row, int column, const QString& text) {
  // The caller has checked the row. The cells grow as needed: setting column 3 of a one-cell row
  // appends three empty cells, then writes the last.
  QStringList& cells = cells_[static_cast<std::size_t>(row)];
  while (cells.size() <= column) cells.append(QString());
  cells[column] = Limited(text);
  // A cell beyond the headings is stored but announces no change, since no view column shows it.
  if (column < columnCount()) {
    const QModelIndex changed = index(row, column);
    Q_EMIT dataChanged(changed, changed);
  }
}

QString ListModel::Cell(int row, int column) const {
  if (row < 0 || row >= rowCount() || column < 0) return {};
  if (ownerData_) {
    // A column the owner rows lack reads as empty.
    if (column >= ownerRows_->ColumnCount()) return {};
    const std::string text = ownerRows_->CellText(row, column);
    return Limited(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
  }
  const QStringList& cells = cells_[static_cast<std::size_t>(row)];
  return column < cells.size() ? cells[column] : QString();
}

void ListModel::SetOwnerRows(std::shared_ptr<const ListRows> rows) {
  RemoveAllRows();
  // A null pointer or a negative or zero count leaves the list empty, and the old rows are already
  // released.
  const int count = rows ? std::max(0, rows->RowCount()) : 0;
  if (count == 0) return;
  // The rows are stored between begin and end, so views reacting to endInsertRows find them in
  // place.
  beginInsertRows(QModelIndex(), 0, count - 1);
  ownerRows_ = std::move(rows);
  ownerRowCount_ = count;
  endInsertRows();
}

void ListModel::Clear() {
  RemoveAllRows();
}

void ListModel::RemoveAllRows() {
  const int count = rowCount();
  // Skipping an empty list avoids a remove range of 0 to -1.
  if (count == 0) return;
  beginRemoveRows(QModelIndex(), 0, count - 1);
  cells_.clear();
  ownerRows_.reset();
  ownerRowCount_ = 0;
  endRemoveRows();
}

}  // namespace os
