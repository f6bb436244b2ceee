// Open Web and the session on the fake host: the real host-network operations
// change the fake's tables; discovery's thread and the sends are recorded;
// launches go to a recording shell (no browser, no new process); the clock is
// fake, and the window's timers are fired by the test.
#include <QApplication>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/adapter_table.h"
#include "core/product_table.h"
#include "core/session_state.h"
#include "discovery/datagram.h"
#include "discovery/kx_find.h"
#include "discovery/session_commands.h"
#include "gtest/gtest.h"
#include "platform/iphlp/fake/fake_ip_helper.h"
#include "platform/iphlp/route_command.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/privileges.h"
#include "platform/kernel/session_lock.h"
#include "platform/kernel/shell.h"
#include "platform/kernel/version.h"
#include "platform/net/inet.h"
#include "platform/net/winsock.h"
#include "platform/ui/memory_window.h"
#include "platform/ui/message_box.h"
#include "resources/resource.h"
#include "tests/discovery/device_bytes.h"
#include "tests/ui/list_gestures.h"
#include "tests/ui/ui_test_env.h"
#include "ui/main/linked_services.h"
#include "ui/main/main_dlg.h"
#include "ui/main/main_texts.h"
#include "ui/widgets/dialogs.h"

using namespace os;

namespace {

constexpr DWORD kIfIndex = 2;
const std::uint8_t kProductMac[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};

struct Sent {
  std::uint32_t command;
  std::string ip;
  bool operator==(const Sent&) const = default;
};

// Real host-network calls on the fake host; no discovery thread and no helper
// process; sends recorded. `events` keeps the order of the shut-down's steps.
class SessionServices : public LinkedMainServices {
 public:
  int BeginKXFind() override { return 1; }
  void EndKXFind() override {
    ++endCalls;
    events.push_back("end discovery");
    if (onEndDiscovery) onEndDiscovery();
  }
  int SendDatagram(std::uint32_t command, const char* ip, const std::uint8_t*, int) override {
    sent.push_back({command, ip});
    if (command == SessionClose) {
      events.push_back(SessionCommandsStopped.load() ? "close" : "close while commands run");
    }
    return static_cast<int>(DatagramSize);
  }
  DWORD RestoreHostTables() override {
    statesAtRestore.push_back(SessionState.load());
    events.push_back("restore");
    if (onRestore) onRestore();
    return LinkedMainServices::RestoreHostTables();
  }
  NetworkHelperState StartNetworkHelper() override { return helper; }
  NetworkHelperState CurrentNetworkHelperState() override { return helper; }
  // The helper's word as a test queues it, and a new helper once it ended,
  // whose start puts back what the dead one's journal names.
  NetworkHelperState RestartNetworkHelper() override {
    LinkedMainServices::RestoreHostTables();
    return helper;
  }
  void SetNetworkHelperEventWake(std::function<void()> w) override { wake = std::move(w); }
  std::vector<NetworkHelperEvent> TakeNetworkHelperEvents() override {
    return std::exchange(helperEvents, {});
  }
  void HelperEnds(const std::string& how) {
    helperEvents.push_back({NetworkHelperEvent::Kind::Ended, "", how});
    if (wake) wake();
  }
  void StopNetworkHelper() override {
    events.push_back(InstanceMutex != nullptr ? "stop helper" : "stop helper after the lock");
  }
  int Count(std::uint32_t command) const {
    int n = 0;
    for (const auto& s : sent) n += s.command == command ? 1 : 0;
    return n;
  }
  std::vector<Sent> sent;
  int endCalls = 0;
  std::vector<std::string> events;
  std::vector<std::int32_t> statesAtRestore;
  std::function<void()> onEndDiscovery;
  std::function<void()> onRestore;
  std::function<void()> wake;
  std::vector<NetworkHelperEvent> helperEvents;
  NetworkHelperState helper = [] {
    NetworkHelperState running;
    running.running = running.privileged = true;
    return running;
  }();
};

// A route as the tests compare it.
// inet_ntoa's text lasts until the next conversion: one at a time.
std::string RouteText(const MIB_IPFORWARDROW& r) {
  auto text = [](DWORD a) { return std::string(inet_ntoa(a)); };
  return text(r.dwForwardDest) + "/" + text(r.dwForwardMask) + " via " + text(r.dwForwardNextHop) +
         " if " + std::to_string(r.dwForwardIfIndex) + " metric " +
         std::to_string(r.dwForwardMetric1);
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!uitest::EnterOwnNetworkNamespace()) {
      GTEST_SKIP() << "needs a network namespace of its own for the single-instance lock";
    }
    SetWSAStartupResultForTesting(0);
    SetNetworkPrivilegeForTesting(true);
    host.AddInterface(kIfIndex, "tv-pc", {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01});
    host.AddAddress(kIfIndex, "192.168.1.20", "255.255.255.0");
    host.AddRoute("0.0.0.0", "0.0.0.0", "192.168.1.1", kIfIndex, 100);
    host.AddRoute("192.168.1.0", "255.255.255.0", "0.0.0.0", kIfIndex, 100);
  }
  void TearDown() override {
    WaitForRouteCommands();
    SetNetworkPrivilegeForTesting(std::nullopt);
    ResetDiscoveryForTesting();
  }

  std::vector<std::string> Routes() {
    WaitForRouteCommands();
    std::vector<std::string> routes;
    for (const auto& r : host.Routes()) routes.push_back(RouteText(r));
    return routes;
  }

  // Lists a product as discovery does and reports it to the window.
  void ListProduct(CMainDlg& dlg, const char* ip, std::uint32_t version = 3,
                   const char* scheme = "http://", const std::uint8_t* mac = kProductMac,
                   const char* model = "KX-100") {
    const int n = ProductCount.load();
    ProductRecord& p = ProductTable[n];
    p.Version = version;
    std::snprintf(p.ProductModel, sizeof p.ProductModel, "%s", model);
    p.Ip.Set(ip);
    std::memcpy(p.Mac, mac, 6);
    p.AdapterIndex = 0;
    std::snprintf(p.UrlScheme, sizeof p.UrlScheme, "%s", scheme);
    ProductCount = n + 1;
    dlg.m_ProductList.InsertItem(n, model);
    dlg.m_ProductList.SetItemText(n, 3, ip);
    dlg.SendMessage(WM_DISCOVERY_RESULT, static_cast<WPARAM>(n + 1), 0);
  }

  void OpenWeb(CMainDlg& dlg) { dlg.SendMessage(WM_COMMAND, IDC_OPEN_WEB, 0); }

  // A decision of the product, as the receiver delivers it.
  void Decide(CMainDlg& dlg, std::int32_t state, UINT message) {
    SessionState = state;
    dlg.SendMessage(message, 0, 0);
  }

  // The product's own datagram of `type`, addressed to its adapter, handed to
  // the receiver's command handler: it decides, and tells the window, itself.
  void ProductSends(std::uint32_t type) {
    testdevice::Reply command;
    command.type = type;
    command.mac = {kProductMac[0], kProductMac[1], kProductMac[2],
                   kProductMac[3], kProductMac[4], kProductMac[5]};
    std::vector<std::uint8_t> bytes = testdevice::Bytes(command);
    std::memcpy(&bytes[datagram_offset::DstMac], AdapterTable[0].AdapterMac, 6);
    HandleSessionCommand(bytes.data());
  }

  // Runs the main window with `body` while it is shown; returns DoModal's result.
  int Run(const std::function<void(CMainDlg&)>& body) {
    ResetSessionState();
    ResetAdapterTable();
    ClearProductTable();
    ResetDiscoveryForTesting();
    CMainDlg dlg(services);
    ScopedMainWindow main(&dlg);
    return uitest::RunModal(
        dlg, [&](CDialog&) { body(dlg); }, IDOK,
        [&](CDialog& d) -> std::optional<int> {
          if (dynamic_cast<CSubnetNoticeDlg*>(&d)) {
            ++notices;
            if (whileNoticeOpen) whileNoticeOpen(dlg);
          }
          return IDOK;
        });
  }

  FakeIpHelper host;
  ScopedIpHelperBackend useHost{host};
  FakeClock clock;
  ScopedClock useClock{&clock};
  RecordingShell shell;
  RecordingMessageBoxes boxes;
  SessionServices services;
  int notices = 0;
  // Runs while the different-subnet notice is open, as the event loop does.
  std::function<void(CMainDlg&)> whileNoticeOpen;
};

