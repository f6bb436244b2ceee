// The main window as a desktop user meets it, on in-memory lower layers: its
// lists read on light and dark themes alike, and follow a theme change; what
// they show can be copied; a discovery run shows that it is searching; a
// browser that cannot be started is told with the address.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cstdlib>
#include <map>

#include "core/adapter_table.h"
#include "core/product_table.h"
#include "core/session_state.h"
#include "gtest/gtest.h"
#include "platform/kernel/browser_launch.h"
#include "platform/kernel/privileges.h"
#include "platform/kernel/shell.h"
#include "platform/net/winsock.h"
#include "platform/ui/contrast.h"
#include "platform/ui/memory_window.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_dialog.h"
#include "resources/resource.h"
#include "tests/ui/fake_services.h"
#include "tests/ui/ui_test_env.h"
#include "ui/main/main_dlg.h"
#include "ui/widgets/dialogs.h"

using namespace os;

namespace {

class DesktopUseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!uitest::EnterOwnNetworkNamespace()) {
      GTEST_SKIP() << "needs a network namespace of its own for the single-instance lock";
    }
    ResetSessionState();
    ResetAdapterTable();
    SetWSAStartupResultForTesting(0);
    SetNetworkPrivilegeForTesting(true);
    services.adapters = {{"veth-pc", "192.168.1.20"}};
    services.routes = {{"192.168.1.0", "255.255.255.0", "0.0.0.0", "192.168.1.20", "100"}};
  }
  void TearDown() override {
    QApplication::setPalette(theme_);
    SetWSAStartupResultForTesting(0);
    SetNetworkPrivilegeForTesting(std::nullopt);
  }

  // The main window past its start-up warning; `body` runs while it is shown.
  void Run(const std::function<void(CMainDlg&)>& body) {
    CMainDlg dlg(services);
    ScopedMainWindow main(&dlg);
    uitest::RunModal(dlg, [&](CDialog&) { body(dlg); });
  }

  uitest::FakeServices services;
  RecordingMessageBoxes boxes;
  const QPalette theme_ = QApplication::palette();
};

COLORREF Ref(const QColor& c) {
  return RGB(c.red(), c.green(), c.blue());
}

QTreeView* ViewOf(CListCtrl& list) {
  return qobject_cast<QTreeView*>(list.GetSafeHwnd());
}

// A dark desktop theme's palette, as the desktops' dark themes give it.
QPalette DarkPalette(const QColor& base, const QColor& window) {
  QPalette p(window);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
  p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
  return p;
}

struct Measured {
  QColor background;  // the list's pixels beside its rows
  QColor strongest;   // of the first row's pixels, the one that stands out most
  double contrast;
};

// What the list shows: its first row against the background drawn below the
// rows, nothing selected.
Measured MeasureFirstRow(CListCtrl& list) {
  QTreeView* view = ViewOf(list);
  view->selectionModel()->clear();
  uitest::ProcessEvents();
  const QImage image = view->viewport()->grab().toImage();
  const QModelIndex first = view->model()->index(0, 0);
  QRect row = view->visualRect(first);
  for (int c = 1; c < view->model()->columnCount(); ++c) {
    row = row.united(view->visualRect(view->model()->index(0, c)));
  }
  Measured m{image.pixelColor(2, image.height() - 3), {}, 1.0};
  for (int y = row.top(); y <= row.bottom(); ++y) {
    for (int x = row.left(); x <= row.right() && x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      const double contrast = ContrastRatio(Ref(pixel), Ref(m.background));
      if (contrast > m.contrast) m = {m.background, pixel, contrast};
    }
  }
  return m;
}

// A list's selected row and its focus, as drawn: the row's fill (its most
// common colour), its text's strongest contrast to that fill, and the colour
// the list's edge shows.
struct SelectionLook {
  QColor fill;
  double text;
  QColor edge;
};

