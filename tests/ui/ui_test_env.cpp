/*
 * Builds, once per test process, a QApplication on Qt's offscreen platform with the Fusion style
 * and the program's resources, and destroys it after the last test. The helpers pump its event
 * loop, and RunModal installs a modal hook so that DoModal shows the dialog, runs the test body
 * inside it and returns the given result.
 */
#include "tests/ui/ui_test_env.h"

#include <QStyleFactory>
#include <memory>

#include "platform/ui/dialog_template.h"
#include "resources/resource.h"

namespace uitest {

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because QApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "tivesta-ui-test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Keeps the application running when a test's last dialog closes.
    QApplication::setQuitOnLastWindowClosed(false);
    os::AfxSetResourceModule(&TivestaResources());
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

void ProcessEvents() {
  // Several passes, so events posted while handling earlier ones are handled too.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // The limit is checked only between passes, so a wait can overrun it by one pass of up to 50
    // ms.
    if (std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

int RunModal(os::CDialog& dialog, const std::function<void(os::CDialog&)>& body, int result,
             std::function<std::optional<int>(os::CDialog&)> nested) {
  os::ScopedModalHook hook([&](os::CDialog& shown) -> std::optional<int> {
    // Any other dialog shown during the run is a nested one.
    if (&shown != &dialog) return nested ? nested(shown) : std::optional<int>(os::IDOK);
    QDialog* window = os::DialogWindowOf(shown);
    window->show();
    ProcessEvents();
    body(shown);
    return result;
  });
  return dialog.DoModal();
}

bool EnterOwnNetworkNamespace() {
  // unshare returns 0 only on success.
  return ::unshare(CLONE_NEWNET) == 0;
}

}  // namespace uitest
