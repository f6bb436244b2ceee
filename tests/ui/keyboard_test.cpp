// The windows from the keyboard alone, with real key events to the focused
// control: Space on Refresh never lands the focus on Exit, the copy menu opens
// with the Menu key and Shift+F10, F10 opens the menu bar, the start-up
// question's default follows the focus; and every control shows its focus,
// drawn differently from its unfocused face, at 3:1 or more, on light and
// dark themes.
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <string>

#include "core/adapter_table.h"
#include "core/product_table.h"
#include "core/session_state.h"
#include "gtest/gtest.h"
#include "platform/kernel/privileges.h"
#include "platform/net/winsock.h"
#include "platform/ui/contrast.h"
#include "platform/ui/memory_window.h"
#include "platform/ui/message_box.h"
#include "resources/resource.h"
#include "tests/ui/fake_services.h"
#include "tests/ui/ui_test_env.h"
#include "ui/main/main_dlg.h"
#include "ui/widgets/dialogs.h"

using namespace os;

namespace {

COLORREF Ref(const QColor& c) {
  return RGB(c.red(), c.green(), c.blue());
}

// The window takes the keyboard, as a click on its title would give it.
void Activate(CDialog& dialog) {
  QWidget* window = DialogWindowOf(dialog);
  window->activateWindow();
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(uitest::RunUntil([&] { return QApplication::activeWindow() == window; },
                               std::chrono::seconds(5)));
}

// A key pressed and released on the control that has the focus; what it
// does not take goes on to its parents, as the window system's keys do.
void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QString();
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(focused, &press);
  if (QWidget* now = QApplication::focusWidget()) focused = now;
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(focused, &release);
  uitest::ProcessEvents();
}

// Runs `then` once the event loop of a menu that a key is about to open runs.
void WhenMenuOpens(std::function<void(QMenu&)> then) {
  QTimer::singleShot(0, [then] {
    // The menu starts on its first entry from the same queue: one turn more.
    QTimer::singleShot(0, [then] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) then(*menu);
    });
  });
}

// A light theme (Fusion's own) and a dark one as the desktops give it.
QPalette DarkPalette() {
  QPalette p(QColor(0x35, 0x35, 0x35));
  p.setColor(QPalette::Base, QColor(0x2d, 0x2d, 0x2d));
  p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
  p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
  p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
  p.setColor(QPalette::Highlight, QColor(0x15, 0x53, 0x9e));
  p.setColor(QPalette::HighlightedText, Qt::white);
  return p;
}

struct Theme {
  const char* name;
  QPalette palette;
};

std::vector<Theme> Themes() {
  return {{"light", QApplication::palette()}, {"dark", DarkPalette()}};
}

// How a control's focused face differs from its unfocused one: how many
// pixels changed, how many of them by 3:1 or more, and the least contrast
// between a changed pixel's two colours.
struct FocusChange {
  int changed = 0;
  int strong = 0;
  double leastContrast = 21.0;
};