TEST_F(SessionTest, FirmwareTooOldIsRefusedWithItsTextAndNothingChanges) {
  const auto before = Routes();
  Run([&](CMainDlg& dlg) {
    ListProduct(dlg, "10.0.0.5", 2);
    OpenWeb(dlg);
    EXPECT_EQ(SessionState.load(), SessionIdle);
    EXPECT_TRUE(dlg.m_OpenWebButton.IsWindowEnabled());
  });
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].text,
            "The firmware in the selected KX-100 does not support this Tivesta v2.2 or higher. "
            "Please use the earlier Tivesta v1.22. Pls upgrade to a newer firmware to use "
            "Tivesta v2.2!");
  EXPECT_EQ(boxes.Shown()[0].type, MB_OK | MB_ICONWARNING);
  EXPECT_EQ(notices, 0);
  EXPECT_TRUE(services.sent.empty());
  EXPECT_EQ(Routes(), before);
}

TEST_F(SessionTest, ADirectlyReachableProductIsOpenedAndTheUtilityCloses) {
  struct Case {
    const char* scheme;
    const char* url;
  };
  const Case cases[] = {{"http://", "http://192.168.1.77"}, {"https://", "https://192.168.1.77"}};
  const auto before = Routes();
  for (const auto& c : cases) {
    bool ended = false;
    Run([&](CMainDlg& dlg) {
      ListProduct(dlg, "192.168.1.77", 3, c.scheme);
      OpenWeb(dlg);
      ended = dlg.IsEnded();
    });
    EXPECT_TRUE(ended) << c.url;
    EXPECT_EQ(shell.OpenedUrls().back(), c.url);
  }
  EXPECT_EQ(shell.OpenedUrls().size(), 2u);
  EXPECT_EQ(notices, 0);
  EXPECT_TRUE(services.sent.empty());
  EXPECT_EQ(SessionState.load(), SessionIdle);
  EXPECT_EQ(Routes(), before);
  EXPECT_TRUE(host.Neighbours().empty());
}