SelectionLook MeasureSelection(CListCtrl& list, int row, bool focused) {
  QTreeView* view = ViewOf(list);
  if (focused) {
    list.SetFocus();
  } else {
    view->clearFocus();
  }
  uitest::ProcessEvents();
  EXPECT_EQ(view->hasFocus(), focused);
  const QImage image = view->grab().toImage();
  QRect rect = view->visualRect(view->model()->index(row, 0));
  for (int c = 1; c < view->model()->columnCount(); ++c) {
    rect = rect.united(view->visualRect(view->model()->index(row, c)));
  }
  rect.translate(view->viewport()->mapTo(view, QPoint(0, 0)));
  std::map<QRgb, int> counts;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right() && x < image.width() - 3; ++x) {
      ++counts[image.pixel(x, y)];
    }
  }
  const auto most =
      std::max_element(counts.begin(), counts.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
  SelectionLook look{QColor::fromRgb(most->first), 1.0, image.pixelColor(1, image.height() / 2)};
  for (const auto& [pixel, count] : counts) {
    look.text = std::max(look.text, ContrastRatio(Ref(QColor::fromRgb(pixel)), Ref(look.fill)));
  }
  return look;
}

// The selected row reads whether or not its list has the focus, the two
// looks differ, and the list's ring shows the focus at 3:1 or more against
// the list and the window around it.
void ExpectSelectionAndFocusShow(CMainDlg& dlg) {
  const QPalette theme = ViewOf(dlg.m_ProductList)->palette();
  const SelectionLook away = MeasureSelection(dlg.m_ProductList, 0, false);
  const SelectionLook here = MeasureSelection(dlg.m_ProductList, 0, true);
  EXPECT_GE(away.text, kReadableContrast) << away.fill.name().toStdString();
  EXPECT_GE(here.text, kReadableContrast) << here.fill.name().toStdString();
  EXPECT_NE(here.fill, away.fill);
  const COLORREF base = Ref(theme.color(QPalette::Base));
  const COLORREF window = Ref(theme.color(QPalette::Window));
  EXPECT_GE(ContrastRatio(Ref(here.edge), base), kCueContrast) << here.edge.name().toStdString();
  EXPECT_GE(ContrastRatio(Ref(here.edge), window), kCueContrast) << here.edge.name().toStdString();
  EXPECT_NE(away.edge, here.edge);
}

TEST_F(DesktopUseTest, ListTextReadsOnLightAndDarkThemesAndFollowsTheThemeWhileRunning) {
  const QPalette light = theme_;
  const QPalette adwaitaDark = DarkPalette(QColor(0x2d, 0x2d, 0x2d), QColor(0x35, 0x35, 0x35));
  const QPalette breezeDark = DarkPalette(QColor(0x1b, 0x1e, 0x20), QColor(0x2a, 0x2e, 0x32));
  Run([&](CMainDlg& dlg) {
    dlg.m_ProductList.InsertItem(0, "KX-100");
    dlg.m_ProductList.SetItemText(0, 3, "10.0.0.5");
    for (CListCtrl* list : {&dlg.m_AdapterList, &dlg.m_ProductList}) {
      SCOPED_TRACE(list == &dlg.m_AdapterList ? "adapters" : "products");
      // The light theme draws what it always drew: the design's blue on the
      // theme's own list background.
      Measured m = MeasureFirstRow(*list);
      EXPECT_EQ(m.background, light.color(QPalette::Base));
      EXPECT_EQ(m.strongest, QColor(0, 0, 255));
      EXPECT_GE(m.contrast, kReadableContrast);
      for (const QPalette* dark : {&adwaitaDark, &breezeDark}) {
        QApplication::setPalette(*dark);
        m = MeasureFirstRow(*list);
        EXPECT_EQ(m.background, dark->color(QPalette::Base));
        EXPECT_GE(m.contrast, kReadableContrast) << m.strongest.name().toStdString();
        // Still blue: the hue is the design's.
        EXPECT_GT(m.strongest.blue(), m.strongest.red());
        EXPECT_EQ(m.strongest.red(), m.strongest.green());
        EXPECT_EQ(list->GetTextColor(), RGB(0, 0, 255));
      }
      QApplication::setPalette(light);
      m = MeasureFirstRow(*list);
      EXPECT_EQ(m.background, light.color(QPalette::Base));
      EXPECT_EQ(m.strongest, QColor(0, 0, 255));
    }
  });
}

