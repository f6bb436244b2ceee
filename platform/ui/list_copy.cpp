#include "platform/ui/list_copy.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTreeView>

#include "platform/ui/list_ctrl.h"
#include "platform/ui/qt_controls.h"

namespace os {

namespace {

void PutOnClipboard(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

// The keys that open a context menu: the Menu key, and Shift+F10 for
// keyboards without one.
bool OpensMenu(const QKeyEvent& key) {
  const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
  return (key.key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
         (key.key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
}

// Watches the list for the copy key (before the view's own handling, which
// would copy the first cell only) and the menu keys, and its viewport for
// context menus. A window system that turns the Menu key into a context menu
// event of its own (X11 does) sends it to the list before the key, and the
// open menu then takes the key.
class CopyFollower : public QObject {
 public:
  CopyFollower(QTreeView* list, std::vector<ListCopyChoice> choices)
      : QObject(list), list_(list), viewport_(list->viewport()), choices_(std::move(choices)) {
    list->installEventFilter(this);
    viewport_->installEventFilter(this);
  }
  void SetChoices(std::vector<ListCopyChoice> choices) { choices_ = std::move(choices); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
      const auto& key = *static_cast<QKeyEvent*>(event);
      if (key.matches(QKeySequence::Copy)) {
        const QModelIndex current = list_->currentIndex();
        if (current.isValid()) PutOnClipboard(RowText(list_, current.row()));
        return true;
      }
      if (OpensMenu(key)) {
        ShowMenu(nullptr);
        return true;
      }
    }
    // Compared by the pointer kept: events still come while the list is
    // being destroyed, when it can no longer be asked for its viewport.
    if ((watched == viewport_ || watched == list_) && event->type() == QEvent::ContextMenu) {
      const auto* menuEvent = static_cast<QContextMenuEvent*>(event);
      ShowMenu(menuEvent->reason() == QContextMenuEvent::Mouse && watched == viewport_ ? menuEvent
                                                                                       : nullptr);
      return true;
    }
    return false;
  }

 private:
  // By the mouse at `byMouse`'s place, or by the keyboard (nullptr) on the
  // current row.
  void ShowMenu(const QContextMenuEvent* byMouse) {
    const QModelIndex index = byMouse ? list_->indexAt(byMouse->pos()) : list_->currentIndex();
    if (!index.isValid()) return;
    const int row = index.row();
    // The menu takes the button's release: the click is told here instead.
    if (byMouse) {
      if (auto* control = dynamic_cast<ControlBase*>(list_); control && control->notify) {
        control->notify(control->id, NM_RCLICK, row);
      }
    }
    QMenu menu(list_);
    QAction* first = nullptr;
    for (const ListCopyChoice& choice : choices_) {
      const std::string text = choice.text ? choice.text(row) : std::string();
      QAction* action = menu.addAction(QString::fromStdString(choice.label));
      action->setEnabled(!text.empty());
      if (first == nullptr && action->isEnabled()) first = action;
      QObject::connect(action, &QAction::triggered, &menu, [text] { PutOnClipboard(text); });
    }
    const QPoint at = byMouse ? byMouse->globalPos()
                              : list_->viewport()->mapToGlobal(list_->visualRect(index).center());
    // Opened by a key, the menu starts on its first entry, so the arrows,
    // Enter and a reader all begin there.
    if (!byMouse && first) {
      QMetaObject::invokeMethod(
          &menu, [&menu, first] { menu.setActiveAction(first); }, Qt::QueuedConnection);
    }
    menu.exec(at);
  }

  QTreeView* list_;
  QWidget* viewport_;
  std::vector<ListCopyChoice> choices_;
};

// By dynamic_cast: findChild's qobject_cast needs a moc'ed class.
CopyFollower* FollowerOf(QTreeView* list) {
  for (QObject* child : list->children()) {
    if (auto* follower = dynamic_cast<CopyFollower*>(child)) return follower;
  }
  return nullptr;
}

}  // namespace

std::string RowText(QTreeView* list, int row) {
  const QAbstractItemModel* model = list->model();
  if (model == nullptr || row < 0 || row >= model->rowCount()) return {};
  QStringList cells;
  for (int c = 0; c < model->columnCount(); ++c) {
    cells << model->index(row, c).data(Qt::DisplayRole).toString().trimmed();
  }
  return cells.join(QLatin1Char('\t')).toStdString();
}

void SetCopyChoices(QTreeView* list, std::vector<ListCopyChoice> choices) {
  if (list == nullptr) return;
  if (CopyFollower* follower = FollowerOf(list)) {
    follower->SetChoices(std::move(choices));
    return;
  }
  new CopyFollower(list, std::move(choices));
}

}  // namespace os
