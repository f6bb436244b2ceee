/*
 * Drives a QTreeView with synthetic mouse and key events, each sent synchronously through
 * QApplication::sendEvent, and reads back what the view and the main dialog show as selected.
 * PerformListGesture parses a gesture word and its arguments, checks row numbers against the
 * model, aims at row centres via RowPoint and sends events through Click, Mouse and Key.
 * ShownSelection gathers four selection signs, and OneSelection builds the string they give when
 * all agree on one row.
 */
#include "tests/ui/list_gestures.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTreeView>
#include <map>
#include <sstream>

#include "core/session_state.h"
#include "resources/resource.h"
#include "ui/main/main_dlg.h"

namespace uitest {

namespace {

// Mouse events go to the viewport, which receives an item view's mouse input, so positions are
// viewport coordinates.
void Mouse(QTreeView* view, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held,
           QPoint at) {
  QWidget* target = view->viewport();
  QMouseEvent event(type, at, target->mapToGlobal(at), button, held, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

QPoint RowPoint(QTreeView* view, int row) {
  // visualRect is in viewport coordinates, matching Mouse.
  return view->visualRect(view->model()->index(row, 0)).center();
}

void Click(QTreeView* view, Qt::MouseButton button, QPoint at) {
  Mouse(view, QEvent::MouseButtonPress, button, button, at);
  // The release reports no held buttons, since the button is up afterwards.
  Mouse(view, QEvent::MouseButtonRelease, button, Qt::NoButton, at);
}

void Key(QTreeView* view, int key, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(view, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(view, &release);
}

}  // namespace

std::string PerformListGesture(QWidget* list, const std::string& words) {
  auto* view = qobject_cast<QTreeView*>(list);
  if (view == nullptr) return "not a list";
  std::istringstream in(words);
  std::string what;
  in >> what;
  const int rows = view->model()->rowCount();
  // Fails when parsing fails or the row is outside 0..rows-1; with 4 rows, "left 4" gives "no such
  // row".
  const auto rowArgument = [&](int& row) {
    return static_cast<bool>(in >> row) && row >= 0 && row < rows;
  };
  static const std::map<std::string, Qt::MouseButton> buttons = {
      {"left", Qt::LeftButton}, {"right", Qt::RightButton}, {"middle", Qt::MiddleButton}};
  static const std::map<std::string, int> keys = {
      {"Up", Qt::Key_Up},   {"Down", Qt::Key_Down},     {"Home", Qt::Key_Home},
      {"End", Qt::Key_End}, {"PageUp", Qt::Key_PageUp}, {"PageDown", Qt::Key_PageDown}};
  int row = 0;
  if (const auto button = buttons.find(what); button != buttons.end()) {
    if (!rowArgument(row)) return "no such row";
    Click(view, button->second, RowPoint(view, row));
  } else if (what == "double") {
    if (!rowArgument(row)) return "no such row";
    const QPoint at = RowPoint(view, row);
    Click(view, Qt::LeftButton, at);
    // Press, release, double-click, release is the sequence a real double click delivers.
    Mouse(view, QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, at);
    Mouse(view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at);
  } else if (what == "drag") {
    int to = 0;
    if (!rowArgument(row) || !rowArgument(to)) return "no such row";
    Mouse(view, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, RowPoint(view, row));
    // The move names no button but holds the left one, so the view sees a drag.
    Mouse(view, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, RowPoint(view, to));
    Mouse(view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, RowPoint(view, to));
  } else if (what == "below") {
    // Aims two pixels above the viewport's bottom at the last row's x (5 with no rows); if a row
    // is still there, nothing below remains to click.
    const QPoint last = rows > 0 ? RowPoint(view, rows - 1) : QPoint(5, 0);
    const QPoint at(last.x(), view->viewport()->height() - 2);
    if (rows > 0 && view->indexAt(at).isValid()) return "no room below the rows";
    Click(view, Qt::LeftButton, at);
  } else if (what == "key") {
    std::string name;
    in >> name;
    const auto key = keys.find(name);
    if (key == keys.end()) return "no such key";
    Key(view, key->second);
  } else if (what == "type") {
    std::string text;
    in >> text;
    if (text.empty()) return "nothing to type";
    // Letter key codes are the uppercase character codes, while the event text keeps the typed
    // case.
    for (const char c : text) Key(view, QChar(c).toUpper().unicode(), QString(QChar(c)));
  } else {
    return "no such gesture";
  }
  return "";
}

int HighlightedRow(QWidget* list) {
  auto* view = qobject_cast<QTreeView*>(list);
  if (view == nullptr) return -1;
  const QModelIndexList selected = view->selectionModel()->selectedRows();
  // Only the first selected row counts.
  return selected.isEmpty() ? -1 : selected.first().row();
}

std::string ShownSelection(CMainDlg& dlg) {
  os::CListCtrl& products = dlg.m_ProductList;
  std::string marked;
  for (int row = 0; row < products.GetItemCount(); ++row) {
    // Row numbers are concatenated, so markers on rows 1 and 2 give "12".
    if (products.GetItemText(row, 4).ends_with("##")) marked += std::to_string(row);
  }
  const std::string caption = dlg.m_ProductGroup.GetWindowText();
  // The caption's text after its last space; with no space, npos + 1 wraps to 0 and the whole
  // caption is used.
  return "h=" + std::to_string(HighlightedRow(dlg.GetDlgItemWidget(IDC_PRODUCT_LIST))) +
         " s=" + std::to_string(SelectedIndex.load()) + " m=" + marked +
         " c=" + caption.substr(caption.find_last_of(' ') + 1);
}

std::string OneSelection(int row) {
  const std::string r = std::to_string(row);
  // The caption counts rows from 1, so row 2 gives "h=2 s=2 m=2 c=3".
  return "h=" + r + " s=" + r + " m=" + r + " c=" + std::to_string(row + 1);
}

}  // namespace uitest
