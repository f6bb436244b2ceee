// Writes the screenshots of README.md: the main window with a discovered
// product and in its session, About, Network Information, the start-up
// warning and the different-subnet notice. It runs the real windows and the
// program's own list filling on Qt's offscreen platform over an in-memory
// host (tests/ui/screenshot_stage.h), so it needs no display and no network.
//   tivesta-screenshots <output folder>
#include <QApplication>
#include <QDir>
#include <QStyleFactory>
#include <cstdio>

#include "core/session_state.h"
#include "hostnet/network_params.h"
#include "platform/iphlp/backend.h"
#include "platform/iphlp/fake/fake_ip_helper.h"
#include "platform/kernel/privileges.h"
#include "platform/kernel/shell.h"
#include "platform/ui/memory_window.h"
#include "platform/ui/qt_dialog.h"
#include "resources/resource.h"
#include "tests/ui/framed_grab.h"
#include "tests/ui/screenshot_stage.h"
#include "ui/main/main_dlg.h"
#include "ui/widgets/dialogs.h"

using namespace os;

namespace {

QString outputDir;
bool failed = false;

void Settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

void Save(CDialog& dialog, const char* name) {
  QDialog* window = DialogWindowOf(dialog);
  window->show();
  Settle();
  const QString file = outputDir + "/" + name;
  if (!uitest::FramedGrab(window).save(file)) {
    std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(file));
    failed = true;
    return;
  }
  std::printf("%s\n", qPrintable(file));
}

void SaveAlone(CDialog& dialog, const char* name) {
  ScopedModalHook hook([&](CDialog& d) -> std::optional<int> {
    if (&d == &dialog) Save(d, name);
    return IDOK;
  });
  dialog.DoModal();
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  AfxSetResourceModule(&TivestaResources());
  outputDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");
  QDir().mkpath(outputDir);
  SetNetworkPrivilegeForTesting(true);
  RecordingMessageBoxes boxes;

  // The pictures' PC, in memory; the window's calls are the program's own.
  FakeIpHelper host;
  shots::BuildHost(host);
  ScopedIpHelperBackend useHost(host);
  shots::Services services;
  // The browser that the acceptance opens is recorded, not started.
  RecordingShell shell;

  CMainDlg main(services);
  ScopedMainWindow registered(&main);
  ScopedModalHook hook([&](CDialog& d) -> std::optional<int> {
    if (dynamic_cast<CProceedDlg*>(&d)) {
      Save(d, "startup-warning.png");
      return IDOK;
    }
    if (dynamic_cast<CSubnetNoticeDlg*>(&d)) {
      Save(d, "subnet-notice.png");
      return IDOK;
    }
    if (&d != &main) return IDOK;
    shots::StageMainWindow(main, [&](const char* name) { Save(d, name); });
    CAboutDlg about;
    SaveAlone(about, "about.png");
    CNetInfoDlg info([](CStatic& text) { return DoGetNetworkParams(text); });
    SaveAlone(info, "network-information.png");
    return IDOK;
  });
  main.DoModal();
  return failed ? 1 : 0;
}
