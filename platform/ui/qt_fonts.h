// Fonts: the faces the design names, mapped to fonts present on Linux, and the
// dialog base units measured from a dialog's font.
//
// "MS Sans Serif", "Arial" and "System" all become Liberation Sans: it is
// metric-compatible with Arial, so texts sized for the original faces fit the
// same boxes, and it ships in fonts-liberation2, which install-deps installs.
// DejaVu Sans is the fallback; it is wider, so texts may wrap earlier.
#pragma once

#include <QFont>

#include "platform/ui/gdi.h"

namespace os {

QString MapFaceName(const char* face);
// A dialog font of `pointSize` points, as the original platform sizes it on a
// 96-dpi screen (8 points = 11 pixels of em height).
QFont DialogFont(const char* face, int pointSize);
// The font of a CFont: its height is the character-cell height, as CreateFontA takes it.
QFont QtFont(const CFont& font);

// Average character width and height of a font, measured the way the original
// platform measures dialog base units.
struct BaseUnits {
  int cx;
  int cy;
};
BaseUnits DialogBaseUnits(const QFont& font);
// MulDiv-rounded conversions of dialog units to pixels.
int DluToPixelsX(int x, BaseUnits units);
int DluToPixelsY(int y, BaseUnits units);

}  // namespace os
