// Close requests that arrive while modal windows are open above the main
// window (the device's close command, a termination signal): the modals are
// answered, a worker waiting on a box is released, and the close runs.
#include <signal.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/ui/close_signals.h"
#include "platform/ui/memory_window.h"
#include "platform/ui/qt_message_box.h"
#include "resources/resource.h"
#include "tests/ui/ui_test_env.h"
#include "ui/widgets/dialogs.h"

using namespace os;

namespace {

constexpr UINT WM_OPEN = WM_USER + 11;

enum class Modal {
  About,
  NetInfo,
  StartupQuestion,  // a plain dialog, opened from the host's initialisation
  BoxOnGui,         // a message box of a GUI-thread handler
  BoxForWorker,     // a message box a worker thread waits on
  AboutThenBox,     // About, and a box from the code under it once it returns
};

struct Outcome {
  std::vector<int> dialogResults;
  std::vector<int> boxAnswers;
};

// The main window of these tests: opens the modals it is asked to, from its
// initialisation or from posted messages, and records how it ends.
class HostDialog : public CDialog {
 public:
  HostDialog() : CDialog(IDD_TIVESTA_DIALOG) {}
  ~HostDialog() override {
    for (auto& t : workers) t.join();
  }

  std::vector<Modal> openInInit;
  Outcome outcome;
  std::vector<std::thread> workers;
  std::atomic<int> workerAnswers{0};
  int closes = 0;
  bool destroyed = false;

  void Open(Modal modal) {
    const MessageBoxRequest box{"box", "Tivesta", MB_OK | MB_ICONWARNING};
    switch (modal) {
      case Modal::About:
      case Modal::AboutThenBox: {
        CAboutDlg about;
        outcome.dialogResults.push_back(about.DoModal());
        if (modal == Modal::AboutThenBox) outcome.boxAnswers.push_back(ShowQtMessageBox(box));
        break;
      }
      case Modal::NetInfo: {
        CNetInfoDlg info([](CStatic&) { return 1; });
        outcome.dialogResults.push_back(info.DoModal());
        break;
      }
      case Modal::StartupQuestion: {
        CProceedDlg proceed;
        outcome.dialogResults.push_back(proceed.DoModal());
        break;
      }
      case Modal::BoxOnGui:
        outcome.boxAnswers.push_back(ShowQtMessageBox(box));
        break;
      case Modal::BoxForWorker:
        workers.emplace_back([this, box] {
          if (ShowQtMessageBox(box) == IDOK) ++workerAnswers;
        });
        break;
    }
  }

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    for (Modal modal : openInInit) Open(modal);
    return TRUE;
  }
  void OnClose() override {
    ++closes;
    EndDialog(IDCANCEL);
  }
  void OnDestroy() override { destroyed = true; }
  LRESULT OnUserMessage(UINT message, WPARAM wParam, LPARAM) override {
    if (message == WM_OPEN) Open(static_cast<Modal>(wParam));
    return 0;
  }
};

int VisibleModalsAbove(HostDialog& host) {
  QWidget* own = DialogWindowOf(host);
  int count = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w != own && w->isVisible() && w->isModal()) ++count;
  }
  return count;
}

struct ClosingCase {
  const char* name;
  std::vector<Modal> inInit;  // opened from the host's initialisation
  std::vector<Modal> posted;  // then opened one above the other from its loop
  int signal;                 // 0: a posted WM_CLOSE; else this signal is raised
};

std::ostream& operator<<(std::ostream& out, const ClosingCase& c) {
  return out << c.name;
}

class WindowClosingTest : public ::testing::TestWithParam<ClosingCase> {};

TEST_P(WindowClosingTest, ModalsAboveAreAnsweredAndTheCloseRuns) {
  const ClosingCase& c = GetParam();
  if (c.signal != 0) {
    ASSERT_FALSE(InstallCloseSignals().empty());
  }
  HostDialog host;
  ScopedMainWindow main(&host);
  host.openInInit = c.inInit;
  const std::size_t expected = c.inInit.size() + c.posted.size();

  // Opens the next modal once the previous one shows, then sends the close
  // request once all show.
  std::size_t opened = c.inInit.size();
  bool closeSent = false;
  QTimer script;
  QObject::connect(&script, &QTimer::timeout, [&] {
    if (closeSent || DialogWindowOf(host) == nullptr) return;
    if (VisibleModalsAbove(host) != static_cast<int>(opened)) return;
    if (opened < expected) {
      host.PostMessage(WM_OPEN, static_cast<WPARAM>(c.posted[opened - c.inInit.size()]), 0);
      ++opened;
      return;
    }
    closeSent = true;
    if (c.signal != 0) {
      ::raise(c.signal);
    } else {
      host.PostMessage(WM_CLOSE, 0, 0);
    }
  });
  script.start(5);
  // Fails the case instead of hanging it when something still waits for a person.
  bool stuck = false;
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    stuck = true;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->done(0);
    }
    host.EndDialog(-1);
  });
  watchdog.start(10000);

  ScopedModalHook leaveOpen([](CDialog&) { return std::nullopt; });
  const int result = host.DoModal();
  for (auto& t : host.workers) t.join();
  host.workers.clear();

  EXPECT_FALSE(stuck) << "a modal was still waiting " << VisibleModalsAbove(host);
  EXPECT_TRUE(closeSent);
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(host.closes, 1);
  EXPECT_TRUE(host.destroyed);
  for (int r : host.outcome.dialogResults) EXPECT_EQ(r, IDCANCEL);
  for (int a : host.outcome.boxAnswers) EXPECT_EQ(a, IDOK);
  int boxesForWorkers = 0;
  for (Modal m : c.posted) boxesForWorkers += m == Modal::BoxForWorker ? 1 : 0;
  EXPECT_EQ(host.workerAnswers.load(), boxesForWorkers);
  uitest::ProcessEvents();
  EXPECT_EQ(VisibleModalsAbove(host), 0);

  if (c.signal != 0) {
    // Taken over once: the same signal again would have its default effect.
    struct sigaction now {};
    ::sigaction(c.signal, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    RemoveCloseSignals();
  }
}

INSTANTIATE_TEST_SUITE_P(
    OpenAbove, WindowClosingTest,
    ::testing::Values(
        ClosingCase{"about", {}, {Modal::About}, 0},
        ClosingCase{"netinfo_and_a_box_above_it", {}, {Modal::NetInfo, Modal::BoxOnGui}, 0},
        ClosingCase{"a_box_a_worker_waits_on", {}, {Modal::BoxForWorker}, 0},
        // The box that the code under an ended About shows is answered at once.
        ClosingCase{"a_box_after_about_returns", {}, {Modal::AboutThenBox}, 0},
        ClosingCase{
            "about_and_a_workers_box_on_sigterm", {}, {Modal::About, Modal::BoxForWorker}, SIGTERM},
        // The window has not entered its loop yet: it ends without showing.
        ClosingCase{"startup_question_on_sigint", {Modal::StartupQuestion}, {}, SIGINT}),
    [](const ::testing::TestParamInfo<ClosingCase>& info) { return std::string(info.param.name); });

TEST(CloseSignalsTest, ASignalIgnoredAtStartStaysIgnored) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);

  EXPECT_EQ(InstallCloseSignals(), (std::vector<int>{SIGTERM, SIGINT}));
  struct sigaction now {};
  ::sigaction(SIGHUP, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_NE(now.sa_handler, SIG_DFL);
  RemoveCloseSignals();
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);

  ::sigaction(SIGHUP, &before, nullptr);
}

}  // namespace
