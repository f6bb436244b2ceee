// A list's colours on the desktop theme: its text readable on light and dark
// themes alike, and its selection drawn one way while the list has the focus
// and another while it has not.
#pragma once

#include "platform/ui/gdi.h"

class QTreeView;

namespace os {

// From now on the list's background is the theme's list background, set on
// the list itself, and its text the theme's. The selected rows are drawn in
// the theme's highlight, darkened or lightened as far as its highlighted
// text needs to read (kReadableContrast), while the list has the focus; in a
// paler (on a dark theme, dimmer) tint of it, with the list's text made to
// read on it, while it has not. All of it is decided again whenever the
// theme's palette or style changes and whenever the focus comes or goes.
void FollowTheme(QTreeView* list);

// The same, with the design's text colour where that reads on the theme's
// list background, else the same hue made readable (contrast.h). A second
// call changes the design's colour.
void FollowThemeWithTextColor(QTreeView* list, COLORREF design);

// The design's colour last given, or the list's text colour without one.
COLORREF DesignTextColor(QTreeView* list);

}  // namespace os