TEST_F(SessionTest, OnACurrentSystemTheSessionUsesTheRouteCommandsOnLink) {
  // A route the host already had to the product: saved, removed, and put back
  // at the end. The best-route query fails, so the product counts as
  // unreachable although that route exists.
  host.AddRoute("10.0.0.5", "255.255.255.255", "192.168.1.1", kIfIndex, 1);
  host.FailAlways(IpHelperCall::GetBestRoute, ERROR_NETWORK_UNREACHABLE);
  const auto before = Routes();
  Run([&](CMainDlg& dlg) {
    ListProduct(dlg, "10.0.0.5");
    OpenWeb(dlg);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(SessionState.load(), SessionRequested);
    EXPECT_FALSE(dlg.m_OpenWebButton.IsWindowEnabled());
    EXPECT_STREQ(SavedRoute.Destination, "10.0.0.5");
    EXPECT_STREQ(SavedRoute.Gateway, "192.168.1.1");
    EXPECT_EQ(NextHop.str(), "192.168.1.1");
    EXPECT_EQ(shell.RouteCommands(),
              (std::vector<std::string>{"delete 10.0.0.5",
                                        "add 10.0.0.5 mask 255.255.255.255 192.168.1.20"}));
    for (const auto& r : shell.Requests()) EXPECT_EQ(r.show, SW_HIDE);
    EXPECT_EQ(Routes(), (std::vector<std::string>{
                            "0.0.0.0/0.0.0.0 via 192.168.1.1 if 2 metric 100",
                            "192.168.1.0/255.255.255.0 via 0.0.0.0 if 2 metric 100",
                            "10.0.0.5/255.255.255.255 via 0.0.0.0 if 2 metric 1",
                        }));
    EXPECT_TRUE(host.Neighbours().empty());
    EXPECT_EQ(services.sent,
              (std::vector<Sent>{{SessionRequest, "10.0.0.5"}, {SessionRequest, "10.0.0.5"}}));
    EXPECT_EQ(clock.SleepCount(10), 4);
    EXPECT_EQ(dlg.GetTimerPeriod(ResponseTimerId), 5000u);  // the device's time to answer
    EXPECT_NE(ResponseTimerMark, 0u);
    EXPECT_TRUE(shell.OpenedUrls().empty());

    // Accepted: the browser opens once, the lamp blinks from lit.
    Decide(dlg, SessionAcceptedState, WM_SESSION_ACCEPTED);
    EXPECT_EQ(shell.OpenedUrls(), std::vector<std::string>{"http://10.0.0.5"});
    EXPECT_TRUE(dlg.m_OpenWebButton.IsWindowEnabled());
    EXPECT_EQ(dlg.m_ProductList.GetItemText(0, 4), "* ##");
    EXPECT_TRUE(dlg.m_Indicator.IsWindowVisible());
    EXPECT_EQ(dlg.GetTimerPeriod(BlinkTimerId), 500u);
    EXPECT_EQ(dlg.GetTimerPeriod(AcceptTimerId), 4000u);
    std::vector<int> lamp;
    for (int i = 0; i < 3; ++i) {
      dlg.SendMessage(WM_TIMER, BlinkTimerId, 0);
      lamp.push_back(dlg.m_Indicator.GetIndicatorState());
    }
    EXPECT_EQ(lamp, (std::vector<int>{1, 0, 1}));
    // The response timer's tick now finds the answer and says nothing.
    dlg.SendMessage(WM_TIMER, ResponseTimerId, 0);
    EXPECT_FALSE(dlg.IsTimerRunning(ResponseTimerId));
    EXPECT_EQ(ResponseTimerMark, 0u);
    // A second acceptance does not open the browser again; Open Web does.
    Decide(dlg, SessionAcceptedState, WM_SESSION_ACCEPTED);
    EXPECT_EQ(shell.OpenedUrls().size(), 1u);
    OpenWeb(dlg);
    EXPECT_EQ(shell.OpenedUrls().size(), 2u);
    services.sent.clear();
  });
  // The end of the session: ten closes, the host exactly as it was.
  EXPECT_EQ(services.sent, std::vector<Sent>(10, Sent{SessionClose, "10.0.0.5"}));
  EXPECT_EQ(clock.SleepCount(3), 10);
  EXPECT_EQ(services.endCalls, 1);
  EXPECT_EQ(Routes(), before);
  EXPECT_TRUE(host.Neighbours().empty());
  EXPECT_TRUE(boxes.Texts().empty()) << ::testing::PrintToString(boxes.Texts());
}

