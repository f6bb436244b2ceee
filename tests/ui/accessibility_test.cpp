// What a screen reader gets of each window, read through Qt's accessibility
// interfaces as its AT-SPI bridge reads them: every control that takes the
// focus or shows text has a name, painted texts are labels with their text,
// the lists are named and labelled by their group boxes, the copy menu is in
// the tree while it is open, and the search line tells each change.
#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QTreeView>
#include <string>
#include <vector>

#include "core/adapter_table.h"
#include "core/product_table.h"
#include "core/session_state.h"
#include "gtest/gtest.h"
#include "platform/kernel/privileges.h"
#include "platform/net/winsock.h"
#include "platform/ui/memory_window.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_controls.h"
#include "resources/resource.h"
#include "tests/ui/fake_services.h"
#include "tests/ui/list_gestures.h"
#include "tests/ui/ui_test_env.h"
#include "ui/main/main_dlg.h"
#include "ui/widgets/dialogs.h"

// Qt sends accessibility events only while its platform's accessibility is
// on, and only the platform turns it on (the AT-SPI bridge does when a reader
// runs); QAccessible::setActive merely tells observers. The offscreen
// platform has no bridge, so the test turns it on by the call the bridge
// makes, declared here as Qt 6 exports it (its platform headers are not
// installed).
class QPlatformAccessibility {
 public:
  void setActive(bool active);
};
class QPlatformIntegration {
 public:
  QPlatformAccessibility* accessibility() const;
};
class QGuiApplicationPrivate {
 public:
  static QPlatformIntegration* platform_integration;
};

using namespace os;

namespace {

void SetAccessibilityActive(bool active) {
  QPlatformIntegration* integration = QGuiApplicationPrivate::platform_integration;
  ASSERT_NE(integration, nullptr);
  integration->accessibility()->setActive(active);
  ASSERT_EQ(QAccessible::isActive(), active);
}

// The events the window sends, as the bridge would get them: Qt hands them
// to this handler instead of the platform's while it is installed.
struct Heard {
  QAccessible::Event type;
  QObject* object;
  QString name;      // the object's name when the event was sent
  QString inserted;  // text updates: the text that came in
};
std::vector<Heard>* heard = nullptr;

void Listen(QAccessibleEvent* event) {
  if (heard == nullptr) return;
  QAccessibleInterface* iface = event->accessibleInterface();
  Heard h{event->type(), event->object(), iface ? iface->text(QAccessible::Name) : QString(), {}};
  if (event->type() == QAccessible::TextUpdated) {
    h.inserted = static_cast<QAccessibleTextUpdateEvent*>(event)->textInserted();
  }
  heard->push_back(h);
}

class AccessibilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    heard = &events;
    QAccessible::installUpdateHandler(&Listen);
    SetAccessibilityActive(true);
  }
  void TearDown() override {
    SetAccessibilityActive(false);
    QAccessible::installUpdateHandler(nullptr);
    heard = nullptr;
  }

  std::vector<Heard> events;
};

QAccessibleInterface* Iface(QWidget* widget) {
  return QAccessible::queryAccessibleInterface(widget);
}

std::string Name(QWidget* widget) {
  return Iface(widget)->text(QAccessible::Name).toStdString();
}

// Every control of the window's template that a person can reach or read:
// it takes the focus, or it shows text (a static text, a group box, a
// captioned button, a list). Hidden controls are not in the tree.
void ExpectEveryControlNamed(CDialog& dialog) {
  QWidget* window = DialogWindowOf(dialog);
  int checked = 0;
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (AsControl(widget) == nullptr || !widget->isVisibleTo(window)) continue;
    ++checked;
    QAccessibleInterface* iface = Iface(widget);
    ASSERT_NE(iface, nullptr);
    EXPECT_FALSE(iface->text(QAccessible::Name).trimmed().isEmpty())
        << "control " << AsControl(widget)->id << " of dialog " << dialog.TemplateId() << ", role "
        << iface->role();
  }
  EXPECT_GT(checked, 0);
}

