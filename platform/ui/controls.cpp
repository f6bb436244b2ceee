#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOptionButton>
#include <QTextOption>

#include "platform/ui/accessibility.h"
#include "platform/ui/focus_mark.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/qt_controls.h"

namespace os {

ControlBase::~ControlBase() = default;

ControlBase* AsControl(QWidget* widget) {
  return dynamic_cast<ControlBase*>(widget);
}

void WndAccess::Attach(CWnd& wnd, QWidget* widget) {
  wnd.m_hWnd = widget;
}

void WndAccess::Detach(CWnd& wnd) {
  wnd.m_hWnd = nullptr;
}

void WndAccess::WithDefault(CWnd& wnd, std::function<void()> defaultHandling,
                            const std::function<void()>& handler) {
  auto previous = std::exchange(wnd.default_, std::move(defaultHandling));
  handler();
  wnd.default_ = std::move(previous);
}

void WndAccess::Destroyed(CWnd& wnd) {
  wnd.m_hWnd = nullptr;
  wnd.OnDestroy();
}

namespace {

// The owner of a control learns that its window is gone; the platform's
// default handling (the widget's own teardown) has already run by then.
void NotifyDestroyed(ControlBase& control) {
  if (CWnd* owner = std::exchange(control.owner, nullptr)) WndAccess::Destroyed(*owner);
}

POINT PointOf(const QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  return {p.x(), p.y()};
}

UINT KeyFlags(const QMouseEvent* event) {
  return (event->buttons() & Qt::LeftButton) ? MK_LBUTTON : 0;
}

}  // namespace

ButtonWidget::~ButtonWidget() {
  NotifyDestroyed(*this);
}

void ButtonWidget::paintEvent(QPaintEvent* event) {
  if (!IsOwnerDrawn()) {
    QPushButton::paintEvent(event);
    if (hasFocus()) {
      QPainter p(this);
      const QPalette& pal = palette();
      // The style shades the face from the button colour toward its light
      // colour: the mark stands out from both ends.
      PaintFocusMark(
          p, rect().adjusted(2, 2, -2, -2),
          FocusMarkColor(pal, {pal.color(QPalette::Button), pal.color(QPalette::Light)}));
    }
    return;
  }
  PainterDC dc(this, font());
  DRAWITEMSTRUCT dis{};
  dis.CtlID = static_cast<UINT>(id);
  dis.itemState = (isEnabled() ? 0 : ODS_DISABLED) | (isDown() ? ODS_SELECTED : 0) |
                  (hasFocus() ? ODS_FOCUS : 0);
  dis.hDC = &dc;
  dis.rcItem = {0, 0, width(), height()};
  WndAccess::DrawItem(*owner, &dis);
}

void ButtonWidget::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->ignore();
    return;
  }
  QPushButton::keyPressEvent(event);
}

void ButtonWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!owner) {
    QPushButton::mouseMoveEvent(event);
    return;
  }
  WndAccess::WithDefault(
      *owner, [this, event] { QPushButton::mouseMoveEvent(event); },
      [this, event] { WndAccess::OnMouseMove(*owner, KeyFlags(event), PointOf(event)); });
}

void ButtonWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (!owner || event->button() != Qt::LeftButton) {
    QPushButton::mouseReleaseEvent(event);
    return;
  }
  // The platform's own capture of a pressed button ends with the release.
  auto defaultHandling = [this, event] {
    QPushButton::mouseReleaseEvent(event);
    if (QWidget::mouseGrabber() == this) releaseMouse();
  };
  WndAccess::WithDefault(*owner, defaultHandling, [this, event] {
    WndAccess::OnLButtonUp(*owner, KeyFlags(event), PointOf(event));
  });
}

GroupBoxWidget::GroupBoxWidget(QWidget* parent) : QGroupBox(parent) {}

GroupBoxWidget::~GroupBoxWidget() {
  NotifyDestroyed(*this);
}

void GroupBoxWidget::SetSunken(int border) {
  border_ = border;
  setContentsMargins(border, border, border, border);
}

void GroupBoxWidget::SetTitle(const QString& title) {
  setTitle(title);
  for (const QPointer<QWidget>& control : labelled_) {
    if (control) control->setAccessibleName(ReaderText(title, true));
  }
}

void GroupBoxWidget::Label(QWidget* control) {
  labelled_.append(control);
  control->setAccessibleName(ReaderText(title(), true));
}