TEST_F(SessionTest, OnAnOlderSystemTheSessionUsesNextHopAndAStaticNeighbour) {
  ScopedVersion older(0x0105);  // major 5
  const auto before = Routes();
  Run([&](CMainDlg& dlg) {
    ListProduct(dlg, "10.0.0.5");
    OpenWeb(dlg);
    EXPECT_TRUE(shell.RouteCommands().empty());
    EXPECT_EQ(Routes().back(), "10.0.0.5/255.255.255.255 via 192.168.1.1 if 2 metric 1");
    const auto neighbours = host.Neighbours();
    ASSERT_EQ(neighbours.size(), 1u);
    EXPECT_EQ(neighbours[0].dwAddr, inet_addr("192.168.1.1"));
    EXPECT_EQ(0, std::memcmp(neighbours[0].bPhysAddr, kProductMac, 6));
    EXPECT_EQ(neighbours[0].dwType, MIB_IPNET_TYPE_STATIC);
    // Denied: undone before the user is told, the state idle, Open Web back.
    boxes.Clear();
    Decide(dlg, SessionDeniedState, WM_SESSION_DENIED);
    EXPECT_EQ(services.statesAtRestore, std::vector<std::int32_t>{SessionDeniedState});
    EXPECT_EQ(SessionState.load(), SessionIdle);
    EXPECT_TRUE(dlg.m_OpenWebButton.IsWindowEnabled());
    EXPECT_EQ(Routes(), before);
    EXPECT_TRUE(host.Neighbours().empty());
  });
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].text,
            "This Tivesta session is denied by KX-100 . Please verify if another Tivesta session "
            "is activate.");
  EXPECT_EQ(boxes.Shown()[0].type, MB_OK);
  // Idle at exit: nothing more is sent or changed.
  EXPECT_EQ(services.Count(SessionClose), 0);
  EXPECT_EQ(Routes(), before);
}

TEST_F(SessionTest, OnAnOlderSystemAFailedNeighbourEntryFallsBackToTheRouteCommands) {
  ScopedVersion older(5);
  host.FailAlways(IpHelperCall::SetIpNetEntry, ERROR_ACCESS_DENIED);
  Run([&](CMainDlg& dlg) {
    ListProduct(dlg, "10.0.0.5");
    OpenWeb(dlg);
    EXPECT_EQ(shell.RouteCommands(),
              (std::vector<std::string>{"delete 10.0.0.5",
                                        "add 10.0.0.5 mask 255.255.255.255 192.168.1.20"}));
    // The route through NextHop was replaced by the on-link one.
    EXPECT_EQ(Routes().back(), "10.0.0.5/255.255.255.255 via 0.0.0.0 if 2 metric 1");
    EXPECT_EQ(Routes().size(), 3u);
  });
}

TEST_F(SessionTest, NoAnswerEndsTheRequestUndoesTheHostAndGivesOpenWebBack) {
  const auto before = Routes();
  // The product's acceptance comes while the timeout is putting the host back.
  services.onRestore = [&] { ProductSends(SessionAccepted); };
  Run([&](CMainDlg& dlg) {
    ListProduct(dlg, "10.0.0.5");
    OpenWeb(dlg);
    ASSERT_EQ(SessionState.load(), SessionRequested);
    dlg.SendMessage(WM_TIMER, ResponseTimerId, 0);
    services.onRestore = nullptr;
    // Undone while the session still stood, so nothing could take it for idle first.
    EXPECT_EQ(services.statesAtRestore, std::vector<std::int32_t>{SessionRequested});
    EXPECT_EQ(SessionState.load(), SessionIdle);
    EXPECT_FALSE(SessionDevice.Get());
    EXPECT_STREQ(SavedRoute.Destination, "");
    EXPECT_FALSE(dlg.IsTimerRunning(ResponseTimerId));
    EXPECT_TRUE(dlg.m_OpenWebButton.IsWindowEnabled());
    EXPECT_EQ(Routes(), before);
    // A second tick (none should come) and another late acceptance change nothing.
    dlg.SendMessage(WM_TIMER, ResponseTimerId, 0);
    ProductSends(SessionAccepted);
    EXPECT_EQ(SessionState.load(), SessionIdle);
    EXPECT_TRUE(shell.OpenedUrls().empty());
    EXPECT_FALSE(dlg.IsTimerRunning(BlinkTimerId));
    EXPECT_FALSE(dlg.IsTimerRunning(AcceptTimerId));
    EXPECT_EQ(Routes(), before);
    // A new Open Web starts a new request.
    services.sent.clear();
    OpenWeb(dlg);
    EXPECT_EQ(SessionState.load(), SessionRequested);
    EXPECT_EQ(services.Count(SessionRequest), 2);
  });
  ASSERT_GE(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].text, "There is no response from KX-100");
  EXPECT_EQ(boxes.Shown()[0].type, MB_OK);
  EXPECT_EQ(boxes.Shown().size(), 1u);
  // The second request was still open at exit: it was ended and undone.
  EXPECT_EQ(services.Count(SessionClose), 10);
  EXPECT_EQ(Routes(), before);
}

