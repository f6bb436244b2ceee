/*
 * Implements the device-context, bitmap, font and icon calls on Qt. Colors come from the
 * application palette, and pictures come from resource paths, with an "@2x" file used on
 * high-ratio screens. PainterDC draws onto a paint device through a QPainter that is created
 * lazily on the first drawing call and ended in the destructor. A memory DC draws straight into a
 * CBitmap's pixmap. Sizes given to callers are device-independent, so drawing code works in
 * logical pixels on any screen ratio.
 */
#include <QApplication>
#include <QBitmap>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QStyle>
#include <QStyleOption>

#include "platform/ui/dialog_template.h"
#include "platform/ui/focus_mark.h"
#include "platform/ui/qt_controls.h"
#include "platform/ui/qt_fonts.h"

namespace os {

// An HICON from LoadIconImage points to one of these; the caller frees it with DestroyIcon.
struct IconImage {
  QIcon icon;
  int cx;
  int cy;
};

namespace {

// Returns 1.0 before a QGuiApplication exists, so no "@2x" pictures are used and no scaling is
// applied.
qreal ScreenRatio() {
  return qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
}

// The picture for this screen: the "@2x" file on screens of ratio 2 and up,
// when there is one.
QPixmap LoadPicture(const char* path) {
  if (path == nullptr) return {};
  const QString base = QString::fromUtf8(path);
  if (ScreenRatio() > 1.0) {
    QFileInfo info(base);
    const QString hi = info.path() + "/" + info.completeBaseName() + "@2x." + info.suffix();
    QPixmap pixmap(hi);
    if (!pixmap.isNull()) {
      // A ratio of 2 makes the device-independent size equal the 1x picture's size, which GetSize
      // and BitBlt rely on.
      pixmap.setDevicePixelRatio(2.0);
      return pixmap;
    }
  }
  return QPixmap(base);
}

Qt::Alignment AlignmentOf(UINT format) {
  Qt::Alignment align = (format & DT_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft;
  // Vertical centring needs both DT_SINGLELINE and DT_VCENTER; any other combination aligns to the
  // top.
  if ((format & DT_SINGLELINE) && (format & DT_VCENTER)) {
    align |= Qt::AlignVCenter;
  } else {
    align |= Qt::AlignTop;
  }
  return align;
}

}  // namespace

QColor ToQColor(COLORREF color) {
  return QColor(GetRValue(color), GetGValue(color), GetBValue(color));
}

COLORREF GetSysColor(int index) {
  // Without a QApplication, the default palette's colors are used.
  const QPalette pal = qApp ? QApplication::palette() : QPalette();
  QColor c;
  switch (index) {
    case COLOR_WINDOWFRAME:
      c = pal.color(QPalette::WindowText);
      break;
    case COLOR_BTNFACE:
      c = pal.color(QPalette::Button);
      break;
    case COLOR_BTNSHADOW:
      c = pal.color(QPalette::Dark);
      break;
    case COLOR_GRAYTEXT:
      c = pal.color(QPalette::Disabled, QPalette::ButtonText);
      break;
    case COLOR_BTNTEXT:
      c = pal.color(QPalette::ButtonText);
      break;
    case COLOR_BTNHIGHLIGHT:
    case COLOR_3DLIGHT:
      c = pal.color(QPalette::Light);
      break;
    default:
      c = pal.color(QPalette::Window);
  }
  // Alpha is dropped; only the red, green and blue parts survive.
  return RGB(c.red(), c.green(), c.blue());
}

BOOL CFont::CreateFont(int height, int weight, const char* face) {
  // A zero height is rejected and leaves the previous height, weight and face untouched.
  if (height == 0) return FALSE;
  height_ = height;
  weight_ = weight;
  face_ = face ? face : "";
  return TRUE;
}

CBitmap::CBitmap() : impl_(std::make_unique<Impl>()) {}
CBitmap::~CBitmap() = default;

BOOL CBitmap::LoadBitmap(UINT id) {
  const ImageResource* res = FindBitmapResource(id);
  impl_->pixmap = res ? LoadPicture(res->path) : QPixmap();
  return IsLoaded() ? TRUE : FALSE;
}

BOOL CBitmap::LoadBitmap(const char* name) {
  const ImageResource* res = FindBitmapResource(name);
  impl_->pixmap = res ? LoadPicture(res->path) : QPixmap();
  return IsLoaded() ? TRUE : FALSE;
}

BOOL CBitmap::CreateBitmap(int width, int height) {
  if (width <= 0 || height <= 0) return FALSE;
  const qreal ratio = ScreenRatio();
  // At ratio 1.5 a 100 by 40 request allocates 150 by 60 device pixels; the ratio keeps its
  // logical size at 100 by 40.
  QPixmap pixmap(static_cast<int>(width * ratio), static_cast<int>(height * ratio));
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::black);
  impl_->pixmap = pixmap;
  return TRUE;
}

bool CBitmap::IsLoaded() const {
  return !impl_->pixmap.isNull();
}

SIZE CBitmap::GetSize() const {
  // deviceIndependentSize divides by the pixmap's ratio, so callers get logical pixels.
  const QSizeF size = impl_->pixmap.deviceIndependentSize();
  return {static_cast<int>(size.width()), static_cast<int>(size.height())};
}

void CBitmap::DeleteObject() {
  impl_->pixmap = QPixmap();
}

HICON LoadIconImage(UINT id, int cx, int cy) {
  const ImageResource* res = FindIconResource(id);
  if (res == nullptr) return nullptr;
  // QIcon picks up the "@2x" file by itself.
  QIcon icon(QString::fromUtf8(res->path));
  // An icon with no loadable image is refused, so callers get nullptr rather than an empty icon.
  if (icon.isNull() || icon.availableSizes().isEmpty()) return nullptr;
  return new IconImage{icon, cx, cy};
}

BOOL DestroyIcon(HICON icon) {
  if (icon == nullptr) return FALSE;
  delete icon;
  return TRUE;
}

QIcon QtIcon(HICON icon) {
  return icon ? icon->icon : QIcon();
}

std::unique_ptr<CDC> CreateMemoryDC(CBitmap& frame) {
  if (!frame.IsLoaded()) return nullptr;
  QFont font = qApp ? QApplication::font() : QFont();
  // The DC paints directly into the bitmap's pixmap, so the bitmap must outlive the DC.
  return std::make_unique<PainterDC>(&frame.impl()->pixmap, font);
}

QString DisplayText(const std::string& text) {
  // Each byte of the text is taken as one Latin-1 character.
  QString s = QString::fromLatin1(text.c_str());
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // "\r\n" is replaced first: "a\r\nb" becomes "a\nb". In the other order it would become
  // "a\n\nb".
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return s;
}

PainterDC::PainterDC(QPaintDevice* device, QFont defaultFont, QPoint origin)
    : device_(device), defaultFont_(std::move(defaultFont)), origin_(origin) {}

PainterDC::~PainterDC() {
  // Ending the painter finishes its drawing before the device is used elsewhere.
  if (painter_) painter_->end();
}

QPainter& PainterDC::Painter() {
  if (!painter_) {
    painter_ = std::make_unique<QPainter>(device_);
    // The origin translation is applied once, at creation, so every later coordinate is relative
    // to `origin_`.
    painter_->translate(origin_);
    painter_->setRenderHint(QPainter::TextAntialiasing);
    painter_->setRenderHint(QPainter::SmoothPixmapTransform);
  }
  return *painter_;
}

QFont PainterDC::CurrentFont() const {
  return font_ ? QtFont(*font_) : defaultFont_;
}

void PainterDC::FillSolidRect(const RECT& r, COLORREF color) {
  Painter().fillRect(QRect(r.left, r.top, r.Width(), r.Height()), ToQColor(color));
}

SIZE PainterDC::GetTextExtent(const std::string& text) {
  const QFontMetrics fm(CurrentFont());
  // The width is the advance of the whole string on one line; the height is the font's line
  // height, whatever the text.
  return {fm.horizontalAdvance(QString::fromLatin1(text.c_str())), fm.height()};
}

int PainterDC::DrawText(const std::string& text, const RECT& r, UINT format) {
  QPainter& p = Painter();
  p.setFont(CurrentFont());
  p.setPen(ToQColor(textColor_));
  int flags = static_cast<int>(AlignmentOf(format));
  flags |= (format & DT_SINGLELINE) ? Qt::TextSingleLine : Qt::TextWordWrap;
  // Without DT_NOPREFIX, "&" underlines the next character instead of being drawn.
  if (!(format & DT_NOPREFIX)) flags |= Qt::TextShowMnemonic;
  if (format & DT_EXPANDTABS) flags |= Qt::TextExpandTabs;
  const QRect rect(r.left, r.top, r.Width(), r.Height());
  QRect bounding;
  // save/restore keeps this clip from affecting later drawing calls.
  p.save();
  p.setClipRect(rect, Qt::IntersectClip);
  p.drawText(rect, flags, QString::fromLatin1(text.c_str()), &bounding);
  p.restore();
  // Returns the height of the laid-out text, which may exceed the rectangle when wrapped text
  // overflows.
  return bounding.height();
}

void PainterDC::DrawIcon(int x, int y, HICON icon, int cx, int cy) {
  if (icon == nullptr) return;
  QPainter& p = Painter();
  icon->icon.paint(&p, QRect(x, y, cx, cy));
}

BOOL PainterDC::BitBlt(int x, int y, int cx, int cy, const CBitmap& bitmap, int srcX, int srcY) {
  if (!bitmap.IsLoaded()) return FALSE;
  const QPixmap& pixmap = bitmap.impl()->pixmap;
  const QSizeF size = pixmap.deviceIndependentSize();
  // Clamped to what the source has left: a bitmap 100 wide with srcX 80 and cx 50 gives w 20.
  const qreal w = std::min<qreal>(cx, size.width() - srcX);
  const qreal h = std::min<qreal>(cy, size.height() - srcY);
  // Nothing left to copy counts as success, not failure.
  if (w <= 0 || h <= 0) return TRUE;
  const qreal ratio = pixmap.devicePixelRatio();
  Painter().drawPixmap(QRectF(x, y, w, h), pixmap,
                       QRectF(srcX * ratio, srcY * ratio, w * ratio, h * ratio));
  return TRUE;
}

BOOL PainterDC::TransparentBlt(int x, int y, const CBitmap& bitmap, COLORREF transparent) {
  if (!bitmap.IsLoaded()) return FALSE;
  // The mask is set on a local QPixmap, so the caller's bitmap keeps no mask.
  QPixmap pixmap = bitmap.impl()->pixmap;
  const QBitmap mask = pixmap.createMaskFromColor(ToQColor(transparent), Qt::MaskInColor);
  pixmap.setMask(mask);
  Painter().drawPixmap(QPointF(x, y), pixmap);
  return TRUE;
}

void PainterDC::DrawEdge(const RECT& r, UINT edge, UINT flags) {
  // Only a full four-sided edge is drawn; any partial side set draws nothing.
  if ((flags & BF_RECT) != BF_RECT) return;
  QPainter& p = Painter();
  const QPalette pal = qApp ? QApplication::palette() : QPalette();
  const QRect rect(r.left, r.top, r.Width(), r.Height());
  // The raised edge of the original platform: light above and left, dark below
  // and right, one line each for the outer and the inner edge.
  auto line = [&p](QColor topLeft, QColor bottomRight, QRect box) {
    p.setPen(topLeft);
    p.drawLine(box.topLeft(), box.topRight());
    p.drawLine(box.topLeft(), box.bottomLeft());
    p.setPen(bottomRight);
    p.drawLine(box.bottomLeft(), box.bottomRight());
    p.drawLine(box.topRight(), box.bottomRight());
  };
  p.save();
  if (edge & BDR_RAISEDOUTER) line(pal.color(QPalette::Light), pal.color(QPalette::Shadow), rect);
  if (edge & BDR_RAISEDINNER) {
    // The inner edge is inset by one pixel inside the outer one.
    line(pal.color(QPalette::Midlight), pal.color(QPalette::Dark), rect.adjusted(1, 1, -1, -1));
  }
  p.restore();
}

void PainterDC::DrawFocusRect(const RECT& r) {
  // Drawn on a button's face (owner-drawn buttons and the lamp sit on the
  // window): the mark stands out from both.
  const QPalette pal = qApp ? QApplication::palette() : QPalette();
  const QColor color =
      FocusMarkColor(pal, {pal.color(QPalette::Button), pal.color(QPalette::Window)});
  Painter().save();
  PaintFocusMark(Painter(), QRect(r.left, r.top, r.Width(), r.Height()), color);
  Painter().restore();
}

const CFont* PainterDC::SelectFont(const CFont* font) {
  // Returns the previous selection so the caller can restore it; nullptr means the default font.
  const CFont* old = font_;
  font_ = font;
  return old;
}

}  // namespace os