// The lists on the theme the program starts with, the desktop's own: run
// again under the gtk3 platform theme with GTK's dark Adwaita
// (desktop_theme_test.sh), whose palette no test here makes up.
TEST_F(DesktopUseTest, ListTextReadsOnTheDesktopsOwnTheme) {
  if (const char* dark = std::getenv("TIVESTA_EXPECT_DARK_THEME"); dark && *dark == '1') {
    ASSERT_LT(theme_.color(QPalette::Base).lightness(), 128) << "the dark theme did not load";
  }
  Run([&](CMainDlg& dlg) {
    {
      SCOPED_TRACE("selection and focus");
      QApplication::setActiveWindow(DialogWindowOf(dlg));
      dlg.m_ProductList.InsertItem(0, "KX-100");
      dlg.m_ProductList.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
      ExpectSelectionAndFocusShow(dlg);
      dlg.m_ProductList.DeleteAllItems();
    }
    dlg.m_ProductList.InsertItem(0, "KX-100");
    dlg.m_ProductList.SetItemText(0, 3, "10.0.0.5");
    for (CListCtrl* list : {&dlg.m_AdapterList, &dlg.m_ProductList}) {
      SCOPED_TRACE(list == &dlg.m_AdapterList ? "adapters" : "products");
      const Measured m = MeasureFirstRow(*list);
      // GTK's colours carry more than 8 bits; the pixels, 8.
      EXPECT_EQ(m.background.name(), theme_.color(QPalette::Base).name());
      EXPECT_GE(m.contrast, kReadableContrast) << m.strongest.name().toStdString();
    }
  });
}

TEST_F(DesktopUseTest, TheSelectedRowReadsAndTheFocusShowsOnLightAndDarkThemes) {
  const QPalette light = theme_;
  const QPalette adwaitaDark = [] {
    QPalette p = DarkPalette(QColor(0x2d, 0x2d, 0x2d), QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::Highlight, QColor(0x15, 0x53, 0x9e));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
  }();
  Run([&](CMainDlg& dlg) {
    QApplication::setActiveWindow(DialogWindowOf(dlg));
    dlg.m_ProductList.InsertItem(0, "KX-100");
    dlg.m_ProductList.SetItemText(0, 3, "10.0.0.5");
    dlg.m_ProductList.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    for (const QPalette* palette : {&light, &adwaitaDark}) {
      SCOPED_TRACE(palette == &light ? "light" : "dark");
      QApplication::setPalette(*palette);
      ExpectSelectionAndFocusShow(dlg);
    }
  });
}

// The About panel's background is the design's blue on every theme; its red
// title is drawn in a red that reads on it, its white text as it was.
TEST_F(DesktopUseTest, AboutTextReadsOnItsBluePanel) {
  for (const QPalette& palette :
       {theme_, DarkPalette(QColor(0x2d, 0x2d, 0x2d), QColor(0x35, 0x35, 0x35))}) {
    QApplication::setPalette(palette);
    CAboutDlg about;
    uitest::RunModal(about, [&](CDialog&) {
      QWidget* panel = about.Credits().GetSafeHwnd();
      const QImage image = panel->grab().toImage();
      const QColor blue(0, 0, 255);
      // Every pixel of the panel that is not the background: its strongest
      // reddish one (the title) and its strongest other one (the notice).
      double title = 1.0;
      double notice = 1.0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          const QColor pixel = image.pixelColor(x, y);
          const double contrast = ContrastRatio(Ref(pixel), Ref(blue));
          double& kind = pixel.red() > pixel.green() + 40 ? title : notice;
          kind = std::max(kind, contrast);
        }
      }
      EXPECT_EQ(image.pixelColor(panel->width() / 2, panel->height() - 10), blue);
      EXPECT_GE(title, kReadableContrast);
      EXPECT_GE(notice, kReadableContrast);
    });
  }
}

// ---- Copying ----

