#include "platform/ui/dialog.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <mutex>

#include "platform/ui/accessibility.h"
#include "platform/ui/focus_mark.h"
#include "platform/ui/gui_thread.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/list_theme.h"
#include "platform/ui/modal_stack.h"
#include "platform/ui/qt_controls.h"
#include "platform/ui/qt_dialog.h"
#include "platform/ui/qt_fonts.h"

namespace os {

namespace {

std::mutex hookMutex;
ModalHook modalHook;

ModalHook CurrentHook() {
  std::lock_guard lock(hookMutex);
  return modalHook;
}

}  // namespace

// The dialog's top-level window: it routes keys and close requests to the
// CDialog by the platform's dialog rules instead of Qt's.
class DialogWindow : public QDialog {
 public:
  DialogWindow(CDialog& dialog, Qt::WindowFlags flags) : QDialog(nullptr, flags), dialog_(dialog) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  CDialog& dialog_;
};

struct CDialog::Impl {
  QPointer<DialogWindow> window;
  QWidget* client = nullptr;
  std::map<int, QWidget*> controls;
  std::map<UINT, QTimer*> timers;
  int defaultButton = 0;
  bool inLoop = false;
  // Orders this window among the open modals (modal_stack.h).
  std::uint64_t sequence = 0;
  // Queued calls check this before they touch the dialog.
  std::shared_ptr<CDialog*> self;
};

struct DialogAccess {
  static void Command(CDialog& dialog, int id) {
    dialog.WindowProc(WM_COMMAND, static_cast<WPARAM>(id), 0);
  }
  static QWidget* Control(CDialog& dialog, int id) { return dialog.GetDlgItemWidget(id); }
  static int DefaultButton(CDialog& dialog) { return dialog.impl_->defaultButton; }
};

namespace {

// Whether the dialog's control `id` lets its command through: a missing
// control does, a disabled one does not.
bool CommandAllowed(CDialog& dialog, int id) {
  QWidget* control = DialogAccess::Control(dialog, id);
  return control == nullptr || control->isEnabled();
}

}  // namespace

void DialogWindow::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // F10 opens the menu bar's first menu, as on the desktops' own windows
  // (Qt leaves F10 alone).
  if (key == Qt::Key_F10 && event->modifiers() == Qt::NoModifier) {
    if (auto* bar = findChild<QMenuBar*>(); bar && !bar->actions().isEmpty()) {
      bar->setActiveAction(bar->actions().first());
      return;
    }
  }
  if (event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) {
    QDialog::keyPressEvent(event);
    return;
  }
  if (key == Qt::Key_Escape) {
    if (CommandAllowed(dialog_, IDCANCEL)) DialogAccess::Command(dialog_, IDCANCEL);
    return;
  }
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    int id = DialogAccess::DefaultButton(dialog_);
    // A push button that has the focus is the default one while it has it.
    if (auto* focused = dynamic_cast<ButtonWidget*>(QApplication::focusWidget())) {
      if (focused->window() == this && (focused->ctlStyle & BS_TYPEMASK) != BS_GROUPBOX) {
        id = focused->id;
      }
    }
    if (id == 0) id = IDOK;
    if (CommandAllowed(dialog_, id)) DialogAccess::Command(dialog_, id);
    return;
  }
  QDialog::keyPressEvent(event);
}

void DialogWindow::closeEvent(QCloseEvent* event) {
  // A close request goes through the dialog's own handling; the window is
  // destroyed only when the dialog ends.
  event->ignore();
  dialog_.WindowProc(WM_CLOSE, 0, 0);
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  if (dx && dx->m_pDlgWnd && control.GetSafeHwnd() == nullptr) {
    control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd);
  }
}

BOOL CMenu::AppendMenu(UINT flags, UINT id, const char* text) {
  entries_.push_back({flags, id, text ? text : ""});
  return TRUE;
}

CDialog::CDialog(UINT templateId, CWnd* parent)
    : templateId_(templateId), parent_(parent), impl_(std::make_unique<Impl>()) {
  impl_->self = std::make_shared<CDialog*>(this);
}

CDialog::~CDialog() {
  *impl_->self = nullptr;
  if (impl_->window) DestroyWindow();
}