// The original platform's group box: an etched frame whose top line runs
// through the middle of the title, the title on the window colour over it.
// (Qt's styles put the title above the frame, which shifts every box down.)
void GroupBoxWidget::PaintTitledFrame() {
  QPainter p(this);
  const QFontMetrics fm(font());
  const int top = fm.height() / 2;
  const QRect frame = rect().adjusted(0, top, -2, -2);
  p.setPen(palette().color(QPalette::Mid));
  p.drawRect(frame);
  p.setPen(palette().color(QPalette::Light));
  p.drawRect(frame.translated(1, 1));
  const QString text = title();
  if (text.isEmpty()) return;
  QString plain = text;
  plain.remove(QLatin1Char('&'));
  const QRect caption(6, 0, fm.horizontalAdvance(plain) + 4, fm.height());
  p.fillRect(caption, palette().color(QPalette::Window));
  p.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  p.drawText(caption, Qt::AlignCenter | Qt::TextShowMnemonic, text);
}

void GroupBoxWidget::paintEvent(QPaintEvent*) {
  if (!owner && border_ == 0) {
    PaintTitledFrame();
    return;
  }
  if (border_ > 0) {
    QPainter p(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.rect = rect();
    frame.lineWidth = border_;
    frame.midLineWidth = 0;
    frame.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_Frame, &frame, &p, this);
  }
  if (!owner) return;
  // A sunken box's owner paints its inside; a titled box keeps its own
  // painting unless the owner draws instead.
  PainterDC dc(this, font(), ClientArea().topLeft());
  auto defaultPaint = [this] {
    if (border_ == 0) PaintTitledFrame();
  };
  WndAccess::WithDefault(*owner, defaultPaint, [this, &dc] { WndAccess::OnPaint(*owner, dc); });
}

StaticWidget::StaticWidget(QWidget* parent, int tabStop) : QFrame(parent), tabStop_(tabStop) {}

StaticWidget::~StaticWidget() {
  NotifyDestroyed(*this);
}

void StaticWidget::SetText(const QString& text) {
  if (text == text_) return;
  const QString before = text_;
  text_ = text;
  update();
  TellTextChanged(this, ReaderText(DisplayText(before.toStdString()), false),
                  ReaderText(DisplayText(text.toStdString()), false));
}

void StaticWidget::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter p(this);
  p.setClipRect(contentsRect());
  p.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  QTextOption option(Qt::AlignLeft | Qt::AlignTop);
  option.setWrapMode(QTextOption::WordWrap);
  // Tabs stop every eight average characters, as on the original platform.
  option.setTabStopDistance(tabStop_);
  p.drawText(QRectF(contentsRect()), DisplayText(text_.toStdString()), option);
}

ListWidget::ListWidget(QWidget* parent, bool ownerData)
    : QTreeView(parent), model_(new ListModel(ownerData, this)) {
  setModel(model_);
  setRootIsDecorated(false);
  // Uniform heights let the view measure one row and ask only for the rows it
  // shows, which is what makes an owner-data list of any length cheap.
  setUniformRowHeights(true);
  setItemsExpandable(false);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
}

ListWidget::~ListWidget() {
  NotifyDestroyed(*this);
}

int ListWidget::SelectedRow() const {
  const QModelIndexList rows = selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

// Every gesture that may move the highlight (any mouse button, a drag, arrows,
// Home/End, paging, typing a model's first letters) ends here: when the
// highlighted row changed, the dialog hears of it, so the row it acts on is
// always the row the user sees highlighted.
void ListWidget::TellIfSelectionMoved(const std::function<void()>& gesture) {
  const int before = SelectedRow();
  gesture();
  const int after = SelectedRow();
  if (notify && after != before) notify(id, LVN_ITEMCHANGED, after);
}

void ListWidget::mousePressEvent(QMouseEvent* event) {
  TellIfSelectionMoved([&] { QTreeView::mousePressEvent(event); });
}

void ListWidget::mouseMoveEvent(QMouseEvent* event) {
  TellIfSelectionMoved([&] { QTreeView::mouseMoveEvent(event); });
}

void ListWidget::mouseReleaseEvent(QMouseEvent* event) {
  TellIfSelectionMoved([&] { QTreeView::mouseReleaseEvent(event); });
  if (!notify) return;
  UINT code = 0;
  if (event->button() == Qt::LeftButton) code = NM_CLICK;
  if (event->button() == Qt::RightButton) code = NM_RCLICK;
  if (code == 0) return;
  const QModelIndex index = indexAt(event->position().toPoint());
  notify(id, code, index.isValid() ? index.row() : -1);
}

void ListWidget::keyPressEvent(QKeyEvent* event) {
  TellIfSelectionMoved([&] { QTreeView::keyPressEvent(event); });
}

void ListWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  TellIfSelectionMoved([&] { QTreeView::mouseDoubleClickEvent(event); });
  if (event->button() != Qt::LeftButton || !notify) return;
  const QModelIndex index = indexAt(event->position().toPoint());
  notify(id, NM_DBLCLK, index.isValid() ? index.row() : -1);
}

}  // namespace os