// A static text of the template (id -1 included): the label it should be.
void ExpectLabel(QWidget* widget, const std::string& text) {
  QAccessibleInterface* iface = Iface(widget);
  EXPECT_EQ(iface->role(), QAccessible::StaticText);
  EXPECT_EQ(iface->text(QAccessible::Name).toStdString(), text);
  ASSERT_NE(iface->textInterface(), nullptr);
  EXPECT_EQ(iface->textInterface()->text(0, iface->textInterface()->characterCount()).toStdString(),
            text);
}

std::vector<StaticWidget*> Statics(CDialog& dialog) {
  std::vector<StaticWidget*> statics;
  for (QWidget* widget : DialogWindowOf(dialog)->findChildren<QWidget*>()) {
    if (auto* label = dynamic_cast<StaticWidget*>(widget)) statics.push_back(label);
  }
  return statics;
}

TEST_F(AccessibilityTest, TheStartUpQuestionIsReadWithItsTextAndItsTwoAnswers) {
  CProceedDlg proceed;
  uitest::RunModal(proceed, [&](CDialog& d) {
    ExpectEveryControlNamed(d);
    const auto statics = Statics(d);
    ASSERT_EQ(statics.size(), 1u);
    ExpectLabel(statics[0],
                "This Tivesta utility should be run only in one-to-one\n"
                "connection with a Tivesta compatible device.\n"
                "If your PC is connected to other IP devices in the network,\n"
                "Tivesta may not work properly.\n"
                "Do you want to proceed?");
    EXPECT_EQ(Name(d.GetDlgItemWidget(IDOK)), "Yes");
    EXPECT_EQ(Name(d.GetDlgItemWidget(IDCANCEL)), "No");
    EXPECT_EQ(Iface(DialogWindowOf(d))->role(), QAccessible::Dialog);
  });
}

TEST_F(AccessibilityTest, TheDifferentSubnetNoticeIsReadWithItsThreeTexts) {
  CSubnetNoticeDlg notice;
  uitest::RunModal(notice, [&](CDialog& d) {
    ExpectEveryControlNamed(d);
    const auto statics = Statics(d);
    ASSERT_EQ(statics.size(), 3u);
    for (StaticWidget* label : statics) {
      EXPECT_EQ(Iface(label)->role(), QAccessible::StaticText);
    }
    EXPECT_EQ(Name(statics[1]),
              "Do not close Tivesta while accessing the product's Web Interface, doing so will "
              "break the connection.");
  });
}

TEST_F(AccessibilityTest, NetworkInformationIsReadLineByLineWithoutItsAligningTabs) {
  CNetInfoDlg info([](CStatic& text) {
    text.SetWindowText("Host Name\t\t: pc\r\nDNS Servers\t\t: 10.0.0.1\r\nNode Type\t\t\t: Hybrid");
    return 1;
  });
  uitest::RunModal(info, [&](CDialog& d) {
    ExpectEveryControlNamed(d);
    ExpectLabel(d.GetDlgItemWidget(IDC_NETINFO_TEXT),
                "Host Name : pc\nDNS Servers : 10.0.0.1\nNode Type : Hybrid");
  });
}

TEST_F(AccessibilityTest, TheAboutCreditsAreALabelWithTheirLines) {
  CAboutDlg about;
  uitest::RunModal(about, [&](CDialog& d) {
    ExpectEveryControlNamed(d);
    QWidget* panel = about.Credits().GetSafeHwnd();
    EXPECT_EQ(Iface(panel)->role(), QAccessible::StaticText);
    const std::string name = Name(panel);
    EXPECT_EQ(name, about.Credits().ReadableText());
    EXPECT_EQ(name.rfind("Tivesta Version ", 0), 0u) << name;
    EXPECT_EQ(name.find('\t'), std::string::npos) << name;
    EXPECT_NE(name.find("\nCopyright"), std::string::npos) << name;
  });
}

