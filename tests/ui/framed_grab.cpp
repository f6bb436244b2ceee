/*
 * Paints a window's own grab into a slightly larger image, beneath a drawn title bar carrying the
 * window's icon and caption.
 */
#include "tests/ui/framed_grab.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>

namespace uitest {

QImage FramedGrab(QWidget* window) {
  const QPixmap content = window->grab();
  const qreal ratio = content.devicePixelRatio();
  const QSize size = content.deviceIndependentSize().toSize();
  constexpr int bar = 26;
  constexpr int border = 1;
  // The size is in logical pixels scaled by the grab's ratio, so the painter works in logical
  // units: a 400x300 window at ratio 2 gives (402, 327) × 2 = 804x654.
  QImage image(QSize(size.width() + 2 * border, size.height() + bar + border) * ratio,
               QImage::Format_ARGB32);
  image.setDevicePixelRatio(ratio);
  // This colour stays visible only in the one-pixel border left and right of the content and below
  // it.
  image.fill(QColor(60, 70, 90));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient title(0, 0, 0, bar);
  title.setColorAt(0, QColor(70, 110, 170));
  title.setColorAt(1, QColor(45, 80, 140));
  p.fillRect(QRect(0, 0, size.width() + 2 * border, bar), title);
  // Falls back to the bundled icon when the window has none.
  const QIcon icon =
      window->windowIcon().isNull() ? QIcon(":/tivesta/images/icon128.png") : window->windowIcon();
  icon.paint(&p, QRect(6, 5, 16, 16));
  QFont font = QApplication::font();
  font.setBold(true);
  font.setPixelSize(12);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRect(28, 0, size.width() - 30, bar), Qt::AlignVCenter | Qt::AlignLeft,
             window->windowTitle());
  p.drawPixmap(QPoint(border, bar), content);
  return image;
}

}  // namespace uitest
