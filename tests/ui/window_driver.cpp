// The real window, driven line by line for end-to-end tests.
//
// It is the program (the application object, its main dialog over the real
// discovery and host network, the privileged helper as its child, the
// platform's start with its signal handling) with three differences: Qt draws
// offscreen (or on the platform TIVESTA_QPA_PLATFORM names), the start-up
// question and the different-subnet notice are answered OK (a Yes/No
// question, such as the offer of a link-local address, Yes), and nothing reaches a person or the
// desktop: message boxes are printed instead of shown, and launches are recorded (platform
// RecordingShell: the browser, and the restart gesture's new copy, are never started).
//
// The test writes one command a line to standard input; each gets one answer
// line, "ok ..." or "error ...". Lines starting with "event " come whenever
// something happens: "event window-up", "event box <text>", "event modal
// <name>", and at the end "event launch <verb> <file> <parameters>" for each
// recorded launch, then "event exit".
//
// Commands:
//   ping                     ok <pid>
//   wait-product <s>         ok <ip> once a product is listed, selected and Open Web enabled
//   open-web                 presses Open Web; ok when its handler has returned
//   refresh                  presses Refresh (nothing while it is disabled); ok
//   products                 ok <number of rows in the product list>
//   state                    ok <SessionState>
//   wait-state <n> <s>       ok once SessionState is n
//   exit                     ok, then presses Exit
//   close                    ok, then the window's close box
//   restart                  ok, then two double-clicks on the route list (the restart gesture)
//   open about|netinfo       opens the Help window and leaves it open; ok once it shows
//   modals                   ok <number of modal windows open above the main window>
//   helper-pid               ok <pid of the helper child>
//   routes                   ok <row>;<row>... the route list as the window shows it
//   wait-products <n> <s>    ok once n products are listed and Refresh is enabled
//   wait-routes <s>          ok <rows> once the route list is filled
//   gesture <words>          a person's gesture on the products list (tests/ui/list_gestures.h)
//   selection                ok h=.. s=.. m=.. c=.. ip=<address in the highlighted row>
//   adapters                 ok <description>/<ip>;... the adapter list as the window shows it
//   hold-notice              the next different-subnet notice stays open ("event modal
//                            notice" when it shows) until close-notice; ok
//   close-notice             answers the held notice OK; ok, or error when none is open
//   press-open-web           presses Open Web from the event loop and answers ok at once:
//                            a held notice keeps its handler running
//   status                   ok <the search status line under the products list>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

#include "core/session_state.h"
#include "platform/iphlp/helper_client.h"
#include "platform/kernel/privileges.h"
#include "platform/kernel/shell.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_dialog.h"
#include "resources/resource.h"
#include "tests/support/helper_children.h"
#include "tests/ui/list_gestures.h"
#include "ui/main/main_app.h"
#include "ui/main/main_dlg.h"
#include "ui/widgets/dialogs.h"

using namespace os;

namespace {

std::mutex outputMutex;

// Lines come from the GUI thread and from the receiver (its message boxes).
void Say(const std::string& line) {
  std::lock_guard lock(outputMutex);
  std::string text = line + "\n";
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + at, text.size() - at);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

// A box's text on one line.
std::string OneLine(const std::string& text) {
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    line += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return line;
}

CMainDlg* MainDialog() {
  return dynamic_cast<CMainDlg*>(AfxGetMainWnd());
}

// The helper child: a process whose parent is this one, named after the program.
pid_t HelperPid() {
  const std::vector<pid_t> helpers = tivesta_test::HelperChildren();
  return helpers.empty() ? 0 : helpers.front();
}

// A click on the window's button: nothing happens while it is disabled.
void Press(CDialog& dialog, int id) {
  if (auto* button = qobject_cast<QAbstractButton*>(dialog.GetDlgItemWidget(id))) button->click();
}

int OpenModals() {
  QDialog* main = MainDialog() ? DialogWindowOf(*MainDialog()) : nullptr;
  int count = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w != main && w->isVisible() && w->isModal()) ++count;
  }
  return count;
}

