// A list's text colour as the design gives it, on the list background the
// desktop theme gives, readable on both light and dark themes.
#pragma once

#include "platform/ui/gdi.h"

class QTreeView;

namespace os {

// From now on the list's background is the theme's list background, set on
// the list itself, and its text the design's colour where that reads on it,
// else the same hue made readable (contrast.h). Both are decided together
// again whenever the theme's palette or style changes. A second call changes
// the design's colour.
void FollowThemeWithTextColor(QTreeView* list, COLORREF design);

// The design's colour last given, or the list's text colour without one.
COLORREF DesignTextColor(QTreeView* list);

}  // namespace os
