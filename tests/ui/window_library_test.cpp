// The window library itself: dialog units, window messages from a worker
// thread (synchronous, cancellable), list calls from a worker, owner-data
// lists, posted messages, timers by id and the Qt message-box presenter.
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <atomic>
#include <set>
#include <stop_token>
#include <thread>

#include "gtest/gtest.h"
#include "platform/kernel/cancellation.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/qt_fonts.h"
#include "platform/ui/qt_message_box.h"
#include "resources/resource.h"
#include "tests/ui/ui_test_env.h"

using namespace os;

namespace {

constexpr UINT WM_PROBE = WM_USER + 7;

class ProbeDialog : public CDialog {
 public:
  ProbeDialog() : CDialog(IDD_TIVESTA_DIALOG) {}
  CListCtrl list;
  CListCtrl ownerDataList;  // the template's route list is owner-data
  std::atomic<int> handled{0};
  std::atomic<bool> handledOnGui{false};
  std::vector<UINT> ticks;

 protected:
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Control(dx, IDC_PRODUCT_LIST, list);
    DDX_Control(dx, IDC_ROUTE_LIST, ownerDataList);
  }
  LRESULT OnUserMessage(UINT message, WPARAM wParam, LPARAM) override {
    if (message != WM_PROBE) return 0;
    handledOnGui = QThread::currentThread() == qApp->thread();
    ++handled;
    return static_cast<LRESULT>(wParam) * 2;
  }
  void OnTimer(UINT id) override { ticks.push_back(id); }
  BOOL OnNotify(int id, UINT code, int item, LRESULT*) override {
    if (id == IDC_PRODUCT_LIST) notes.push_back({code, item});
    if (id == IDC_ROUTE_LIST) ownerDataNotes.push_back({code, item});
    return TRUE;
  }

 public:
  std::vector<std::pair<UINT, int>> notes;
  std::vector<std::pair<UINT, int>> ownerDataNotes;
};

// Rows made up from their numbers, which remember every row they were asked for.
class CountingRows : public ListRows {
 public:
  CountingRows(int count, std::string tag) : count_(count), tag_(std::move(tag)) {}
  int RowCount() const override { return count_; }
  int ColumnCount() const override { return 2; }
  std::string CellText(int item, int subItem) const override {
    asked.insert(item);
    return subItem == 0 ? tag_ + std::to_string(item) : "cell " + std::to_string(subItem);
  }
  mutable std::set<int> asked;

 private:
  int count_;
  std::string tag_;
};

void Paint(QAbstractItemView* view) {
  view->viewport()->repaint();
  uitest::ProcessEvents();
}

// Runs `work` on a worker thread while the GUI thread keeps handling events.
void WhileGuiRuns(const std::function<void()>& work) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done = true;
  });
  while (!done) uitest::ProcessEvents();
  worker.join();
}

TEST(WindowLibraryTest, ControlsArePlacedInDialogUnitsOfTheDialogFont) {
  ProbeDialog dialog;
  uitest::RunModal(dialog, [&](CDialog& d) {
    const BaseUnits units = DialogBaseUnits(DialogFont("MS Sans Serif", 8));
    EXPECT_GT(units.cx, 3);
    EXPECT_GT(units.cy, 8);
    QWidget* exit = d.GetDlgItemWidget(IDC_EXIT);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->geometry(), QRect(DluToPixelsX(252, units), DluToPixelsY(237, units),
                                      DluToPixelsX(89, units), DluToPixelsY(27, units)));
    EXPECT_EQ(exit->parentWidget()->size(),
              QSize(DluToPixelsX(383, units), DluToPixelsY(271, units)));
  });
  // MulDiv rounding of the conversion.
  EXPECT_EQ(DluToPixelsX(9, {6, 13}), 14);
  EXPECT_EQ(DluToPixelsY(14, {6, 13}), 23);
}

