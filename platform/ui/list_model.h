// The rows and column headings behind a report-view list widget. An ordinary
// list keeps its cells' texts here; an owner-data list keeps only the caller's
// os::ListRows and turns a cell into text when the view asks for it, which a
// view with uniform row heights does for the rows it shows and no others.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <memory>
#include <vector>

#include "platform/ui/list_view.h"

namespace os {

class ListModel : public QAbstractTableModel {
 public:
  explicit ListModel(bool ownerData, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  bool IsOwnerData() const { return ownerData_; }
  void InsertColumn(int at, const QString& heading);
  QString Heading(int column) const;
  // A cell shows its own text as its tip while tips are on.
  void SetInfoTips(bool on) { infoTips_ = on; }
  QString ToolTip(int row, int column) const;

  // Ordinary lists: a new row with `text` in column 0, and a cell's new text.
  void InsertRow(int at, const QString& text);
  void SetCell(int row, int column, const QString& text);
  // Either kind: the text of a cell, empty where there is none.
  QString Cell(int row, int column) const;
  // Owner-data lists: the rows that replace every row.
  void SetOwnerRows(std::shared_ptr<const ListRows> rows);
  void Clear();

 private:
  // Rows leave and arrive as ranges, never by a reset, so the header keeps
  // the column widths the program set.
  void RemoveAllRows();

  bool ownerData_;
  bool infoTips_ = false;
  QStringList headings_;
  std::vector<QStringList> cells_;
  std::shared_ptr<const ListRows> ownerRows_;
  int ownerRowCount_ = 0;
};

}  // namespace os
