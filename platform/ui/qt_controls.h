// Qt side of the window library: the widgets a dialog template's controls
// become, and the painter-backed device context. Each control widget can be
// taken over by a CWnd, which then receives its painting, pointer and destroy
// events; without one the widget behaves as a plain Qt control.
#pragma once

#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTreeView>
#include <functional>
#include <memory>

#include "platform/ui/gdi.h"
#include "platform/ui/list_model.h"
#include "platform/ui/wnd.h"

namespace os {

struct CBitmap::Impl {
  QPixmap pixmap;
};

// A CDC over a QPainter. The painter starts on the first drawing call, so a
// handler that hands the paint back to the control's default painting never
// holds the device.
class PainterDC : public CDC {
 public:
  PainterDC(QPaintDevice* device, QFont defaultFont, QPoint origin = {});
  ~PainterDC() override;

  void FillSolidRect(const RECT& rect, COLORREF color) override;
  SIZE GetTextExtent(const std::string& text) override;
  int DrawText(const std::string& text, const RECT& rect, UINT format) override;
  void DrawIcon(int x, int y, HICON icon, int cx, int cy) override;
  BOOL BitBlt(int x, int y, int cx, int cy, const CBitmap& bitmap, int srcX, int srcY) override;
  BOOL TransparentBlt(int x, int y, const CBitmap& bitmap, COLORREF transparent) override;
  void DrawEdge(const RECT& rect, UINT edge, UINT flags) override;
  void DrawFocusRect(const RECT& rect) override;
  const CFont* SelectFont(const CFont* font) override;

 private:
  QPainter& Painter();
  QFont CurrentFont() const;

  QPaintDevice* device_;
  QFont defaultFont_;
  QPoint origin_;
  const CFont* font_ = nullptr;
  std::unique_ptr<QPainter> painter_;
};

QColor ToQColor(COLORREF color);
inline COLORREF FromQColor(const QColor& c) {
  return RGB(c.red(), c.green(), c.blue());
}
QIcon QtIcon(HICON icon);

// What every control widget carries: its id, its template style and the CWnd
// that took it over.
class ControlBase {
 public:
  virtual ~ControlBase();
  int id = 0;
  DWORD ctlStyle = 0;
  DWORD ctlExStyle = 0;
  CWnd* owner = nullptr;
  // A list tells its dialog about clicks: (id, code, row under the pointer).
  std::function<void(int, UINT, int)> notify;

  // The client area inside the control's borders, in widget coordinates.
  virtual QRect ClientArea() const = 0;
};

ControlBase* AsControl(QWidget* widget);

// Gives the widgets access to a CWnd's protected handlers.
struct WndAccess {
  static void Attach(CWnd& wnd, QWidget* widget);
  static void Detach(CWnd& wnd);
  static void DrawItem(CWnd& wnd, DRAWITEMSTRUCT* dis) { wnd.DrawItem(dis); }
  static void PreSubclassWindow(CWnd& wnd) { wnd.PreSubclassWindow(); }
  // Runs `handler` with `defaultHandling` as what CWnd::Default() does meanwhile.
  static void WithDefault(CWnd& wnd, std::function<void()> defaultHandling,
                          const std::function<void()>& handler);
  static void OnPaint(CWnd& wnd, CDC& dc) { wnd.OnPaint(dc); }
  static void OnMouseMove(CWnd& wnd, UINT flags, POINT p) { wnd.OnMouseMove(flags, p); }
  static void OnLButtonUp(CWnd& wnd, UINT flags, POINT p) { wnd.OnLButtonUp(flags, p); }
  static void Destroyed(CWnd& wnd);
};

class ButtonWidget : public QPushButton, public ControlBase {
 public:
  explicit ButtonWidget(QWidget* parent) : QPushButton(parent) {}
  ~ButtonWidget() override;
  QRect ClientArea() const override { return rect(); }
  bool IsOwnerDrawn() const { return owner && (ctlStyle & 0xF) == 0xB; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // Enter and Return go to the dialog, whose rules decide which command they
  // are (dialog.h); Qt's buttons would click themselves.
  void keyPressEvent(QKeyEvent* event) override;
};

class GroupBoxWidget : public QGroupBox, public ControlBase {
 public:
  explicit GroupBoxWidget(QWidget* parent);
  ~GroupBoxWidget() override;
  // Sunken edges (client, static, modal-frame) make a plain sunken panel
  // whose inside is the client area, as the template's edges do.
  void SetSunken(int border);
  bool IsSunken() const { return border_ > 0; }
  QRect ClientArea() const override { return contentsRect(); }
  // The title; the controls it labels are named after it for assistive
  // technology, and follow when it changes.
  void SetTitle(const QString& title);
  void Label(QWidget* control);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void PaintTitledFrame();
  int border_ = 0;
  QList<QPointer<QWidget>> labelled_;
};

class StaticWidget : public QFrame, public ControlBase {
 public:
  StaticWidget(QWidget* parent, int tabStop);
  ~StaticWidget() override;
  // Assistive technology hears of every change, with the new text.
  void SetText(const QString& text);
  QString Text() const { return text_; }
  QRect ClientArea() const override { return contentsRect(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  int tabStop_;
};

// A report-view list over its own ListModel; an owner-data one holds no texts.
class ListWidget : public QTreeView, public ControlBase {
 public:
  ListWidget(QWidget* parent, bool ownerData);
  ~ListWidget() override;
  QRect ClientArea() const override { return contentsRect(); }
  ListModel& Model() { return *model_; }
  DWORD extendedStyle = 0;
  // The titled group box whose frame holds the list, if any: its title names
  // the list for assistive technology.
  QPointer<GroupBoxWidget> labelledBy;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The highlighted row, -1 for none.
  int SelectedRow() const;
  void TellIfSelectionMoved(const std::function<void()>& gesture);
  ListModel* model_;  // a child of the view, so it outlives the view's own teardown
};

// The text as the original controls show it: "\r\n" and a lone "\r" break lines.
QString DisplayText(const std::string& text);

}  // namespace os