TEST(WindowLibraryTest, SendMessageFromAWorkerRunsTheHandlerOnTheGuiThreadAndWaits) {
  ProbeDialog dialog;
  uitest::RunModal(dialog, [&](CDialog&) {
    LRESULT result = 0;
    WhileGuiRuns([&] { result = dialog.SendMessage(WM_PROBE, 21, 0); });
    EXPECT_EQ(result, 42);
    EXPECT_EQ(dialog.handled.load(), 1);
    EXPECT_TRUE(dialog.handledOnGui.load());

    // List calls from a worker are carried out on the GUI thread too.
    WhileGuiRuns([&] {
      dialog.list.InsertColumn(0, "c0", LVCFMT_LEFT, 50);
      dialog.list.InsertItem(0, "row");
      dialog.list.SetItemText(0, 0, std::string(300, 'x').c_str());
    });
    EXPECT_EQ(dialog.list.GetItemText(0, 0).size(), 255u);  // the cell's text limit
  });
}

TEST(WindowLibraryTest, AWorkerCancelledBeforeItsMessageRanIsReleasedAndTheMessageDropped) {
  ProbeDialog dialog;
  uitest::RunModal(dialog, [&](CDialog&) {
    std::stop_source stop;
    std::atomic<bool> returned{false};
    LRESULT result = -1;
    std::thread worker([&] {
      ScopedStopToken token(stop.get_token());
      result = dialog.SendMessage(WM_PROBE, 1, 0);
      returned = true;
    });
    // The GUI thread does not handle events: the message stays queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    stop.request_stop();
    worker.join();
    EXPECT_EQ(result, 0);
    uitest::ProcessEvents();
    EXPECT_EQ(dialog.handled.load(), 0);
  });
}

TEST(WindowLibraryTest, PostedMessagesWaitForTheEventLoopAndTimersTickByTheirIds) {
  ProbeDialog dialog;
  uitest::RunModal(dialog, [&](CDialog&) {
    dialog.PostMessage(WM_PROBE, 1, 0);
    EXPECT_EQ(dialog.handled.load(), 0);
    uitest::ProcessEvents();
    EXPECT_EQ(dialog.handled.load(), 1);

    EXPECT_EQ(dialog.SetTimer(4, 5), 4u);
    EXPECT_TRUE(dialog.IsTimerRunning(4));
    while (dialog.ticks.empty()) uitest::ProcessEvents();
    EXPECT_EQ(dialog.ticks.front(), 4u);
    EXPECT_TRUE(dialog.KillTimer(4));
    EXPECT_FALSE(dialog.IsTimerRunning(4));
    EXPECT_FALSE(dialog.KillTimer(4));
  });
  // A message to a window that is gone is lost without harm.
  dialog.PostMessage(WM_PROBE, 1, 0);
  uitest::ProcessEvents();
  EXPECT_EQ(dialog.handled.load(), 1);
}

TEST(WindowLibraryTest, QtMessageBoxFromAWorkerIsShownOnTheGuiThreadWithCaptionAndIcon) {
  const MessageBoxRequest request{"No Network Adaptor found\r\n Tivesta cannot be executed.",
                                  "Tivesta", MB_OK | MB_ICONWARNING};
  // The box runs its own event loop; a timer inside it reads and closes it.
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      box->button(QMessageBox::Ok)->click();
    }
  });
  closer.start(5);
  int answer = 0;
  WhileGuiRuns([&] { answer = ShowQtMessageBox(request); });
  EXPECT_EQ(title, "Tivesta");
  EXPECT_EQ(text, "No Network Adaptor found\n Tivesta cannot be executed.");
  EXPECT_EQ(icon, QMessageBox::Warning);
  EXPECT_EQ(answer, IDOK);

  EXPECT_EQ(MakeQtMessageBox({"x", "Tivesta", MB_OK}, nullptr)->icon(), QMessageBox::NoIcon);
}

