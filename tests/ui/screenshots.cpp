// Writes the screenshots of README.md: the main window with a discovered
// product, About, Network Information, the start-up warning and the
// different-subnet notice. It runs the real windows on Qt's offscreen
// platform with in-memory lower layers, so it needs no display and no network.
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
#include "platform/ui/memory_window.h"
#include "platform/ui/qt_dialog.h"
#include "resources/resource.h"
#include "tests/ui/fake_services.h"
#include "tests/ui/framed_grab.h"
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

  uitest::FakeServices services;
  services.adapters = {{"enp3s0", "192.168.1.20"}};
  services.routes = {
      {"0.0.0.0", "0.0.0.0", "192.168.1.1", "192.168.1.20", "100"},
      {"192.168.1.0", "255.255.255.0", "0.0.0.0", "192.168.1.20", "100"},
      {"192.168.1.255", "255.255.255.255", "0.0.0.0", "192.168.1.20", "100"},
  };
  // The report is the host network layer's own, over an in-memory host.
  FakeIpHelper host;
  NetworkParams params;
  params.hostName = "lab-pc";
  params.domainName = "example.lan";
  params.dnsServers = {"192.168.1.1", "9.9.9.9", "1.1.1.1"};
  params.nodeType = 8;
  host.SetNetworkParams(params);
  ScopedIpHelperBackend useHost(host);

  CMainDlg main(services);
  ScopedMainWindow registered(&main);
  ScopedModalHook hook([&](CDialog& d) -> std::optional<int> {
    if (dynamic_cast<CProceedDlg*>(&d)) {
      Save(d, "startup-warning.png");
      return IDOK;
    }
    if (&d != &main) return IDOK;
    // The adapter list as the host network layer fills it, then one product.
    CListCtrl& adapters = main.m_AdapterList;
    adapters.SetItemText(0, 1, "52:54:00:12:34:56");
    adapters.SetItemText(0, 3, "255.255.255.0");
    adapters.SetItemText(0, 4, "192.168.1.1");
    CListCtrl& products = main.m_ProductList;
    const int row = products.InsertItem(0, "   TV-2400 Switch");
    products.SetItemText(row, 1, "lab-switch");
    products.SetItemText(row, 2, "00:1B:2C:3D:4E:5F");
    products.SetItemText(row, 3, "10.0.0.5");
    main.SendMessage(WM_DISCOVERY_RESULT, 1, 0);
    Save(d, "main-window.png");
    // The same window during an accepted session: the product carries its
    // mark and the lamp is lit (what the acceptance handler shows).
    products.SetItemText(row, 4, "* ##");
    main.m_Indicator.ShowWindow(SW_SHOW);
    main.m_Indicator.SetIndicatorState(CIndicatorButton::Pressed);
    Save(d, "main-window-session.png");

    CAboutDlg about;
    SaveAlone(about, "about.png");
    CNetInfoDlg info([](CStatic& text) { return DoGetNetworkParams(text); });
    SaveAlone(info, "network-information.png");
    CSubnetNoticeDlg notice;
    SaveAlone(notice, "subnet-notice.png");
    return IDOK;
  });
  main.DoModal();
  return failed ? 1 : 0;
}
