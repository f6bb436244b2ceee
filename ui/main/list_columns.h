// Column widths of the main window's lists from a list's client width w, in
// pixels; every division truncates.
#pragma once

#include <array>

inline std::array<int, 5> AdapterColumnWidths(int w) {
  return {w / 5 - 2, w / 5 + 6, w / 5 - 2, w / 5 - 6, w / 5 - 6};
}

// The first four columns as designed take all but 26 pixels of the list, so
// the Memo column (w/9) started beyond its right edge and its header and
// marks were cut off. The four give up what the Memo column needs, evenly
// (the first ones a pixel more), so all five fit the list.
inline std::array<int, 5> ProductColumnWidths(int w) {
  std::array<int, 5> widths = {w / 4 - 4, w / 4 - 5, w / 4 - 5, w / 4 - 12, w / 9};
  const int excess = widths[0] + widths[1] + widths[2] + widths[3] + widths[4] - w;
  for (int i = 0; i < 4 && excess > 0; ++i) widths[i] -= excess / 4 + (i < excess % 4 ? 1 : 0);
  return widths;
}

inline std::array<int, 5> RouteColumnWidths(int w) {
  return {w / 4 - 4, w / 5 - 4, w / 5 - 4, w / 5 - 4, w / 8 - 4};
}