TEST_F(SessionTest, TheDevicesCloseCommandEndsTheSessionLikeExit) {
  const auto before = Routes();
  Run([&](CMainDlg& dlg) {
    ListProduct(dlg, "10.0.0.5");
    OpenWeb(dlg);
    Decide(dlg, SessionAcceptedState, WM_SESSION_ACCEPTED);
    services.sent.clear();
    dlg.PostMessage(WM_CLOSE, 0, 0);
    uitest::ProcessEvents();
    EXPECT_TRUE(dlg.IsEnded());
  });
  EXPECT_EQ(services.Count(SessionClose), 10);
  EXPECT_EQ(Routes(), before);
}

TEST_F(SessionTest, ExitWithoutASessionSendsNothingAndTouchesNothing) {
  const auto before = Routes();
  Run([&](CMainDlg& dlg) { ListProduct(dlg, "10.0.0.5"); });
  EXPECT_TRUE(services.sent.empty());
  EXPECT_EQ(host.CallCount(IpHelperCall::DeleteIpForwardEntry), 0);
  EXPECT_EQ(host.CallCount(IpHelperCall::DeleteIpNetEntry), 0);
  EXPECT_EQ(Routes(), before);
}

// A saved route that putting back with IpRoute could not bring back: on link
// (gateway 0.0.0.0, refused by IpRoute's same-subnet check) and with a
// protocol and metric of its own. The restore puts it back exactly.
TEST_F(SessionTest, ASavedOnLinkRouteComesBackWithItsOwnProtocolAndMetric) {
  host.AddRoute("10.0.0.5", "255.255.255.255", "0.0.0.0", kIfIndex, 50, MIB_IPPROTO_DHCP);
  host.FailAlways(IpHelperCall::GetBestRoute, ERROR_NETWORK_UNREACHABLE);
  const auto before = host.Routes();
  Run([&](CMainDlg& dlg) {
    ListProduct(dlg, "10.0.0.5");
    OpenWeb(dlg);
    EXPECT_STREQ(SavedRoute.Gateway, "0.0.0.0");
    EXPECT_EQ(Routes().back(), "10.0.0.5/255.255.255.255 via 0.0.0.0 if 2 metric 1");
    Decide(dlg, SessionAcceptedState, WM_SESSION_ACCEPTED);
  });
  WaitForRouteCommands();
  const auto after = host.Routes();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(0, std::memcmp(&after[i], &before[i], sizeof after[i])) << RouteText(after[i]);
  }
  EXPECT_TRUE(boxes.Texts().empty()) << ::testing::PrintToString(boxes.Texts());
}

// A Refresh during the session lists another device first: row SelectedIndex
// (0) now shows it. Acceptance, the no-answer message, the closes and the undo
// all stay with the device the session was opened for.
TEST_F(SessionTest, ARefreshThatReordersTheRowsLeavesTheSessionWithItsDevice) {
  const std::uint8_t otherMac[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x60};
  auto refresh = [&](CMainDlg& dlg) {
    ClearProductTable();
    dlg.m_ProductList.DeleteAllItems();
    FirstProductFlag = 0;
    ListProduct(dlg, "10.0.0.7", 3, "https://", otherMac, "KX-200");
    ListProduct(dlg, "10.0.0.5");
    // The selection follows the session's device to its new row.
    ASSERT_EQ(SelectedIndex.load(), 1);
    ASSERT_EQ(dlg.m_ProductList.GetItemText(1, 4), "##");
  };
  const auto before = Routes();
  for (const bool accepted : {true, false}) {
    SCOPED_TRACE(accepted ? "accepted, then Exit" : "no answer");
    services.sent.clear();
    boxes.Clear();
    Run([&](CMainDlg& dlg) {
      ListProduct(dlg, "10.0.0.5");
      OpenWeb(dlg);
      refresh(dlg);
      if (accepted) {
        Decide(dlg, SessionAcceptedState, WM_SESSION_ACCEPTED);
        EXPECT_EQ(shell.OpenedUrls().back(), "http://10.0.0.5");
        OpenWeb(dlg);
        EXPECT_EQ(shell.OpenedUrls().back(), "http://10.0.0.5");
      } else {
        dlg.SendMessage(WM_TIMER, ResponseTimerId, 0);
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"There is no response from KX-100"});
        EXPECT_EQ(Routes(), before);
      }
    });
    for (const auto& sent : services.sent) EXPECT_EQ(sent.ip, "10.0.0.5") << sent.command;
    EXPECT_EQ(services.Count(SessionClose), accepted ? 10 : 0);
    EXPECT_EQ(Routes(), before);
  }
}