class MainWindowAccessibilityTest : public AccessibilityTest {
 protected:
  void SetUp() override {
    if (!uitest::EnterOwnNetworkNamespace()) {
      GTEST_SKIP() << "needs a network namespace of its own for the single-instance lock";
    }
    AccessibilityTest::SetUp();
    ResetSessionState();
    ResetAdapterTable();
    ClearProductTable();
    SetWSAStartupResultForTesting(0);
    SetNetworkPrivilegeForTesting(true);
    services.adapters = {{"veth-pc", "192.168.1.20"}};
    services.routes = {{"192.168.1.0", "255.255.255.0", "0.0.0.0", "192.168.1.20", "100"}};
  }
  void TearDown() override {
    AccessibilityTest::TearDown();
    ClearProductTable();
    SetNetworkPrivilegeForTesting(std::nullopt);
  }

  void Run(const std::function<void(CMainDlg&)>& body) {
    CMainDlg dlg(services);
    ScopedMainWindow main(&dlg);
    uitest::RunModal(dlg, [&](CDialog&) { body(dlg); });
  }

  uitest::FakeServices services;
  RecordingMessageBoxes boxes;
};

void ListProduct(CMainDlg& dlg, int row, const char* model, const char* ip) {
  ProductRecord& p = ProductTable[row];
  std::snprintf(p.ProductModel, sizeof p.ProductModel, "%s", model);
  p.Ip.Set(ip);
  std::snprintf(p.UrlScheme, sizeof p.UrlScheme, "%s", "http://");
  ProductCount.store(row + 1, std::memory_order_release);
  dlg.m_ProductList.InsertItem(row, model);
  dlg.m_ProductList.SetItemText(row, 3, ip);
  dlg.SendMessage(WM_DISCOVERY_RESULT, static_cast<WPARAM>(row + 1), 0);
}

TEST_F(MainWindowAccessibilityTest, EveryControlIsNamedAndEachListAfterItsGroup) {
  Run([&](CMainDlg& dlg) {
    ListProduct(dlg, 0, "KX-100", "10.0.0.5");
    ExpectEveryControlNamed(dlg);
    EXPECT_EQ(Name(dlg.m_OpenWebButton.GetSafeHwnd()), "Open Web");

    struct Labelled {
      CListCtrl& list;
      CButton& group;
      const char* name;
    };
    for (const Labelled& l :
         {Labelled{dlg.m_AdapterList, dlg.m_AdapterGroup, "NIC Adaptor List"},
          Labelled{dlg.m_RouteList, dlg.m_RouteGroup, "Forward/Route List"},
          Labelled{dlg.m_ProductList, dlg.m_ProductGroup, "Products List, Current Selected 1"}}) {
      SCOPED_TRACE(l.name);
      QAccessibleInterface* list = Iface(l.list.GetSafeHwnd());
      EXPECT_EQ(list->text(QAccessible::Name).toStdString(), l.name);
      const auto labels = list->relations(QAccessible::Label);
      ASSERT_EQ(labels.size(), 1);
      EXPECT_EQ(labels[0].first->object(), l.group.GetSafeHwnd());
      // Qt's own view of the list stays: rows and their cells are children.
      ASSERT_NE(list->tableInterface(), nullptr);
      EXPECT_EQ(list->tableInterface()->rowCount(), l.list.GetItemCount());
      // The headings as the design pads them, and as a reader hears them.
      for (int c = 0; c < list->tableInterface()->columnCount(); ++c) {
        const QString heading = QString::fromStdString(l.list.GetColumnHeading(c));
        QAccessibleInterface* header = nullptr;
        for (int i = 0; i < list->childCount() && header == nullptr; ++i) {
          QAccessibleInterface* child = list->child(i);
          if (child && child->role() == QAccessible::ColumnHeader &&
              child->text(QAccessible::Name).contains(heading.trimmed())) {
            header = child;
          }
        }
        ASSERT_NE(header, nullptr) << heading.toStdString();
        EXPECT_EQ(header->text(QAccessible::Name), heading.trimmed());
      }
    }

    // The products' caption follows the selection, and so does the list's name.
    ListProduct(dlg, 1, "KX-200", "10.0.0.6");
    events.clear();
    ASSERT_EQ(uitest::PerformListGesture(dlg.m_ProductList.GetSafeHwnd(), "left 1"), "");
    EXPECT_EQ(Name(dlg.m_ProductList.GetSafeHwnd()), "Products List, Current Selected 2");
    bool told = false;
    for (const Heard& h : events) {
      told |= h.type == QAccessible::NameChanged && h.object == dlg.m_ProductList.GetSafeHwnd() &&
              h.name == QLatin1String("Products List, Current Selected 2");
    }
    EXPECT_TRUE(told);
  });
}