class Driver {
 public:
  Driver() : input_(STDIN_FILENO, QSocketNotifier::Read) {
    QObject::connect(&input_, &QSocketNotifier::activated, [this] { ReadInput(); });
    QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
    poll_.start(20);
  }

  // Answers the dialogs that would wait for a person; the Help windows stay
  // open until a close ends them.
  std::optional<int> OnModal(CDialog& dialog) {
    if (dynamic_cast<CMainDlg*>(&dialog)) {
      Say("event window-up");
      return std::nullopt;
    }
    // The start-up question is answered as soon as it is on the screen (its
    // loop runs once it is shown): "event question" marks that moment, the
    // Enter, which the desktop benchmark times the first window to and the
    // main window from.
    if (dynamic_cast<CProceedDlg*>(&dialog)) {
      // Tied to its Yes button: nothing fires once the question is gone.
      QWidget* yes = dialog.GetDlgItemWidget(IDOK);
      if (yes == nullptr) {
        Say("event question");
        return IDOK;
      }
      QTimer::singleShot(0, yes, [&dialog] {
        Say("event question");
        dialog.EndDialog(IDOK);
      });
      return std::nullopt;
    }
    if (dynamic_cast<CSubnetNoticeDlg*>(&dialog)) {
      if (!holdNotice_) return IDOK;
      holdNotice_ = false;
      heldNotice_ = &dialog;
      heldWindow_ = DialogWindowOf(dialog);
      Say("event modal notice");
      return std::nullopt;
    }
    const char* name = dynamic_cast<CAboutDlg*>(&dialog)     ? "about"
                       : dynamic_cast<CNetInfoDlg*>(&dialog) ? "netinfo"
                                                             : "other";
    // Shown once its loop runs, which is after this hook returns.
    QTimer::singleShot(0, [name] { Say(std::string("ok ") + name); });
    Say(std::string("event modal ") + name);
    return std::nullopt;
  }