// Exit during a session: the device's commands stop being acted on first, then
// the closes go out, then discovery stops, then the host is put back, then the
// helper stops, all before the single-instance lock is released.
TEST_F(SessionTest, TheShutDownStopsCommandsFirstAndRestoresOnceDiscoveryHasStopped) {
  const auto before = Routes();
  std::string pinnedAtStop;
  services.onEndDiscovery = [&] {
    // A device's address change that the receiver still had in hand.
    testdevice::Reply moved;
    moved.type = AddressChanged;
    moved.mac = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    moved.ip = {10, 0, 0, 9};
    std::vector<std::uint8_t> bytes = testdevice::Bytes(moved);
    std::memcpy(&bytes[datagram_offset::DstMac], AdapterTable[0].AdapterMac, 6);
    HandleSessionCommand(bytes.data());
    pinnedAtStop = SessionDevice.Get() ? SessionDevice.Get()->Ip : "none";
  };
  Run([&](CMainDlg& dlg) {
    ListProduct(dlg, "10.0.0.5");
    OpenWeb(dlg);
    Decide(dlg, SessionAcceptedState, WM_SESSION_ACCEPTED);
  });
  std::vector<std::string> expected(10, "close");
  expected.insert(expected.end(), {"end discovery", "restore", "stop helper"});
  EXPECT_EQ(services.events, expected);
  EXPECT_EQ(pinnedAtStop, "10.0.0.5");
  EXPECT_EQ(InstanceMutex, nullptr);
  EXPECT_EQ(Routes(), before);
  EXPECT_FALSE(SessionDevice.Get());
}

TEST_F(SessionTest, OpenWebRefusesAProductWhoseAddressWouldCaptureOtherTraffic) {
  // Every address goes the way of a session, so each one is judged.
  host.FailAlways(IpHelperCall::GetBestRoute, ERROR_NETWORK_UNREACHABLE);
  const auto before = Routes();
  struct Case {
    const char* ip;
    const char* kind;
  };
  const Case refused[] = {
      {"192.168.1.20", "one of this PC's own addresses"},
      {"192.168.1.0", "the network address of one of this PC's subnets"},
      {"192.168.1.255", "the broadcast address of one of this PC's subnets"},
      {"192.168.1.1", "the gateway of one of this PC's routes"},
      {"0.0.0.0", "an unspecified address"},
      {"127.0.0.1", "a loopback address"},
      {"224.0.0.1", "a multicast address"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.ip);
    boxes.Clear();
    Run([&](CMainDlg& dlg) {
      ListProduct(dlg, c.ip);
      OpenWeb(dlg);
      EXPECT_EQ(SessionState.load(), SessionIdle);
      EXPECT_TRUE(dlg.m_OpenWebButton.IsWindowEnabled());
    });
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{std::string(kUnusableAddressStart) + c.ip +
                                                      " is " + c.kind + kUnusableAddressEnd});
    EXPECT_EQ(boxes.Shown()[0].type, MB_OK | MB_ICONWARNING);
    EXPECT_EQ(Routes(), before);
  }
  EXPECT_EQ(notices, 0);
  EXPECT_TRUE(services.sent.empty());
  EXPECT_TRUE(shell.RouteCommands().empty());

  // A device elsewhere, and one on the PC's own subnet that the host does not
  // reach as it stands, get their session; the host is as it was afterwards.
  for (const char* allowed : {"10.0.0.5", "192.168.1.77"}) {
    SCOPED_TRACE(allowed);
    Run([&](CMainDlg& dlg) {
      ListProduct(dlg, allowed);
      OpenWeb(dlg);
      EXPECT_EQ(SessionState.load(), SessionRequested);
      EXPECT_EQ(Routes().back(),
                std::string(allowed) + "/255.255.255.255 via 0.0.0.0 if 2 metric 1");
    });
    EXPECT_EQ(Routes(), before);
  }
  EXPECT_EQ(notices, 2);
}

TEST_F(SessionTest, WithoutThePrivilegeOpenWebSaysSoAgainAndStartsNothing) {
  SetNetworkPrivilegeForTesting(false);
  services.helper.privileged = false;
  services.helper.problem = "Run once as root: /opt/tivesta/grant-capabilities";
  const auto before = Routes();
  Run([&](CMainDlg& dlg) {
    uitest::ProcessEvents();  // the start-up notice
    ListProduct(dlg, "10.0.0.5");
    OpenWeb(dlg);
    EXPECT_EQ(SessionState.load(), SessionIdle);
    EXPECT_FALSE(SessionDevice.Get());
    EXPECT_TRUE(dlg.m_OpenWebButton.IsWindowEnabled());
  });
  const std::string text =
      std::string(kNoPrivilegeText) + "Run once as root: /opt/tivesta/grant-capabilities";
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{text, text}));
  EXPECT_EQ(notices, 0);
  EXPECT_TRUE(services.sent.empty());
  EXPECT_TRUE(shell.RouteCommands().empty());
  EXPECT_EQ(Routes(), before);
}

