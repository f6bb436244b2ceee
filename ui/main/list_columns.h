// Column widths of the main window's lists from a list's client width w, in
// pixels; every division truncates.
#pragma once

#include <array>

inline std::array<int, 5> AdapterColumnWidths(int w) {
  return {w / 5 - 2, w / 5 + 6, w / 5 - 2, w / 5 - 6, w / 5 - 6};
}

inline std::array<int, 5> ProductColumnWidths(int w) {
  return {w / 4 - 4, w / 4 - 5, w / 4 - 5, w / 4 - 12, w / 9};
}

inline std::array<int, 5> RouteColumnWidths(int w) {
  return {w / 4 - 4, w / 5 - 4, w / 5 - 4, w / 5 - 4, w / 8 - 4};
}
