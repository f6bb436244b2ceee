// A window's picture as a desktop shows it: a title bar with the program's
// icon and the caption above the window's own content (the offscreen platform
// draws no window frames).
#pragma once

#include <QImage>
#include <QWidget>

namespace uitest {

QImage FramedGrab(QWidget* window);

}  // namespace uitest