FocusChange CompareFocus(QWidget* control) {
  control->clearFocus();
  uitest::ProcessEvents();
  const QImage unfocused = control->grab().toImage();
  control->setFocus(Qt::TabFocusReason);
  uitest::ProcessEvents();
  EXPECT_TRUE(control->hasFocus());
  const QImage focused = control->grab().toImage();
  FocusChange change;
  for (int y = 0; y < focused.height(); ++y) {
    for (int x = 0; x < focused.width(); ++x) {
      const QColor before = unfocused.pixelColor(x, y);
      const QColor after = focused.pixelColor(x, y);
      if (before == after) continue;
      ++change.changed;
      const double contrast = ContrastRatio(Ref(before), Ref(after));
      if (contrast >= kCueContrast) ++change.strong;
      change.leastContrast = std::min(change.leastContrast, contrast);
    }
  }
  return change;
}

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!uitest::EnterOwnNetworkNamespace()) {
      GTEST_SKIP() << "needs a network namespace of its own for the single-instance lock";
    }
    ResetSessionState();
    ResetAdapterTable();
    ClearProductTable();
    SetWSAStartupResultForTesting(0);
    SetNetworkPrivilegeForTesting(true);
    services.adapters = {{"veth-pc", "192.168.1.20"}};
    services.routes = {{"192.168.1.0", "255.255.255.0", "0.0.0.0", "192.168.1.20", "100"}};
  }
  void TearDown() override {
    QApplication::setPalette(theme_);
    ClearProductTable();
    ResetSessionState();
    SetNetworkPrivilegeForTesting(std::nullopt);
  }

  // The main window past its start-up question, active, with two products.
  void Run(const std::function<void(CMainDlg&)>& body) {
    CMainDlg dlg(services);
    ScopedMainWindow main(&dlg);
    uitest::RunModal(dlg, [&](CDialog&) {
      Activate(dlg);
      ListProduct(dlg, 0, "KX-100", "10.0.0.5");
      ListProduct(dlg, 1, "KX-200", "10.0.0.6");
      body(dlg);
    });
  }

  static void ListProduct(CMainDlg& dlg, int row, const char* model, const char* ip) {
    ProductRecord& p = ProductTable[row];
    std::snprintf(p.ProductModel, sizeof p.ProductModel, "%s", model);
    p.Ip.Set(ip);
    std::snprintf(p.UrlScheme, sizeof p.UrlScheme, "%s", "http://");
    ProductCount.store(row + 1, std::memory_order_release);
    dlg.m_ProductList.InsertItem(row, model);
    dlg.m_ProductList.SetItemText(row, 3, ip);
    dlg.SendMessage(WM_DISCOVERY_RESULT, static_cast<WPARAM>(row + 1), 0);
  }

  uitest::FakeServices services;
  RecordingMessageBoxes boxes;
  const QPalette theme_ = QApplication::palette();
};

// Refresh disables itself; Qt would then move the focus on to the next
// control that takes it, Exit, and a second Space would end the program and
// its session. The focus goes to the products list Refresh acts on instead.
TEST_F(KeyboardTest, SpaceOnRefreshTwiceDuringASessionLeavesTheSessionOpen) {
  Run([&](CMainDlg& dlg) {
    SessionState = SessionAcceptedState;
    dlg.m_RefreshButton.SetFocus();
    ASSERT_EQ(CWnd::GetFocus(), &dlg.m_RefreshButton);
    Press(Qt::Key_Space);
    EXPECT_EQ(services.beginCalls, 2);
    EXPECT_FALSE(dlg.m_RefreshButton.IsWindowEnabled());
    EXPECT_EQ(CWnd::GetFocus(), &dlg.m_ProductList);
    Press(Qt::Key_Space);
    EXPECT_FALSE(dlg.IsEnded());
    EXPECT_EQ(SessionState.load(), SessionAcceptedState);
    EXPECT_EQ(CWnd::GetFocus(), &dlg.m_ProductList);
    // Escape is still Refresh, from wherever the focus is.
    ListProduct(dlg, 0, "KX-100", "10.0.0.5");
    Press(Qt::Key_Escape);
    EXPECT_EQ(services.beginCalls, 3);
    EXPECT_FALSE(dlg.IsEnded());
    SessionState = SessionIdle;
  });
}

TEST_F(KeyboardTest, TheMenuKeyAndShiftF10OnAProductRowOpenItsCopyMenu) {
  Run([&](CMainDlg& dlg) {
    dlg.m_ProductList.SetFocus();
    Press(Qt::Key_Down);  // the second product
    EXPECT_EQ(SelectedIndex.load(), 1);
    struct Case {
      const char* name;
      int key;
      Qt::KeyboardModifiers modifiers;
      int downs;  // entries moved past the first, which the menu starts on
      const char* copied;
    };
    for (const Case& c :
         {Case{"Menu", Qt::Key_Menu, Qt::NoModifier, 0, "10.0.0.6"},
          Case{"Shift+F10", Qt::Key_F10, Qt::ShiftModifier, 1, "http://10.0.0.6"}}) {
      SCOPED_TRACE(c.name);
      QApplication::clipboard()->clear();
      std::string first;
      WhenMenuOpens([&](QMenu& menu) {
        first = menu.activeAction() ? menu.activeAction()->text().toStdString() : "";
        for (int i = 0; i < c.downs; ++i) {
          QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
          QApplication::sendEvent(&menu, &down);
        }
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(&menu, &enter);
      });
      Press(c.key, c.modifiers);
      EXPECT_EQ(first, "Copy &Address");
      EXPECT_EQ(QApplication::clipboard()->text().toStdString(), c.copied);
      EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
      EXPECT_EQ(CWnd::GetFocus(), &dlg.m_ProductList);
    }
  });
}