void ListProduct(CMainDlg& dlg, int row, const char* model, const char* ip, const char* scheme) {
  ProductRecord& p = ProductTable[row];
  std::snprintf(p.ProductModel, sizeof p.ProductModel, "%s", model);
  p.Ip.Set(ip);
  std::snprintf(p.UrlScheme, sizeof p.UrlScheme, "%s", scheme);
  ProductCount.store(row + 1, std::memory_order_release);
  dlg.m_ProductList.InsertItem(row, model);
  dlg.m_ProductList.SetItemText(row, 3, ip);
}

// Opens the row's context menu with the mouse, as a right click does, and
// picks the entry `pick` (or none when negative). Returns the entries and
// whether each was enabled.
std::vector<std::pair<std::string, bool>> RightClickMenu(CListCtrl& list, int row, int pick) {
  QTreeView* view = ViewOf(list);
  const QPoint at = view->visualRect(view->model()->index(row, 0)).center();
  std::vector<std::pair<std::string, bool>> entries;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    for (QAction* action : menu->actions()) {
      entries.emplace_back(action->text().toStdString(), action->isEnabled());
    }
    if (pick >= 0) menu->actions().at(pick)->trigger();
    menu->close();
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
  QApplication::sendEvent(view->viewport(), &event);
  return entries;
}

void PressCopyKey(CListCtrl& list, int row) {
  QTreeView* view = ViewOf(list);
  view->setCurrentIndex(view->model()->index(row, 0));
  QKeyEvent key(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
  QApplication::sendEvent(view, &key);
}

std::string Clipboard() {
  return QApplication::clipboard()->text().toStdString();
}

TEST_F(DesktopUseTest, TheProductMenuCopiesAddressUrlOrRowAndARightClickStillSelects) {
  ClearProductTable();
  Run([&](CMainDlg& dlg) {
    ListProduct(dlg, 0, "KX-100", "10.0.0.5", "http://");
    ListProduct(dlg, 1, "KX-200", "10.0.0.6", "https://");
    struct Pick {
      int entry;
      const char* copied;
    };
    for (const Pick& p :
         {Pick{0, "10.0.0.6"}, Pick{1, "https://10.0.0.6"}, Pick{2, "KX-200\t\t\t10.0.0.6\t##"}}) {
      QApplication::clipboard()->clear();
      const auto entries = RightClickMenu(dlg.m_ProductList, 1, p.entry);
      EXPECT_EQ(entries, (std::vector<std::pair<std::string, bool>>{
                             {"Copy &Address", true}, {"Copy &URL", true}, {"&Copy Row", true}}));
      EXPECT_EQ(Clipboard(), p.copied);
      // The right click moved the selection to the row, as without a menu.
      EXPECT_EQ(SelectedIndex.load(), 1);
    }
    PressCopyKey(dlg.m_ProductList, 0);
    EXPECT_EQ(Clipboard(), "KX-100\t\t\t10.0.0.5\t");

    // "Not Found!" is no product: only its row can be copied.
    ClearProductTable();
    dlg.m_ProductList.DeleteAllItems();
    dlg.m_ProductList.InsertItem(0, "Not Found!");
    const auto entries = RightClickMenu(dlg.m_ProductList, 0, -1);
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, bool>>{
                           {"Copy &Address", false}, {"Copy &URL", false}, {"&Copy Row", true}}));
  });
  ClearProductTable();
}

TEST_F(DesktopUseTest, TheRouteAndAdapterListsCopyTheirRowsAsText) {
  Run([&](CMainDlg& dlg) {
    PressCopyKey(dlg.m_RouteList, 0);
    EXPECT_EQ(Clipboard(), "192.168.1.0\t255.255.255.0\t0.0.0.0\t192.168.1.20\t100");
    QApplication::clipboard()->clear();
    EXPECT_EQ(RightClickMenu(dlg.m_AdapterList, 0, 0),
              (std::vector<std::pair<std::string, bool>>{{"&Copy Row", true}}));
    EXPECT_EQ(Clipboard(), "veth-pc\t\t192.168.1.20\t\t");
  });
}

// ---- Searching ----

