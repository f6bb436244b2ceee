// Copying from a list to the clipboard: a context menu on the rows, and the
// copy key (Ctrl+C) for the current row.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/list_ctrl.h"

class QTreeView;

namespace os {

// The row's cells, separated by tabs: what the copy key puts on the clipboard.
std::string RowText(QTreeView* list, int row);

// From now on a context menu on a row offers `choices`, each putting its text
// for that row on the clipboard, and the copy key copies the current row's
// text. A right click tells the list's dialog of the click before the menu
// opens, as a right click without a menu does. A second call replaces the
// choices.
void SetCopyChoices(QTreeView* list, std::vector<ListCopyChoice> choices);

}  // namespace os
