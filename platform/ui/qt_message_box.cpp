#include "platform/ui/qt_message_box.h"

#include <QApplication>

#include "platform/ui/dialog.h"
#include "platform/ui/gui_thread.h"
#include "platform/ui/modal_stack.h"
#include "platform/ui/qt_controls.h"
#include "platform/ui/qt_dialog.h"

namespace os {

namespace {

QMessageBox::Icon IconOf(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONWARNING:
      return QMessageBox::Warning;
    case MB_ICONINFORMATION:
      return QMessageBox::Information;
    case MB_ICONQUESTION:
      return QMessageBox::Question;
    default:
      return QMessageBox::NoIcon;
  }
}

bool IsQuestion(UINT type) {
  return (type & MB_TYPEMASK) == MB_YESNO;
}

}  // namespace

std::unique_ptr<QMessageBox> MakeQtMessageBox(const MessageBoxRequest& request, QWidget* parent) {
  const QMessageBox::StandardButtons buttons =
      IsQuestion(request.type) ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok;
  auto box = std::make_unique<QMessageBox>(IconOf(request.type),
                                           QString::fromLatin1(request.caption.c_str()),
                                           DisplayText(request.text), buttons, parent);
  box->setTextFormat(Qt::PlainText);
  if (IsQuestion(request.type)) box->setDefaultButton(QMessageBox::Yes);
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
    // A close request to a window below answers the box with its OK, a
    // question with No (which changes nothing); a worker waiting on the box is
    // released with that answer.
    const bool question = IsQuestion(request.type);
    const int closing = question ? QMessageBox::No : QMessageBox::Ok;
    ModalEntry open(NextWindowSequence(), [shown, closing] { shown->done(closing); });
    const int pressed = open.EndedOnArrival() ? closing : box->exec();
    answer = !question ? IDOK : pressed == QMessageBox::Yes ? IDYES : IDNO;
  });
  return answer;
}

}  // namespace os