// An owner-data list keeps only the caller's rows: it asks for the rows it
// shows and for those the program reads, and no others, however many there are.
TEST(WindowLibraryTest, AnOwnerDataListAsksOnlyForTheRowsItShowsOrIsAskedFor) {
  ProbeDialog dialog;
  uitest::RunModal(dialog, [&](CDialog& d) {
    CListCtrl& list = dialog.ownerDataList;
    auto* view = qobject_cast<QTreeView*>(d.GetDlgItemWidget(IDC_ROUTE_LIST));
    ASSERT_NE(view, nullptr);
    list.InsertColumn(0, "Destination", LVCFMT_LEFT, 120);
    list.InsertColumn(1, "Netmask", LVCFMT_LEFT, 90);
    auto rows = std::make_shared<CountingRows>(100000, "row ");
    EXPECT_TRUE(list.SetOwnerData(rows));
    EXPECT_EQ(list.GetItemCount(), 100000);
    Paint(view);
    ASSERT_FALSE(rows->asked.empty());
    EXPECT_LT(*rows->asked.rbegin(), 30) << "rows asked beyond the shown ones";

    // Scrolled to the end, it asks for the last rows only.
    rows->asked.clear();
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    Paint(view);
    ASSERT_FALSE(rows->asked.empty());
    EXPECT_EQ(*rows->asked.rbegin(), 99999);
    EXPECT_GT(*rows->asked.begin(), 99950);

    // The program reads any cell; past the rows or the columns there is none.
    EXPECT_EQ(list.GetItemText(54321, 0), "row 54321");
    EXPECT_EQ(list.GetItemText(54321, 1), "cell 1");
    EXPECT_EQ(list.GetItemText(54321, 2), "");
    EXPECT_EQ(list.GetItemText(100000, 0), "");
    EXPECT_EQ(list.GetItemText(-1, 0), "");
    // The rows are the caller's: the list writes none of its own.
    EXPECT_EQ(list.InsertItem(0, "mine"), -1);
    EXPECT_FALSE(list.SetItemText(0, 0, "mine"));
    EXPECT_EQ(list.GetItemCount(), 100000);
    // An ordinary list takes no owner-data rows.
    EXPECT_FALSE(dialog.list.SetOwnerData(rows));
    EXPECT_EQ(dialog.list.GetItemCount(), 0);
  });
}

TEST(WindowLibraryTest, AnOwnerDataListSelectsNotifiesAndKeepsItsColumnsWhenItsRowsChange) {
  ProbeDialog dialog;
  uitest::RunModal(dialog, [&](CDialog& d) {
    CListCtrl& list = dialog.ownerDataList;
    auto* view = qobject_cast<QTreeView*>(d.GetDlgItemWidget(IDC_ROUTE_LIST));
    ASSERT_NE(view, nullptr);
    list.InsertColumn(0, "Destination", LVCFMT_LEFT, 120);
    list.InsertColumn(1, "Metric", LVCFMT_LEFT, 60);
    list.InsertColumn(1, "Netmask", LVCFMT_LEFT, 90);  // before the last one
    ASSERT_TRUE(list.SetOwnerData(std::make_shared<CountingRows>(50, "a")));
    Paint(view);

    EXPECT_TRUE(list.SetItemState(3, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED));
    EXPECT_EQ(list.GetItemState(3, LVIS_SELECTED | LVIS_FOCUSED), LVIS_SELECTED | LVIS_FOCUSED);
    EXPECT_FALSE(list.SetItemState(50, LVIS_SELECTED, LVIS_SELECTED));

    // A double click on a row tells the dialog which row, as the restart gesture needs.
    const QPoint at = view->visualRect(view->model()->index(2, 0)).center();
    const QPoint global = view->viewport()->mapToGlobal(at);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                              QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
      const Qt::MouseButtons held =
          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
      QMouseEvent event(type, at, global, Qt::LeftButton, held, Qt::NoModifier);
      QApplication::sendEvent(view->viewport(), &event);
    }
    // The press moves the highlight from row 3: the dialog hears that first.
    const std::vector<std::pair<UINT, int>> expected = {
        {LVN_ITEMCHANGED, 2}, {NM_CLICK, 2}, {NM_DBLCLK, 2}, {NM_CLICK, 2}};
    EXPECT_EQ(dialog.ownerDataNotes, expected);
    EXPECT_EQ(list.GetItemState(2, LVIS_SELECTED), LVIS_SELECTED);

    // New rows replace the old ones and their selection; the columns stay as set.
    ASSERT_TRUE(list.SetOwnerData(std::make_shared<CountingRows>(7, "b")));
    EXPECT_EQ(list.GetItemCount(), 7);
    EXPECT_EQ(list.GetItemText(2, 0), "b2");
    EXPECT_EQ(list.GetItemState(2, LVIS_SELECTED), 0u);
    EXPECT_EQ(list.GetColumnCount(), 3);
    EXPECT_EQ(list.GetColumnHeading(1), "Netmask");
    EXPECT_EQ(list.GetColumnWidth(0), 120);
    EXPECT_EQ(list.GetColumnWidth(1), 90);
    EXPECT_EQ(list.GetColumnWidth(2), 60);
    EXPECT_TRUE(list.DeleteAllItems());
    EXPECT_EQ(list.GetItemCount(), 0);
    EXPECT_EQ(list.GetColumnWidth(0), 120);
  });
}

}  // namespace

