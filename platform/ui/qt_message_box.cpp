#include "platform/ui/qt_message_box.h"

#include <QApplication>

#include "platform/ui/dialog.h"
#include "platform/ui/gui_thread.h"
#include "platform/ui/modal_stack.h"
#include "platform/ui/qt_controls.h"
#include "platform/ui/qt_dialog.h"

namespace os {

std::unique_ptr<QMessageBox> MakeQtMessageBox(const MessageBoxRequest& request, QWidget* parent) {
  const QMessageBox::Icon icon =
      (request.type & MB_ICONMASK) == MB_ICONWARNING ? QMessageBox::Warning : QMessageBox::NoIcon;
  auto box = std::make_unique<QMessageBox>(icon, QString::fromLatin1(request.caption.c_str()),
                                           DisplayText(request.text), QMessageBox::Ok, parent);
  box->setTextFormat(Qt::PlainText);
  return box;
}

int ShowQtMessageBox(const MessageBoxRequest& request) {
  int answer = IDCANCEL;
  RunOnGuiThread([&] {
    // Boxes belong to the main window when it is up.
    QWidget* parent = nullptr;
    if (auto* main = dynamic_cast<CDialog*>(AfxGetMainWnd())) {
      QDialog* window = DialogWindowOf(*main);
      if (window && window->isVisible()) parent = window;
    }
    auto box = MakeQtMessageBox(request, parent);
    QMessageBox* shown = box.get();
    // A close request to a window below answers the box with its OK; a worker
    // waiting on the box is released with that answer.
    ModalEntry open(NextWindowSequence(), [shown] { shown->done(QMessageBox::Ok); });
    if (!open.EndedOnArrival()) box->exec();
    answer = IDOK;
  });
  return answer;
}

}  // namespace os
