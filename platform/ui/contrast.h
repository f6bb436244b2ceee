// Text colours that stay readable on the background they are drawn on. The
// design's fixed colours (blue list text, red and white credits) were chosen
// for a light list and a blue panel; a dark desktop theme puts the same blue
// on a dark list. Contrast is measured as the web's accessibility guidelines
// measure it (relative luminance of sRGB, ratio (L1 + 0.05) / (L2 + 0.05)).
#pragma once

#include "platform/ui/gdi.h"

namespace os {

// The contrast text needs against its background (WCAG AA for body text).
inline constexpr double kReadableContrast = 4.5;
// The contrast a focus mark or another visual cue needs against what lies
// next to it (WCAG AA for non-text contrast).
inline constexpr double kCueContrast = 3.0;

double RelativeLuminance(COLORREF color);
// From 1 (the same luminance) to 21 (black and white).
double ContrastRatio(COLORREF a, COLORREF b);

// `text` itself when it reaches `minimum` against `background`. Otherwise the
// colour of the same hue, mixed with white (on a dark background) or black
// (on a light one) just as far as it takes to reach `minimum`; white or black
// when even those fall short.
COLORREF ReadableOn(COLORREF text, COLORREF background, double minimum = kReadableContrast);

}  // namespace os
