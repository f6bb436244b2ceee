/*
 * Forwards the window-library calls of a CWnd to the Qt widget held in m_hWnd. SubclassDlgItem
 * finds that widget among its dialog's items, stores it and records this CWnd as the ControlBase's
 * owner; GetFocus follows that owner link back from the focused widget, and the destructor cuts
 * it. Calls that change a widget or read its text run inside RunOnGuiThread and return what the
 * lambda wrote, while the state queries read the widget directly. Most methods check m_hWnd and do
 * nothing when the CWnd is not bound.
 */
#include "platform/ui/wnd.h"

#include <QApplication>
#include <QWidget>

#include "platform/ui/dialog.h"
#include "platform/ui/gui_thread.h"
#include "platform/ui/qt_controls.h"

namespace os {

CWnd::~CWnd() {
  // The window may outlive its CWnd (a member destroyed before its dialog's
  // window): it must not call back into a dead object.
  if (m_hWnd != nullptr) {
    // Cleared only while this CWnd is still the owner, so a CWnd bound to the same control
    // afterwards keeps its link.
    if (ControlBase* control = AsControl(m_hWnd); control && control->owner == this) {
      control->owner = nullptr;
    }
  }
}

BOOL CWnd::SubclassDlgItem(UINT id, CDialog* parent) {
  // A null parent, or an id whose widget is not a ControlBase, returns FALSE and leaves m_hWnd
  // unchanged.
  if (parent == nullptr) return FALSE;
  QWidget* widget = parent->GetDlgItemWidget(static_cast<int>(id));
  ControlBase* control = AsControl(widget);
  if (control == nullptr) return FALSE;
  m_hWnd = widget;
  // m_hWnd is already set when this runs, but the owner link is not.
  PreSubclassWindow();
  control->owner = this;
  // Qt delivers move events without a pressed button only while mouse tracking is on.
  widget->setMouseTracking(true);
  widget->update();
  return TRUE;
}

int CWnd::GetDlgCtrlID() const {
  const ControlBase* control = AsControl(m_hWnd);
  return control ? control->id : 0;
}

BOOL CWnd::EnableWindow(BOOL enable) {
  BOOL wasDisabled = FALSE;
  RunOnGuiThread([&] {
    if (!m_hWnd) return;
    // Returns the earlier disabled state, so disabling an enabled widget returns FALSE.
    wasDisabled = m_hWnd->isEnabled() ? FALSE : TRUE;
    m_hWnd->setEnabled(enable != FALSE);
  });
  return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const {
  // Qt's isEnabled is also false when an ancestor widget is disabled.
  return m_hWnd && m_hWnd->isEnabled() ? TRUE : FALSE;
}

BOOL CWnd::ShowWindow(int cmd) {
  BOOL wasVisible = FALSE;
  RunOnGuiThread([&] {
    if (!m_hWnd) return;
    wasVisible = m_hWnd->isHidden() ? FALSE : TRUE;
    // Any cmd but SW_HIDE shows the widget, so SW_SHOW and SW_SHOWNORMAL act alike.
    m_hWnd->setVisible(cmd != SW_HIDE);
  });
  return wasVisible;
}

BOOL CWnd::IsWindowVisible() const {
  return m_hWnd && !m_hWnd->isHidden() ? TRUE : FALSE;
}

void CWnd::SetWindowText(const char* text) {
  const std::string copy = text ? text : "";
  RunOnGuiThread([&] {
    if (!m_hWnd) return;
    const QString display = DisplayText(copy);
    // Buttons, group boxes and top-level windows get DisplayText's form; a StaticWidget gets the
    // bytes read as Latin-1; any other child widget is left unchanged.
    if (auto* button = dynamic_cast<QPushButton*>(m_hWnd)) {
      button->setText(display);
    } else if (auto* titled = dynamic_cast<GroupBoxWidget*>(m_hWnd)) {
      titled->SetTitle(display);
    } else if (auto* group = dynamic_cast<QGroupBox*>(m_hWnd)) {
      group->setTitle(display);
    } else if (auto* label = dynamic_cast<StaticWidget*>(m_hWnd)) {
      label->SetText(QString::fromLatin1(copy.c_str()));
    } else if (m_hWnd->isWindow()) {
      m_hWnd->setWindowTitle(display);
    }
  });
}

std::string CWnd::GetWindowText() const {
  std::string text;
  RunOnGuiThread([&] {
    if (!m_hWnd) return;
    QString s;
    if (auto* button = dynamic_cast<QPushButton*>(m_hWnd)) {
      s = button->text();
    } else if (auto* group = dynamic_cast<QGroupBox*>(m_hWnd)) {
      s = group->title();
    } else if (auto* label = dynamic_cast<StaticWidget*>(m_hWnd)) {
      s = label->Text();
    } else {
      s = m_hWnd->windowTitle();
    }
    text = s.toStdString();
  });
  return text;
}

void CWnd::SetAccessibleName(const char* name) {
  const QString text = QString::fromLatin1(name ? name : "");
  RunOnGuiThread([&] {
    if (m_hWnd) m_hWnd->setAccessibleName(text);
  });
}

void CWnd::SetFocus() {
  RunOnGuiThread([&] {
    if (m_hWnd) m_hWnd->setFocus(Qt::OtherFocusReason);
  });
}

CWnd* CWnd::GetFocus() {
  ControlBase* control = AsControl(QApplication::focusWidget());
  return control ? control->owner : nullptr;
}

void CWnd::GetClientRect(RECT* rect) const {
  if (rect == nullptr) return;
  *rect = {};
  if (!m_hWnd) return;
  QRect client = m_hWnd->rect();
  // A ControlBase's own client area replaces the widget rectangle, and only its size is kept: an
  // area at 10,5 of 100 x 20 becomes {0, 0, 100, 20}.
  if (const ControlBase* control = AsControl(m_hWnd)) client = control->ClientArea();
  *rect = {0, 0, client.width(), client.height()};
}

void CWnd::Invalidate(BOOL) {
  if (m_hWnd) m_hWnd->update();
}

void CWnd::UpdateWindow() {
  // Unlike Invalidate, which only schedules a paint, repaint paints at once.
  if (m_hWnd) m_hWnd->repaint();
}

DWORD CWnd::GetStyle() const {
  const ControlBase* control = AsControl(m_hWnd);
  return control ? control->ctlStyle : 0;
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add) {
  ControlBase* control = AsControl(m_hWnd);
  if (control == nullptr) return FALSE;
  // Removal comes before addition: style 0x0B, remove 0x03 and add 0x40 give 0x48.
  control->ctlStyle = (control->ctlStyle & ~remove) | add;
  m_hWnd->update();
  return TRUE;
}

CWnd* CWnd::SetCapture() {
  if (m_hWnd) m_hWnd->grabMouse();
  return nullptr;
}

bool CWnd::HasCapture() const {
  return m_hWnd != nullptr && QWidget::mouseGrabber() == m_hWnd;
}

void CWnd::ReleaseCapture() {
  // Releases whichever widget holds the grab, not only this one.
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
}

void CWnd::DrawItem(DRAWITEMSTRUCT*) {}

void CWnd::OnPaint(CDC&) {
  Default();
}

void CWnd::OnMouseMove(UINT, POINT) {
  Default();
}

void CWnd::OnLButtonUp(UINT, POINT) {
  Default();
}

void CWnd::Default() {
  if (default_) default_();
}

void CButton::SetState(BOOL highlight) {
  highlight_ = highlight != FALSE;
  RunOnGuiThread([&] {
    // Only a QPushButton widget takes the down state; highlight_ is set for any widget.
    if (auto* button = dynamic_cast<QPushButton*>(m_hWnd)) button->setDown(highlight != FALSE);
  });
}

UINT CButton::GetState() const {
  return highlight_ ? BST_PUSHED : 0;
}

}  // namespace os
