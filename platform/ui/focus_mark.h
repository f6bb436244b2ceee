// The keyboard focus mark of the window library's controls. Qt's own styles
// draw focus only after a key moved it, and Fusion draws it at well under
// 3:1; the owner-drawn buttons drew none at all. Every control here draws the
// same mark whenever it has the focus: a two-pixel frame in the theme's
// highlight colour, brought to at least 3:1 against each colour it touches
// (contrast.h), on light and dark themes alike.
#pragma once

#include <QColor>
#include <QPalette>
#include <QRect>
#include <initializer_list>

class QAbstractScrollArea;
class QPainter;

namespace os {

// The palette's highlight, of the same hue, made to reach kCueContrast
// against every one of `backgrounds`, as far as one colour can.
QColor FocusMarkColor(const QPalette& palette, std::initializer_list<QColor> backgrounds);

// The mark: a frame two pixels wide just inside `rect`.
void PaintFocusMark(QPainter& painter, const QRect& rect, const QColor& color);

// From now on the mark rings `view` (its frame, header and rows) while it has
// the focus: a list shows that it has the focus even when no row is selected.
void RingWhileFocused(QAbstractScrollArea* view);

}  // namespace os
