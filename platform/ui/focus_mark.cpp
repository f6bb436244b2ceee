#include "platform/ui/focus_mark.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>
#include <QWidget>

#include "platform/ui/contrast.h"
#include "platform/ui/qt_controls.h"

namespace os {

QColor FocusMarkColor(const QPalette& palette, std::initializer_list<QColor> backgrounds) {
  COLORREF color = FromQColor(palette.color(QPalette::Active, QPalette::Highlight));
  // Two passes: the second background's adjustment only ever moves the colour
  // further toward the same end when both backgrounds are alike (both light
  // or both dark), so the first stays met.
  for (int pass = 0; pass < 2; ++pass) {
    for (const QColor& background : backgrounds) {
      color = ReadableOn(color, FromQColor(background), kCueContrast);
    }
  }
  return ToQColor(color);
}

void PaintFocusMark(QPainter& painter, const QRect& rect, const QColor& color) {
  if (rect.width() < 4 || rect.height() < 4) return;
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::NoBrush);
  const int x = rect.x();
  const int y = rect.y();
  const int w = rect.width();
  const int h = rect.height();
  painter.fillRect(QRect(x, y, w, 2), color);
  painter.fillRect(QRect(x, y + h - 2, w, 2), color);
  painter.fillRect(QRect(x, y + 2, 2, h - 4), color);
  painter.fillRect(QRect(x + w - 2, y + 2, 2, h - 4), color);
}

namespace {

// A child laid over the whole view, above its viewport, header and scroll
// bars, that lets the pointer through and paints only the ring: the view's
// own frame is a single pixel wide, too thin for a mark.
class FocusRing : public QWidget {
 public:
  explicit FocusRing(QAbstractScrollArea* view) : QWidget(view), view_(view) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    view->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == view_) {
      switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::Resize:
        case QEvent::Show:
          Follow();
          break;
        default:
          break;
      }
    }
    return false;
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QPalette& pal = view_->palette();
    PaintFocusMark(painter, rect(),
                   FocusMarkColor(pal, {pal.color(QPalette::Base), pal.color(QPalette::Window)}));
  }

 private:
  void Follow() {
    setGeometry(view_->rect());
    raise();
    setVisible(view_->hasFocus());
  }

  QAbstractScrollArea* view_;
};

}  // namespace

void RingWhileFocused(QAbstractScrollArea* view) {
  if (view != nullptr) new FocusRing(view);
}

}  // namespace os