 private:
  void ReadInput() {
    char buffer[512];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      input_.setEnabled(false);  // the test has gone; its death signal ends us
      return;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      const std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      // Each command runs from the event loop, not inside this notifier.
      QTimer::singleShot(0, [this, line] { Run(line); });
    }
  }

  void Run(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    CMainDlg* dlg = MainDialog();
    if (command == "ping") {
      Say("ok " + std::to_string(::getpid()));
    } else if (dlg == nullptr) {
      Say("error no window");
    } else if (command == "wait-product") {
      int seconds = 10;
      in >> seconds;
      WaitFor(seconds, [dlg]() -> std::optional<std::string> {
        CListCtrl& products = dlg->m_ProductList;
        if (products.GetItemCount() > 0 && products.GetItemText(0, 4).ends_with("##") &&
            dlg->m_OpenWebButton.IsWindowEnabled()) {
          return products.GetItemText(0, 3);
        }
        return std::nullopt;
      });
    } else if (command == "wait-products") {
      int rows = 1;
      int seconds = 10;
      in >> rows >> seconds;
      WaitFor(seconds, [dlg, rows]() -> std::optional<std::string> {
        if (dlg->m_ProductList.GetItemCount() >= rows && dlg->m_RefreshButton.IsWindowEnabled()) {
          return std::to_string(dlg->m_ProductList.GetItemCount());
        }
        return std::nullopt;
      });
    } else if (command == "wait-routes") {
      int seconds = 10;
      in >> seconds;
      // Answered the moment the rows arrive, not at the next poll: the
      // desktop benchmark times the route list by this answer.
      auto* view = qobject_cast<QAbstractItemView*>(dlg->GetDlgItemWidget(IDC_ROUTE_LIST));
      if (view != nullptr && view->model() != nullptr && !routeRowsWatched_) {
        routeRowsWatched_ = true;
        QObject::connect(view->model(), &QAbstractItemModel::rowsInserted, &poll_,
                         [this] { QTimer::singleShot(0, &poll_, [this] { Poll(); }); });
      }
      WaitFor(seconds, [dlg]() -> std::optional<std::string> {
        const int rows = dlg->m_RouteList.GetItemCount();
        if (rows > 0) return std::to_string(rows);
        return std::nullopt;
      });
    } else if (command == "gesture") {
      std::string words;
      std::getline(in, words);
      const std::string wrong =
          uitest::PerformListGesture(dlg->GetDlgItemWidget(IDC_PRODUCT_LIST), words);
      Say(wrong.empty() ? std::string("ok") : "error " + wrong);
    } else if (command == "selection") {
      const int row = uitest::HighlightedRow(dlg->GetDlgItemWidget(IDC_PRODUCT_LIST));
      Say("ok " + uitest::ShownSelection(*dlg) +
          " ip=" + (row >= 0 ? dlg->m_ProductList.GetItemText(row, 3) : std::string("none")));
    } else if (command == "open-web") {
      Press(*dlg, IDC_OPEN_WEB);
      Say("ok");
    } else if (command == "press-open-web") {
      QTimer::singleShot(0, [] {
        if (CMainDlg* main = MainDialog()) Press(*main, IDC_OPEN_WEB);
      });
      Say("ok");
    } else if (command == "hold-notice") {
      holdNotice_ = true;
      Say("ok");
    } else if (command == "close-notice") {
      // The notice may have been ended meanwhile (a close request ends it).
      if (heldNotice_ == nullptr || heldWindow_.isNull()) {
        Say("error no notice held");
        return;
      }
      CDialog* notice = std::exchange(heldNotice_, nullptr);
      Say("ok");
      notice->EndDialog(IDOK);
    } else if (command == "status") {
      CWnd* line = dlg->GetDlgItem(IDC_SEARCH_STATUS);
      Say("ok " + (line != nullptr ? line->GetWindowText() : std::string("none")));
    } else if (command == "state") {
      Say("ok " + std::to_string(SessionState.load()));
    } else if (command == "wait-state") {
      int state = 0;
      int seconds = 10;
      in >> state >> seconds;
      WaitFor(seconds, [state]() -> std::optional<std::string> {
        if (SessionState.load() == state) return std::to_string(state);
        return std::nullopt;
      });
    } else if (command == "refresh") {
      Press(*dlg, IDC_REFRESH);
      Say("ok");
    } else if (command == "products") {
      Say("ok " + std::to_string(dlg->m_ProductList.GetItemCount()));
    } else if (command == "exit") {
      Say("ok");
      Press(*dlg, IDC_EXIT);
    } else if (command == "close") {
      Say("ok");
      // The close box: the window system's close request to the top-level window.
      DialogWindowOf(*dlg)->close();
    } else if (command == "restart") {
      Say("ok");
      for (int i = 0; i < 2; ++i) {
        NMITEM nm{IDC_ROUTE_LIST, NM_DBLCLK, 0, 0};
        dlg->SendMessage(WM_NOTIFY, IDC_ROUTE_LIST, reinterpret_cast<LPARAM>(&nm));
      }
    } else if (command == "open") {
      std::string which;
      in >> which;
      if (which != "about" && which != "netinfo") {
        Say("error open about|netinfo");
        return;
      }
      // Posted: the window opens it from its own event loop, as a menu click does.
      dlg->PostMessage(WM_COMMAND, which == "about" ? ID_HELP_ABOUT : ID_HELP_NETWORK_INFORMATION,
                       0);
    } else if (command == "modals") {
      Say("ok " + std::to_string(OpenModals()));
    } else if (command == "lamp") {
      // The session lamp: blinking while its timer runs and it is shown.
      const bool blinking = BlinkTimerMark != 0 && dlg->m_Indicator.IsWindowVisible();
      Say(blinking ? "ok blinking" : "ok still");
    } else if (command == "helper-pid") {
      const pid_t pid = HelperPid();
      Say(pid > 0 ? "ok " + std::to_string(pid) : std::string("error no helper child"));
    } else if (command == "adapters") {
      std::string rows;
      CListCtrl& adapters = dlg->m_AdapterList;
      for (int i = 0; i < adapters.GetItemCount(); ++i) {
        rows += (i ? ";" : "") + adapters.GetItemText(i, 0) + "/" + adapters.GetItemText(i, 2);
      }
      Say("ok " + rows);
    } else if (command == "routes") {
      std::string rows;
      CListCtrl& routes = dlg->m_RouteList;
      for (int i = 0; i < routes.GetItemCount(); ++i) {
        rows += (i ? ";" : "") + routes.GetItemText(i, 0) + "/" + routes.GetItemText(i, 1) +
                " via " + routes.GetItemText(i, 2) + " if " + routes.GetItemText(i, 3);
      }
      Say("ok " + rows);
    } else {
      Say("error unknown command: " + line);
    }
  }

  // Answers "ok <value>" once `check` gives a value, "error timeout" after
  // `seconds`; the window keeps running meanwhile.
  void WaitFor(int seconds, std::function<std::optional<std::string>()> check) {
    waitCheck_ = std::move(check);
    waitEnd_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    Poll();
  }

  void Poll() {
    if (!waitCheck_) return;
    if (MainDialog() == nullptr) {
      waitCheck_ = nullptr;
      Say("error window gone");
      return;
    }
    if (const auto value = waitCheck_()) {
      waitCheck_ = nullptr;
      Say("ok " + *value);
    } else if (std::chrono::steady_clock::now() > waitEnd_) {
      waitCheck_ = nullptr;
      Say("error timeout");
    }
  }

  QSocketNotifier input_;
  QTimer poll_;
  bool holdNotice_ = false;
  CDialog* heldNotice_ = nullptr;
  QPointer<QDialog> heldWindow_;
  bool routeRowsWatched_ = false;
  std::string pending_;
  std::function<std::optional<std::string>()> waitCheck_;
  std::chrono::steady_clock::time_point waitEnd_;
};