// The dialog hears of every way the user moves a list's highlight: a left,
// right or middle click, the arrow keys, Home, End and typing; never of a
// selection the program makes, so a handler that selects a row is not called
// back by it.
TEST(WindowLibraryTest, AListTellsItsDialogOfClicksAndKeyboardMovesButNotOfItsOwnSelection) {
  ProbeDialog dialog;
  uitest::RunModal(dialog, [&](CDialog& d) {
    dialog.list.InsertColumn(0, "c0", LVCFMT_LEFT, 80);
    for (const char* text : {"alpha", "bravo", "charlie", "delta"}) {
      dialog.list.InsertItem(dialog.list.GetItemCount(), text);
    }
    auto* widget = qobject_cast<QTreeView*>(d.GetDlgItemWidget(IDC_PRODUCT_LIST));
    ASSERT_NE(widget, nullptr);
    dialog.list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    uitest::ProcessEvents();
    EXPECT_TRUE(dialog.notes.empty());

    auto key = [&](Qt::Key k, const QString& text = {}) {
      QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
      QApplication::sendEvent(widget, &press);
    };
    auto click = [&](Qt::MouseButton button, int row) {
      const QPoint at = widget->visualRect(widget->model()->index(row, 0)).center();
      QMouseEvent press(QEvent::MouseButtonPress, at, widget->viewport()->mapToGlobal(at), button,
                        button, Qt::NoModifier);
      QMouseEvent release(QEvent::MouseButtonRelease, at, widget->viewport()->mapToGlobal(at),
                          button, Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(widget->viewport(), &press);
      QApplication::sendEvent(widget->viewport(), &release);
    };
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_End);
    key(Qt::Key_End);  // already there: no move, no note
    key(Qt::Key_Home);
    key(Qt::Key_C, "c");
    click(Qt::RightButton, 1);
    click(Qt::LeftButton, 3);
    click(Qt::LeftButton, 3);  // already highlighted: only the click
    click(Qt::MiddleButton, 0);
    const std::vector<std::pair<UINT, int>> expected = {
        {LVN_ITEMCHANGED, 1}, {LVN_ITEMCHANGED, 2}, {LVN_ITEMCHANGED, 3}, {LVN_ITEMCHANGED, 0},
        {LVN_ITEMCHANGED, 2}, {LVN_ITEMCHANGED, 1}, {NM_RCLICK, 1},       {LVN_ITEMCHANGED, 3},
        {NM_CLICK, 3},        {NM_CLICK, 3},        {LVN_ITEMCHANGED, 0}};
    EXPECT_EQ(dialog.notes, expected);
    EXPECT_EQ(dialog.list.GetItemState(0, LVIS_SELECTED), LVIS_SELECTED);
  });
}