// Qt leaves F10 alone, and after Alt alone it selects the bar's first title
// in a look no different from the others: both open the first menu.
TEST_F(KeyboardTest, F10AndAltAloneOpenTheMenuBarsFirstMenu) {
  Run([&](CMainDlg& dlg) {
    for (const auto& [key, modifiers] :
         {std::pair{Qt::Key_F10, Qt::NoModifier}, std::pair{Qt::Key_Alt, Qt::AltModifier}}) {
      SCOPED_TRACE(key);
      dlg.m_AdapterList.SetFocus();
      std::string opened;
      WhenMenuOpens([&](QMenu& menu) {
        opened = menu.title().toStdString();
        menu.close();
      });
      Press(key, modifiers);
      // The menu bar's menus run in the window's own loop: let it turn.
      uitest::RunUntil([&] { return !opened.empty(); }, std::chrono::seconds(5));
      EXPECT_EQ(opened, "&Help");
      if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
      Press(Qt::Key_Escape);
    }
  });
}

// Enter presses the focused push button; the default look goes with it, and
// the focused one carries the focus mark.
TEST(QuestionKeyboardTest, TheFocusedAnswerIsTheDefaultOneAndPlainlyMarked) {
  for (const Theme& theme : Themes()) {
    SCOPED_TRACE(theme.name);
    const QPalette before = QApplication::palette();
    QApplication::setPalette(theme.palette);
    CProceedDlg proceed;
    const int result = uitest::RunModal(
        proceed,
        [&](CDialog& d) {
          Activate(d);
          auto* yes = dynamic_cast<QPushButton*>(d.GetDlgItemWidget(IDOK));
          auto* no = dynamic_cast<QPushButton*>(d.GetDlgItemWidget(IDCANCEL));
          ASSERT_TRUE(yes && no);
          EXPECT_TRUE(yes->hasFocus());
          EXPECT_TRUE(yes->isDefault());
          EXPECT_FALSE(no->isDefault());
          // The style changes the face a little as well; the mark is a ring
          // of pixels changed by 3:1 or more.
          for (QPushButton* button : {no, yes}) {
            const FocusChange change = CompareFocus(button);
            EXPECT_GE(change.strong, 2 * (button->width() + button->height()))
                << button->text().toStdString();
          }
          ASSERT_TRUE(yes->hasFocus());
          Press(Qt::Key_Tab);
          EXPECT_TRUE(no->hasFocus());
          EXPECT_TRUE(no->isDefault());
          EXPECT_FALSE(yes->isDefault());
          Press(Qt::Key_Return);
        },
        99);
    EXPECT_EQ(result, IDCANCEL);
    QApplication::setPalette(before);
  }
}

// Open Web, Refresh, Exit and the lamp paint their own faces: each draws
// its focus mark, at 3:1 or more against the face it covers.
TEST_F(KeyboardTest, EachOwnerDrawnControlDrawsItsFocusOnLightAndDarkThemes) {
  for (const Theme& theme : Themes()) {
    SCOPED_TRACE(theme.name);
    QApplication::setPalette(theme.palette);
    Run([&](CMainDlg& dlg) {
      dlg.m_Indicator.ShowWindow(SW_SHOW);
      dlg.m_Indicator.SetIndicatorState(CIndicatorButton::Normal);
      dlg.m_RefreshButton.EnableWindow(TRUE);
      dlg.m_OpenWebButton.EnableWindow(TRUE);
      struct Control {
        const char* name;
        CWnd& wnd;
        bool onFace;  // the mark lies on the plain face, not on a picture
      };
      for (const Control& c :
           {Control{"Open Web", dlg.m_OpenWebButton, true},
            Control{"Refresh", dlg.m_RefreshButton, true}, Control{"Exit", dlg.m_ExitButton, true},
            Control{"lamp", dlg.m_Indicator, false}}) {
        SCOPED_TRACE(c.name);
        QWidget* control = c.wnd.GetSafeHwnd();
        ASSERT_TRUE(control->isEnabled());
        const FocusChange change = CompareFocus(control);
        EXPECT_GE(change.changed, 2 * (control->width() + control->height()));
        if (c.onFace) {
          EXPECT_EQ(change.strong, change.changed);
        }
      }
    });
  }
}

}  // namespace