class DriverApp : public CMainApp {
 public:
  BOOL InitInstance() override {
    // The platform's start installed the real boxes; nobody is there to answer.
    SetMessageBoxPresenter([](const MessageBoxRequest& request) {
      Say("event box " + OneLine(request.text));
      return (request.type & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
    });
    Driver driver;
    ScopedModalHook hook([&driver](CDialog& dialog) { return driver.OnModal(dialog); });
    return CMainApp::InitInstance();
  }
};

DriverApp theApp;

}  // namespace

int main(int argc, char** argv) {
  ::setvbuf(stdout, nullptr, _IONBF, 0);
  errno = 0;
  if (!DropProcessCapabilities()) {
    std::fprintf(stderr, "window driver: could not drop capabilities (%s)\n",
                 errno != 0 ? std::strerror(errno) : "some remain");
  }
  // Offscreen unless the benchmark names a real one (xcb, under Xvfb).
  const QByteArray platform = qgetenv("TIVESTA_QPA_PLATFORM");
  qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
#ifdef TIVESTA_HELPER_PATH
  SetNetworkHelperPathForTesting(TIVESTA_HELPER_PATH);
#endif
  // A window whose helper is missing, as on a PC where it was never installed.
  if (const char* none = std::getenv("TIVESTA_DRIVER_WITHOUT_HELPER"); none && *none == '1') {
    SetNetworkHelperPathForTesting("/nonexistent/tivesta-helper");
  }
  RecordingShell shell;
  const int code = AfxWinMain(argc, argv);
  for (const ShellRequest& launch : shell.Requests()) {
    Say("event launch " + launch.verb + " " + launch.file + " " + launch.parameters);
  }
  Say("event exit");
  return code;
}