namespace {

// Alt alone gives the menu bar the focus with its first title selected, which
// Qt's styles draw exactly like an unselected one: the keyboard would be in
// the bar with nothing to show for it. The first menu opens instead, as F10
// opens it.
class MenuBarOpener : public QObject {
 public:
  explicit MenuBarOpener(QMenuBar* bar) : QObject(bar), bar_(bar) { bar->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == bar_ && event->type() == QEvent::FocusIn &&
        static_cast<QFocusEvent*>(event)->reason() == Qt::MenuBarFocusReason &&
        !bar_->actions().isEmpty()) {
      QAction* first = bar_->actions().first();
      // After the event: the bar is still entering its keyboard mode.
      QMetaObject::invokeMethod(
          bar_,
          [bar = bar_, first] {
            if (bar->hasFocus()) bar->setActiveAction(first);
          },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  QMenuBar* bar_;
};

// Each list is labelled by the titled group box whose frame holds it (the
// template places the two as siblings).
void LabelListsByTheirGroups(const std::map<int, QWidget*>& controls) {
  for (const auto& [listId, listWidget] : controls) {
    auto* list = dynamic_cast<ListWidget*>(listWidget);
    if (list == nullptr) continue;
    for (const auto& [groupId, groupWidget] : controls) {
      auto* group = dynamic_cast<GroupBoxWidget*>(groupWidget);
      if (group && !group->IsSunken() && group->geometry().contains(list->geometry())) {
        list->labelledBy = group;
        group->Label(list);
        break;
      }
    }
  }
}

}  // namespace

void CDialog::Build(const DialogTemplate& tmpl) {
  InstallAccessibility();
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (tmpl.style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (tmpl.style & DS_SYSMODAL) flags |= Qt::WindowStaysOnTopHint;
  auto* window = new DialogWindow(*this, flags);
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  window->setWindowTitle(DisplayText(tmpl.caption ? tmpl.caption : ""));
  window->setModal(true);
  const QFont font = DialogFont(tmpl.fontFace, tmpl.pointSize);
  window->setFont(font);
  const BaseUnits units = DialogBaseUnits(font);

  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  if (tmpl.menu != 0) {
    if (const MenuTemplate* menu = FindMenuTemplate(tmpl.menu)) {
      auto* bar = new QMenuBar(window);
      for (const MenuItem& top : menu->items) {
        QMenu* drop = bar->addMenu(DisplayText(top.text ? top.text : ""));
        for (const MenuItem& item : top.popup) {
          if (item.id == 0 && item.text == nullptr) {
            drop->addSeparator();
            continue;
          }
          QAction* action = drop->addAction(DisplayText(item.text ? item.text : ""));
          const UINT id = item.id;
          QObject::connect(action, &QAction::triggered, window,
                           [this, id] { WindowProc(WM_COMMAND, id, 0); });
        }
      }
      layout->setMenuBar(bar);
      new MenuBarOpener(bar);
    }
  }
  auto* client = new QWidget(window);
  client->setFixedSize(DluToPixelsX(tmpl.cx, units), DluToPixelsY(tmpl.cy, units));
  layout->addWidget(client);
  impl_->client = client;

  // Static texts stop tabs every eight average characters of their font; the
  // original platform's average width (tmAveCharWidth) is that of the letter x.
  const int tabStop = static_cast<int>(8 * QFontMetricsF(font).horizontalAdvance(QLatin1Char('x')));
  for (const DialogItem& item : tmpl.items) {
    QWidget* widget = nullptr;
    ControlBase* control = nullptr;
    const QString text = DisplayText(item.text ? item.text : "");
    switch (item.kind) {
      case ControlKind::PushButton: {
        auto* button = new ButtonWidget(client);
        button->setText(text);
        // The default look follows the focus, as Enter does (the focused push
        // button is the default one while it has it): the template's default
        // button gives it up while another has the focus.
        button->setAutoDefault(true);
        if ((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
          button->setDefault(true);
          impl_->defaultButton = item.id;
        }
        const int id = item.id;
        QObject::connect(button, &QPushButton::clicked, window,
                         [this, id] { WindowProc(WM_COMMAND, static_cast<WPARAM>(id), 0); });
        widget = button;
        control = button;
        break;
      }
      case ControlKind::GroupBox: {
        auto* group = new GroupBoxWidget(client);
        const int border = ((item.exStyle & WS_EX_CLIENTEDGE) ? 2 : 0) +
                           ((item.exStyle & WS_EX_STATICEDGE) ? 1 : 0) +
                           ((item.exStyle & WS_EX_DLGMODALFRAME) ? 1 : 0);
        if (border > 0) {
          group->SetSunken(border);
        } else {
          group->SetTitle(text);
        }
        widget = group;
        control = group;
        break;
      }
      case ControlKind::Static: {
        auto* label = new StaticWidget(client, tabStop);
        label->SetText(QString::fromLatin1(item.text ? item.text : ""));
        if (item.exStyle & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE)) {
          label->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
          label->setLineWidth(2);
          label->setContentsMargins(2, 1, 2, 1);
        }
        widget = label;
        control = label;
        break;
      }
      case ControlKind::ListView: {
        auto* list = new ListWidget(client, (item.style & LVS_OWNERDATA) != 0);
        list->setSelectionMode((item.style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                            : QAbstractItemView::ExtendedSelection);
        // The selection shows whether or not the list has the focus
        // (LVS_SHOWSELALWAYS, and Qt's views never hide it), in a colour of
        // its own while it has not; a ring shows the focus itself.
        FollowTheme(list);
        RingWhileFocused(list);
        list->notify = [this](int id, UINT code, int row) {
          NMITEM nm{id, code, row, 0};
          WindowProc(WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&nm));
        };
        widget = list;
        control = list;
        break;
      }
    }
    control->id = item.id;
    control->ctlStyle = item.style;
    control->ctlExStyle = item.exStyle;
    widget->setFocusPolicy((item.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::NoFocus);
    if (item.kind == ControlKind::Static || item.kind == ControlKind::GroupBox) {
      widget->setFocusPolicy(Qt::NoFocus);
    }
    widget->setGeometry(DluToPixelsX(item.x, units), DluToPixelsY(item.y, units),
                        DluToPixelsX(item.cx, units), DluToPixelsY(item.cy, units));
    widget->setEnabled(!(item.style & WS_DISABLED));
    if (item.id != IDC_STATIC) impl_->controls[item.id] = widget;
  }
  LabelListsByTheirGroups(impl_->controls);
  impl_->window = window;
  impl_->sequence = NextWindowSequence();
  m_hWnd = window;
}

int CDialog::DoModal() {
  const DialogTemplate* tmpl = FindDialogTemplate(templateId_);
  if (tmpl == nullptr) return -1;
  ended_ = false;
  result_ = 0;
  systemMenu_.reset();
  if (tmpl->style & WS_SYSMENU) systemMenu_ = std::make_unique<CMenu>();
  Build(*tmpl);
  // Open from here until it returns, for a close request to a window below it.
  ModalEntry open(impl_->sequence, [this] { EndDialog(IDCANCEL); });
  if (open.EndedOnArrival()) EndDialog(IDCANCEL);
  const BOOL defaultFocus = OnInitDialog();
  if (!ended_ && defaultFocus) {
    for (QWidget* w : impl_->client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (w->focusPolicy() & Qt::TabFocus && w->isEnabled() && !w->isHidden()) {
        w->setFocus();
        break;
      }
    }
  }
  if (!ended_) {
    if (ModalHook hook = CurrentHook()) {
      const std::optional<int> answer = hook(*this);
      // The hook may have ended the dialog itself (a click, a key): that result stands.
      if (answer && !ended_) EndDialog(*answer);
    }
  }
  if (!ended_ && impl_->window) {
    impl_->inLoop = true;
    impl_->window->exec();
    impl_->inLoop = false;
  }
  EndClosing(impl_->sequence);
  DestroyWindow();
  return result_;
}

void CDialog::EndDialog(int result) {
  result_ = result;
  ended_ = true;
  if (impl_->window && impl_->inLoop) impl_->window->done(result);
}

void CDialog::DestroyWindow() {
  for (auto& [id, timer] : impl_->timers) delete timer;
  impl_->timers.clear();
  // The window's destroy handling runs while its controls still exist; the
  // controls' own owners hear of it as the widgets go.
  OnDestroy();
  QPointer<DialogWindow> window = impl_->window;
  impl_->controls.clear();
  impl_->client = nullptr;
  impl_->window = nullptr;
  m_hWnd = nullptr;
  plainItems_.clear();
  delete window.data();
}

LRESULT CDialog::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (IsGuiThread()) return WindowProc(message, wParam, lParam);
  LRESULT result = 0;
  std::weak_ptr<CDialog*> self = impl_->self;
  RunOnGuiThread([&] {
    if (auto alive = self.lock(); alive && *alive && (*alive)->impl_->window) {
      result = (*alive)->WindowProc(message, wParam, lParam);
    }
  });
  return result;
}

BOOL CDialog::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  std::weak_ptr<CDialog*> self = impl_->self;
  PostToGuiThread([self, message, wParam, lParam] {
    // A message to a window that is gone is lost, as on the original platform.
    if (auto alive = self.lock(); alive && *alive && (*alive)->impl_->window) {
      (*alive)->WindowProc(message, wParam, lParam);
    }
  });
  return TRUE;
}

CWnd* CDialog::GetDlgItem(int id) {
  QWidget* widget = GetDlgItemWidget(id);
  if (widget == nullptr) return nullptr;
  if (ControlBase* control = AsControl(widget); control && control->owner) return control->owner;
  auto& plain = plainItems_[id];
  if (!plain) {
    plain = std::make_unique<CWnd>();
    WndAccess::Attach(*plain, widget);
  }
  return plain.get();
}

QWidget* CDialog::GetDlgItemWidget(int id) const {
  const auto it = impl_->controls.find(id);
  return it == impl_->controls.end() ? nullptr : it->second;
}

UINT CDialog::SetTimer(UINT id, UINT elapseMs) {
  if (!impl_->window || id == 0) return 0;
  QTimer*& timer = impl_->timers[id];
  if (timer == nullptr) {
    timer = new QTimer(impl_->window);
    QObject::connect(timer, &QTimer::timeout, impl_->window,
                     [this, id] { WindowProc(WM_TIMER, id, 0); });
  }
  timer->start(static_cast<int>(elapseMs));
  return id;
}

BOOL CDialog::KillTimer(UINT id) {
  const auto it = impl_->timers.find(id);
  if (it == impl_->timers.end() || it->second == nullptr || !it->second->isActive()) return FALSE;
  it->second->stop();
  return TRUE;
}

bool CDialog::IsTimerRunning(UINT id) const {
  const auto it = impl_->timers.find(id);
  return it != impl_->timers.end() && it->second && it->second->isActive();
}

UINT CDialog::GetTimerPeriod(UINT id) const {
  if (!IsTimerRunning(id)) return 0;
  return static_cast<UINT>(impl_->timers.at(id)->interval());
}

CMenu* CDialog::GetSystemMenu(BOOL) {
  return systemMenu_.get();
}

void CDialog::SetIcon(HICON icon, BOOL big) {
  if (!impl_->window || icon == nullptr) return;
  // Qt keeps one icon of several sizes: the big and the small image join it.
  QIcon combined = impl_->window->windowIcon();
  const QIcon add = QtIcon(icon);
  for (const QSize& size : add.availableSizes()) combined.addPixmap(add.pixmap(size));
  (void)big;
  impl_->window->setWindowIcon(combined);
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      OnCommand(static_cast<UINT>(wParam & 0xFFFF));
      return 0;
    case WM_NOTIFY: {
      auto* nm = reinterpret_cast<NMITEM*>(lParam);
      if (nm == nullptr) return 0;
      OnNotify(nm->idFrom, nm->code, nm->iItem, &nm->result);
      return nm->result;
    }
    case WM_TIMER:
      OnTimer(static_cast<UINT>(wParam));
      return 0;
    case WM_CLOSE:
      // A person cannot reach a window while a modal is open above it, so a
      // close request that arrives then was posted (the device's close, a
      // signal, the restart gesture): the modals above are answered first,
      // and those that open while this window unwinds are answered at once.
      if (impl_->window) EndModalsAbove(impl_->sequence);
      OnClose();
      if (ended_ && impl_->inLoop) BeginClosing(impl_->sequence);
      return 0;
    case WM_SYSCOMMAND:
      OnSysCommand(static_cast<UINT>(wParam), lParam);
      return 0;
    case WM_SETICON:
      SetIcon(reinterpret_cast<HICON>(lParam), wParam == ICON_BIG);
      return 0;
    default:
      if (message >= WM_USER) return OnUserMessage(message, wParam, lParam);
      return 0;
  }
}

BOOL CDialog::OnInitDialog() {
  CDataExchange dx{this};
  DoDataExchange(&dx);
  return TRUE;
}

void CDialog::OnOK() {
  EndDialog(IDOK);
}

void CDialog::OnCancel() {
  EndDialog(IDCANCEL);
}

BOOL CDialog::OnCommand(UINT id) {
  if (id == IDOK) {
    OnOK();
    return TRUE;
  }
  if (id == IDCANCEL) {
    OnCancel();
    return TRUE;
  }
  return FALSE;
}

BOOL CDialog::OnNotify(int, UINT, int, LRESULT*) {
  return FALSE;
}

void CDialog::OnSysCommand(UINT id, LPARAM) {
  if ((id & 0xFFF0) == SC_CLOSE) OnClose();
}

void CDialog::OnTimer(UINT) {}

void CDialog::OnClose() {
  OnCancel();
}

LRESULT CDialog::OnUserMessage(UINT, WPARAM, LPARAM) {
  return 0;
}

ScopedModalHook::ScopedModalHook(ModalHook hook) {
  std::lock_guard lock(hookMutex);
  previous_ = std::exchange(modalHook, std::move(hook));
}

ScopedModalHook::~ScopedModalHook() {
  std::lock_guard lock(hookMutex);
  modalHook = std::move(previous_);
}

QDialog* DialogWindowOf(CDialog& dialog) {
  return dynamic_cast<QDialog*>(dialog.GetSafeHwnd());
}

}  // namespace os
