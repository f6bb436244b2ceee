// The demo without a display: runs the real main window on Qt's offscreen
// platform in the current network namespace (the demo's PC namespace),
// answers the start-up warning Yes, waits until discovery has listed the
// devices (at most 15 s) and saves the window as a PNG.
//   tivesta-demo-shot <file.png>
#include <QApplication>
#include <QElapsedTimer>
#include <QStyleFactory>
#include <cstdio>

#include "platform/iphlp/helper_client.h"
#include "platform/ui/memory_window.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_dialog.h"
#include "platform/ui/qt_message_box.h"
#include "resources/resource.h"
#include "tests/ui/framed_grab.h"
#include "ui/main/main_dlg.h"
#include "ui/widgets/dialogs.h"

using namespace os;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tivesta-demo-shot <file.png>\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef TIVESTA_HELPER_PATH
  // The window's helper, from the build tree: this tool does not sit next to it.
  SetNetworkHelperPathForTesting(TIVESTA_HELPER_PATH);
#endif
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  AfxSetResourceModule(&TivestaResources());
  // Nobody can answer a box here: its text goes to standard error.
  SetMessageBoxPresenter([](const MessageBoxRequest& request) {
    std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
    return IDOK;
  });
  bool saved = false;
  CMainDlg dlg(LinkedServices());
  ScopedMainWindow main(&dlg);
  ScopedModalHook hook([&](CDialog& d) -> std::optional<int> {
    if (&d != &dlg) return IDOK;  // the start-up warning: Yes
    QDialog* window = DialogWindowOf(d);
    window->show();
    QElapsedTimer clock;
    clock.start();
    int seen = -1;
    // Products keep arriving for a moment after the first one.
    while (clock.elapsed() < 15000) {
      QApplication::processEvents(QEventLoop::AllEvents, 100);
      const int rows = dlg.m_ProductList.GetItemCount();
      if (rows > 0 && rows == seen && dlg.m_RefreshButton.IsWindowEnabled() &&
          clock.elapsed() > 3000) {
        break;
      }
      seen = rows;
    }
    saved = uitest::FramedGrab(window).save(QString::fromLocal8Bit(argv[1]));
    return IDOK;
  });
  dlg.DoModal();
  if (!saved) {
    std::fprintf(stderr, "tivesta-demo-shot: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s\n", argv[1]);
  return 0;
}