std::string SearchLine(CMainDlg& dlg) {
  return dlg.GetDlgItem(IDC_SEARCH_STATUS)->GetWindowText();
}

// The search line's timer ticks every 500 ms: the test ticks it by hand.
void Tick(CMainDlg& dlg, int times) {
  for (int i = 0; i < times; ++i) dlg.SendMessage(WM_TIMER, 6, 0);
}

TEST_F(DesktopUseTest, WhileDiscoveryRunsTheWindowSaysItSearchesAndHowManyAnswered) {
  ClearProductTable();
  Run([&](CMainDlg& dlg) {
    EXPECT_TRUE(dlg.IsTimerRunning(6));
    EXPECT_EQ(dlg.GetTimerPeriod(6), 500u);
    EXPECT_EQ(SearchLine(dlg), "Searching for devices... (0 s)");
    Tick(dlg, 3);
    EXPECT_EQ(SearchLine(dlg), "Searching for devices... (1 s)");
    ListProduct(dlg, 0, "KX-100", "10.0.0.5", "http://");
    Tick(dlg, 1);
    EXPECT_EQ(SearchLine(dlg), "Searching for devices... 1 device answered so far (2 s)");
    ListProduct(dlg, 1, "KX-200", "10.0.0.6", "http://");
    Tick(dlg, 18);  // 11 s
    EXPECT_EQ(SearchLine(dlg), "Searching for devices... 2 devices answered so far (11 s)");
    // The receiver's first-answer window (10 s, and a pass) is over.
    Tick(dlg, 1);
    EXPECT_EQ(SearchLine(dlg), "Search done: 2 devices answered.");
    EXPECT_FALSE(dlg.IsTimerRunning(6));
    // A device that answers after that is counted at once.
    ListProduct(dlg, 2, "KX-300", "10.0.0.7", "http://");
    dlg.SendMessage(WM_DISCOVERY_RESULT, 3, 0);
    EXPECT_EQ(SearchLine(dlg), "Search done: 3 devices answered.");

    // Refresh starts another run.
    ClearProductTable();
    dlg.SendMessage(WM_COMMAND, IDC_REFRESH, 0);
    EXPECT_EQ(services.beginCalls, 2);
    EXPECT_TRUE(dlg.IsTimerRunning(6));
    EXPECT_EQ(SearchLine(dlg), "Searching for devices... (0 s)");
    Tick(dlg, 23);
    EXPECT_EQ(SearchLine(dlg), "Search done: no device answered.");
  });
  ClearProductTable();
}

// ---- The browser ----

// The address is opened as Open Web opens it; the opener is started for real.
TEST_F(DesktopUseTest, ABrowserThatCannotStartIsToldOnceWithTheAddressAndTheSessionStays) {
  const char* before = std::getenv("BROWSER");
  const std::string saved = before ? before : "";
  Run([&](CMainDlg& dlg) {
    SessionState = SessionAcceptedState;
    for (const char* browser : {"/nonexistent/browser", "false"}) {
      SCOPED_TRACE(browser);
      boxes.Clear();
      ::setenv("BROWSER", browser, 1);
      EXPECT_EQ(ShellExecuteA(&dlg, "Open", "http://10.0.0.5", nullptr, nullptr, SW_SHOWNORMAL),
                33);
      ASSERT_TRUE(
          uitest::RunUntil([&] { return !boxes.Texts().empty(); }, std::chrono::seconds(5)));
      uitest::RunUntil([] { return false; }, std::chrono::seconds(0));
      ASSERT_EQ(boxes.Texts().size(), 1u);
      const std::string text = boxes.Texts()[0];
      EXPECT_NE(text.find(browser), std::string::npos) << text;
      EXPECT_NE(text.find("\r\nhttp://10.0.0.5"), std::string::npos) << text;
      EXPECT_EQ(SessionState.load(), SessionAcceptedState);
      EXPECT_FALSE(dlg.IsEnded());
    }
    SessionState = SessionIdle;
  });
  if (before) {
    ::setenv("BROWSER", saved.c_str(), 1);
  } else {
    ::unsetenv("BROWSER");
  }
}

}  // namespace
