// What assistive technology (a screen reader over AT-SPI) gets of the window
// library's controls. Qt's own interfaces see our painted controls as what
// they derive from: a static text is an empty frame, a credits panel an empty
// group, a list a tree without a name, a context menu nowhere in the tree.
// The interfaces made here give each its role and its text:
// - a static text is a label whose name is its text, and every change of the
//   text is told with the new text (a name change, and a text change carrying
//   what was removed and inserted);
// - a sunken panel that its owner paints (the credits) is a label named by
//   CWnd::SetAccessibleName;
// - a list is named after the titled group box around it, follows its title,
//   and is labelled by it;
// - the application lists a context menu among its children while it is
//   open, where a screen reader walking the tree finds it.
//
// Qt 6.4 carries no object attributes and no announcements over AT-SPI, so a
// text cannot be marked as a live region there: its changes reach a reader as
// the events above.
#pragma once

#include <QString>

class QWidget;

namespace os {

// Puts the interfaces in place; once, on the GUI thread, after the
// application object exists. Later calls do nothing.
void InstallAccessibility();

// `text` as a reader should hear it: each line trimmed and its runs of blanks
// (the tabs that align columns) made one space, empty lines dropped, a run of
// dashes used as a separator read as a comma, and with `mnemonics` the access
// key markers taken out ("&&" stays one "&").
QString ReaderText(const QString& text, bool mnemonics);

// Tells assistive technology that `control`'s text went from `before` to `after`.
void TellTextChanged(QWidget* control, const QString& before, const QString& after);

}  // namespace os