TEST_F(SessionTest, AFailedRestoreIsToldOnceWithTheSystemsText) {
  host.FailNext(IpHelperCall::RestoreIpTables, ERROR_ACCESS_DENIED);
  Run([&](CMainDlg& dlg) {
    ListProduct(dlg, "10.0.0.5");
    OpenWeb(dlg);
    Decide(dlg, SessionDeniedState, WM_SESSION_DENIED);
    EXPECT_EQ(SessionState.load(), SessionIdle);
  });
  ASSERT_EQ(boxes.Shown().size(), 2u);
  EXPECT_EQ(boxes.Shown()[0].text, FormatSystemMessage(ERROR_ACCESS_DENIED));
  EXPECT_EQ(boxes.Shown()[0].type, MB_OK | MB_ICONWARNING);
  EXPECT_EQ(boxes.Shown()[1].text.rfind(kDeniedTextStart, 0), 0u);
}

// The list changes behind the different-subnet notice (a new run lists other
// devices first): Open Web goes on only for the device the highlighted row
// still lists. When it lists another one (or none), nothing changes, no
// device is asked, and the user is told why in one sentence.
TEST_F(SessionTest, OpenWebGoesOnAfterTheNoticeOnlyForTheDeviceStillHighlighted) {
  const std::uint8_t otherMac[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x60};
  const auto before = Routes();
  struct Case {
    const char* what;
    std::function<void(CMainDlg&)> behindTheNotice;
    bool goesOn;
  };
  const auto relist = [&](CMainDlg& dlg, bool pickedFirst) {
    ClearProductTable();
    dlg.m_ProductList.DeleteAllItems();
    FirstProductFlag = 0;
    if (pickedFirst) ListProduct(dlg, "10.0.0.5");
    ListProduct(dlg, "10.0.0.7", 3, "http://", otherMac, "KX-200");
    if (!pickedFirst) ListProduct(dlg, "10.0.0.5");
  };
  const Case cases[] = {
      {"a device answers late",
       [&](CMainDlg& dlg) { ListProduct(dlg, "10.0.0.7", 3, "http://", otherMac, "KX-200"); },
       true},
      {"a new run lists it first again", [&](CMainDlg& dlg) { relist(dlg, true); }, true},
      {"a new run lists another device first", [&](CMainDlg& dlg) { relist(dlg, false); }, false},
      {"a new run has listed nothing yet",
       [&](CMainDlg& dlg) {
         ClearProductTable();
         dlg.m_ProductList.DeleteAllItems();
         FirstProductFlag = 0;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    services.sent.clear();
    boxes.Clear();
    const std::size_t routeCommands = shell.RouteCommands().size();
    whileNoticeOpen = c.behindTheNotice;
    Run([&](CMainDlg& dlg) {
      ListProduct(dlg, "10.0.0.5");
      OpenWeb(dlg);
      EXPECT_EQ(SessionState.load(), c.goesOn ? SessionRequested : SessionIdle);
      if (c.goesOn) {
        EXPECT_EQ(SessionDevice.Get()->Ip, std::string("10.0.0.5"));
        EXPECT_EQ(Routes().back(), "10.0.0.5/255.255.255.255 via 0.0.0.0 if 2 metric 1");
      } else {
        EXPECT_FALSE(SessionDevice.Get());
        EXPECT_EQ(Routes(), before);
        EXPECT_TRUE(services.sent.empty());
        EXPECT_EQ(shell.RouteCommands().size(), routeCommands);
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kPickChangedText});
      }
    });
    whileNoticeOpen = nullptr;
    EXPECT_EQ(Routes(), before);
  }
}

