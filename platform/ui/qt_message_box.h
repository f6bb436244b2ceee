// The message boxes of the window library as Qt shows them.
#pragma once

#include <QMessageBox>
#include <memory>

#include "platform/ui/message_box.h"

namespace os {

// A box for `request`: its caption, its text (line breaks as the original
// platform shows them), an OK button and a warning icon or none.
std::unique_ptr<QMessageBox> MakeQtMessageBox(const MessageBoxRequest& request, QWidget* parent);

// Shows the box modally and returns IDOK. From a worker thread the box is
// shown on the GUI thread and the worker waits; a worker cancelled before the
// box appears gets IDCANCEL and no box.
int ShowQtMessageBox(const MessageBoxRequest& request);

}  // namespace os
