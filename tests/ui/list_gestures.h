// A person's gestures on a list view, sent as the window system's own mouse
// and key events, so the list reacts exactly as it does to a hand.
#pragma once

#include <string>

class QWidget;
class CMainDlg;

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

// What the main window shows as the selected product, in one line: the
// highlighted row, SelectedIndex, the rows carrying the "##" marker and the
// caption's number, "h=R s=R m=R c=R+1" when they agree (OneSelection(R)).
std::string ShownSelection(CMainDlg& dlg);
std::string OneSelection(int row);

}  // namespace uitest
