// The Qt window of a dialog, for the screenshot tool and tests that look at
// pixels or send real input.
#pragma once

#include <QDialog>

#include "platform/ui/dialog.h"

namespace os {

// The dialog's top-level window while it exists, else nullptr.
QDialog* DialogWindowOf(CDialog& dialog);

}  // namespace os
