/*
 * Maps font faces to installed Linux fonts and sizes fonts in pixels. Dialog fonts convert points
 * at 96 per 72. For a CFont, the em is rescaled until the line height matches the requested cell.
 * Dialog base units are measured from a font and turn dialog units into pixels through the
 * rounding MulDiv.
 */
#include "platform/ui/qt_fonts.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace os {

namespace {

// Rounds half away from zero: 8*96 = 768, and (768+36)/72 = 11. For -768, (-768-36)/72 = -11.
int MulDiv(int number, int numerator, int denominator) {
  const long long product = static_cast<long long>(number) * numerator;
  const long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator
                                       : (product - half) / denominator);
}

}  // namespace

QString MapFaceName(const char* face) {
  // The family is chosen once, on the first call, and reused afterwards.
  static const QString chosen = [] {
    const QStringList families = QFontDatabase::families();
    if (families.contains(QStringLiteral("Liberation Sans")))
      return QStringLiteral("Liberation Sans");
    return QStringLiteral("DejaVu Sans");
  }();
  if (face == nullptr || std::strcmp(face, "MS Sans Serif") == 0 ||
      std::strcmp(face, "Arial") == 0 || std::strcmp(face, "System") == 0) {
    return chosen;
  }
  return QString::fromLatin1(face);
}

QFont DialogFont(const char* face, int pointSize) {
  QFont font(MapFaceName(face));
  font.setPixelSize(MulDiv(pointSize, 96, 72));
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

QFont QtFont(const CFont& cfont) {
  QFont font(MapFaceName(cfont.Face().c_str()));
  font.setWeight(static_cast<QFont::Weight>(std::clamp(cfont.Weight(), 1, 1000)));
  // A positive CreateFontA height is the whole character cell (ascent plus
  // descent); Qt sizes by the em, which is smaller by the font's leading.
  const int cell = std::abs(cfont.Height());
  font.setPixelSize(cell);
  const int measured = QFontMetrics(font).height();
  if (cfont.Height() > 0 && measured > 0 && measured != cell) {
    // A cell of 16 measuring 19 becomes 16*16/19 = 13.47, rounded to 13 pixels of em.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(double(cell) * cell / measured))));
  }
  return font;
}

BaseUnits DialogBaseUnits(const QFont& font) {
  const QFontMetrics fm(font);
  const int width =
      fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Averages the advance over 52 letters, rounding: a width of 312 gives 312/26 = 12, then
  // (12+1)/2 = 6.
  return {(width / 26 + 1) / 2, fm.height()};
}

int DluToPixelsX(int x, BaseUnits units) {
  // Four horizontal dialog units per base width: x 10 with cx 6 gives 60/4 = 15 pixels.
  return MulDiv(x, units.cx, 4);
}

int DluToPixelsY(int y, BaseUnits units) {
  // Eight vertical dialog units per base height: y 16 with cy 13 gives 208/8 = 26 pixels.
  return MulDiv(y, units.cy, 8);
}

}  // namespace os
