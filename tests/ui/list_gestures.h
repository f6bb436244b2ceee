// A person's gestures on a list view, sent as the window system's own mouse
// and key events, so the list reacts exactly as it does to a hand.
#pragma once

#include <string>

class QWidget;

namespace uitest {

// One gesture, in words:
//   left ROW | right ROW | middle ROW | double ROW   a button on a row
//   drag FROM TO                                     left button held from row to row
//   below                                            a left click under the last row
//   key Up|Down|Home|End|PageUp|PageDown             a key
//   type TEXT                                        letters, as typed
// Returns "" when done, else what was wrong with the words.
std::string PerformListGesture(QWidget* list, const std::string& words);

// The highlighted (selected) row; -1 when none is.
int HighlightedRow(QWidget* list);

}  // namespace uitest