// The helper dies while a request waits for its answer or while a session
// runs: either way the session ends at once (a late acceptance opens no
// browser to a device whose route the new helper took away), the session
// lock is free for `tivesta open`, and the selection, the highlight and the
// device Open Web acts on agree, also after a Refresh that did not list the
// session's device.
TEST_F(SessionTest, TheHelpersDeathEndsAnySessionFreesTheLockAndKeepsOneSelection) {
  const std::uint8_t otherMac[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x60};
  const auto before = Routes();
  for (const bool accepted : {false, true}) {
    for (const bool relisted : {true, false}) {
      SCOPED_TRACE(std::string(accepted ? "accepted" : "requested") +
                   (relisted ? "" : ", a Refresh did not list the device"));
      Run([&](CMainDlg& dlg) {
        QWidget* list = dlg.GetDlgItemWidget(IDC_PRODUCT_LIST);
        ListProduct(dlg, "10.0.0.7", 3, "http://", otherMac, "KX-200");
        ListProduct(dlg, "10.0.0.5");
        ASSERT_EQ(uitest::PerformListGesture(list, "left 1"), "");
        OpenWeb(dlg);
        ASSERT_EQ(SessionState.load(), SessionRequested);
        if (accepted) Decide(dlg, SessionAcceptedState, WM_SESSION_ACCEPTED);
        os::SessionLock other;
        EXPECT_EQ(other.Take(), os::SessionLock::Result::Held);
        if (!relisted) {
          ClearProductTable();
          dlg.m_ProductList.DeleteAllItems();
          FirstProductFlag = 0;
          ListProduct(dlg, "10.0.0.7", 3, "http://", otherMac, "KX-200");
        }
        const std::size_t urls = shell.OpenedUrls().size();

        services.HelperEnds("it was killed by signal 9 (SIGKILL)");
        uitest::ProcessEvents();
        EXPECT_EQ(SessionState.load(), SessionIdle);
        EXPECT_FALSE(SessionDevice.Get());
        EXPECT_EQ(Routes(), before);
        EXPECT_EQ(other.Take(), os::SessionLock::Result::Taken);
        other.Release();
        // The device's answer to the request that died with the helper.
        ProductSends(SessionAccepted);
        EXPECT_EQ(SessionState.load(), SessionIdle);
        EXPECT_EQ(shell.OpenedUrls().size(), urls);

        const int row = relisted ? 1 : 0;
        EXPECT_EQ(uitest::ShownSelection(dlg), uitest::OneSelection(row));
        // A later answer moves nothing.
        ListProduct(dlg, "10.0.0.9", 3, "http://", kProductMac, "KX-100");
        EXPECT_EQ(uitest::ShownSelection(dlg), uitest::OneSelection(row));
        OpenWeb(dlg);
        ASSERT_TRUE(SessionDevice.Get()) << ::testing::PrintToString(boxes.Texts());
        EXPECT_EQ(SessionDevice.Get()->Ip, std::string(relisted ? "10.0.0.5" : "10.0.0.7"));
      });
      EXPECT_EQ(Routes(), before);
    }
  }
}

// The device's denial is decided while the response timer's end puts the
// host back; its message waits behind the timer's box. It finds the session
// ended: no second box, no second undo.
TEST_F(SessionTest, ADenialQueuedBehindTheTimeoutChangesNothingMore) {
  const auto before = Routes();
  Run([&](CMainDlg& dlg) {
    ListProduct(dlg, "10.0.0.5");
    OpenWeb(dlg);
    ASSERT_EQ(SessionState.load(), SessionRequested);
    services.onRestore = [&] {
      SessionState = SessionDeniedState;
      dlg.PostMessage(WM_SESSION_DENIED, 0, 0);
    };
    dlg.SendMessage(WM_TIMER, ResponseTimerId, 0);
    services.onRestore = nullptr;
    uitest::ProcessEvents();
    EXPECT_EQ(SessionState.load(), SessionIdle);
    EXPECT_TRUE(dlg.m_OpenWebButton.IsWindowEnabled());
  });
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"There is no response from KX-100"});
  EXPECT_EQ(services.statesAtRestore, std::vector<std::int32_t>{SessionRequested});
  EXPECT_EQ(Routes(), before);
}

TEST_F(SessionTest, TwoRouteListDoubleClicksWithinFiveSecondsRestartTheUtility) {
  auto doubleClick = [](CMainDlg& dlg) {
    NMITEM click{IDC_ROUTE_LIST, NM_DBLCLK, 0, -1};
    dlg.WindowProc(WM_NOTIFY, IDC_ROUTE_LIST, reinterpret_cast<LPARAM>(&click));
    uitest::ProcessEvents();
  };
  // 6 seconds apart: nothing; a third 2 seconds later starts a new gesture.
  Run([&](CMainDlg& dlg) {
    doubleClick(dlg);
    clock.AdvanceMs(6000);
    doubleClick(dlg);
    clock.AdvanceMs(2000);
    doubleClick(dlg);
    EXPECT_FALSE(dlg.IsEnded());
    EXPECT_EQ(RestartClicks, 1);
  });
  EXPECT_EQ(shell.ProcessesStarted(), 0);
  EXPECT_EQ(clock.SleepCount(5000), 0);

  // 3 seconds apart: the window closes, and 5 seconds after the clean-up the
  // program is started again.
  bool ended = false;
  Run([&](CMainDlg& dlg) {
    doubleClick(dlg);
    clock.AdvanceMs(3000);
    doubleClick(dlg);
    ended = dlg.IsEnded();
  });
  EXPECT_TRUE(ended);
  EXPECT_EQ(clock.SleepCount(5000), 1);
  ASSERT_EQ(shell.ProcessesStarted(), 1);
  EXPECT_EQ(shell.Requests().back(), (ShellRequest{"create", "Tivesta.exe", "", SW_SHOWNORMAL}));
  EXPECT_EQ(InstanceMutex, nullptr);
}

}  // namespace