TEST_F(MainWindowAccessibilityTest, TheSessionLampIsNamedForWhatItShowsAndIsNoTabStop) {
  Run([&](CMainDlg& dlg) {
    QWidget* lamp = dlg.m_Indicator.GetSafeHwnd();
    EXPECT_EQ(Name(lamp), "Session active");
    EXPECT_EQ(lamp->focusPolicy() & Qt::TabFocus, 0);
  });
}

TEST_F(MainWindowAccessibilityTest, TheSearchLineIsALabelThatTellsEachChangeWithItsText) {
  Run([&](CMainDlg& dlg) {
    QWidget* line = dlg.GetDlgItemWidget(IDC_SEARCH_STATUS);
    ExpectLabel(line, "Searching for devices... (0 s)");
    events.clear();
    // The search line's timer ticks every 500 ms: ticked by hand here.
    for (int i = 0; i < 2; ++i) dlg.SendMessage(WM_TIMER, 6, 0);
    const auto toldOf = [&](const QString& text) {
      bool name = false;
      bool inserted = false;
      for (const Heard& h : events) {
        if (h.object != line) continue;
        name |= h.type == QAccessible::NameChanged && h.name == text;
        inserted |= h.type == QAccessible::TextUpdated && h.inserted == text;
      }
      return name && inserted;
    };
    EXPECT_TRUE(toldOf(QStringLiteral("Searching for devices... (1 s)")));
    for (int i = 0; i < 40; ++i) dlg.SendMessage(WM_TIMER, 6, 0);
    EXPECT_TRUE(toldOf(QStringLiteral("Search done: no device answered.")));
    // A tick that changes nothing tells nothing.
    events.clear();
    dlg.GetDlgItem(IDC_SEARCH_STATUS)->SetWindowText("Search done: no device answered.");
    EXPECT_TRUE(events.empty());
  });
}

// Qt leaves popups out of the tree; the application lists the copy menu
// among its windows while it is open, and the menu names it as its parent.
TEST_F(MainWindowAccessibilityTest, TheCopyMenuIsAMenuInTheTreeWhileItIsOpen) {
  Run([&](CMainDlg& dlg) {
    ListProduct(dlg, 0, "KX-100", "10.0.0.5");
    QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
    const int closedCount = app->childCount();
    QWidget* list = dlg.m_ProductList.GetSafeHwnd();
    list->setFocus();
    std::vector<std::string> items;
    QAccessible::Role role = QAccessible::NoRole;
    bool inTree = false;
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) return;
      QAccessibleInterface* iface = Iface(menu);
      role = iface->role();
      const int index = app->indexOfChild(iface);
      inTree = app->childCount() == closedCount + 1 && index == closedCount &&
               app->child(index) == iface && iface->parent() == app;
      for (int i = 0; i < iface->childCount(); ++i) {
        items.push_back(iface->child(i)->text(QAccessible::Name).toStdString());
      }
      menu->close();
    });
    QKeyEvent menuKey(QEvent::KeyPress, Qt::Key_Menu, Qt::NoModifier);
    QApplication::sendEvent(list, &menuKey);
    EXPECT_EQ(role, QAccessible::PopupMenu);
    EXPECT_TRUE(inTree);
    EXPECT_EQ(items, (std::vector<std::string>{"Copy Address", "Copy URL", "Copy Row"}));
    EXPECT_EQ(app->childCount(), closedCount);
  });
}

}  // namespace
