#include "platform/ui/contrast.h"

#include <algorithm>
#include <cmath>

namespace os {

namespace {

double Linear(int channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Mixing each channel with the same end colour keeps the hue (the channels'
// differences shrink alike) while the lightness moves toward that end.
COLORREF Mix(COLORREF color, int end, double amount) {
  const auto channel = [&](int c) { return static_cast<int>(std::lround(c + (end - c) * amount)); };
  return RGB(channel(GetRValue(color)), channel(GetGValue(color)), channel(GetBValue(color)));
}

}  // namespace

double RelativeLuminance(COLORREF color) {
  return 0.2126 * Linear(GetRValue(color)) + 0.7152 * Linear(GetGValue(color)) +
         0.0722 * Linear(GetBValue(color));
}

double ContrastRatio(COLORREF a, COLORREF b) {
  const double la = RelativeLuminance(a);
  const double lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

COLORREF ReadableOn(COLORREF text, COLORREF background, double minimum) {
  if (ContrastRatio(text, background) >= minimum) return text;
  // Toward whichever end stands further from the background.
  const int end =
      ContrastRatio(RGB(255, 255, 255), background) >= ContrastRatio(RGB(0, 0, 0), background) ? 255
                                                                                               : 0;
  const COLORREF extreme = RGB(end, end, end);
  if (ContrastRatio(extreme, background) < minimum) return extreme;
  // The contrast grows with the amount mixed in: the least amount that
  // reaches the minimum, to 1/1024.
  double low = 0.0;
  double high = 1.0;
  for (int step = 0; step < 10; ++step) {
    const double middle = (low + high) / 2;
    (ContrastRatio(Mix(text, end, middle), background) >= minimum ? high : low) = middle;
  }
  return Mix(text, end, high);
}

}  // namespace os
