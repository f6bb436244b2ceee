// The adapters following the ports, on the in-memory host: the program's own
// enumeration and port watch over the fake, with discovery's calls recorded
// (no sockets) and a face that records what it is told.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/adapter_table.h"
#include "core/product_table.h"
#include "core/session_state.h"
#include "platform/iphlp/fake/fake_ip_helper.h"
#include "platform/kernel/clock.h"
#include "platform/net/inet.h"
#include "platform/ui/memory_list_view.h"
#include "platform/ui/message_box.h"
#include "session/linked_services.h"
#include "session/port_follower.h"
#include "session/web_session.h"

namespace {

using os::DWORD;

// The host network for real (on the fake), discovery recorded.
class Services : public LinkedMainServices {
 public:
  // Shared with Face, so one log shows discovery calls and face calls interleaved in the order
  // they happened.
  std::vector<std::string>& log;
  // The test that sets 0 expects the follower to ask the face for one search of every adapter
  // after the batch.
  int searchResult = 1;  // 1: within the running discovery
  // Handed out once, after the host's own events, then cleared.
  std::vector<os::PortEvent> injected;
  int restores = 0;

  explicit Services(std::vector<std::string>& calls) : log(calls) {}
  int AddKXFindAdapter(int index) override {
    log.push_back("socket " + std::to_string(index));
    return 1;
  }
  int SearchKXFindAdapter(int index) override {
    log.push_back("search " + std::to_string(index));
    return searchResult;
  }
  int DropKXFindAdapter(int index) override {
    log.push_back("close " + std::to_string(index));
    return 1;
  }
  int ReopenKXFindAdapter(int index) override {
    log.push_back("reopen " + std::to_string(index));
    return 1;
  }
  // The host's queued events come first, so an injected snapshot is seen after the changes of the
  // same batch.
  std::vector<os::PortEvent> TakePortEvents() override {
    auto events = LinkedMainServices::TakePortEvents();
    for (auto& e : injected) events.push_back(std::move(e));
    injected.clear();
    return events;
  }
  // Counts the undo requests and reports success without touching any host table.
  DWORD RestoreHostTables() override {
    ++restores;
    return os::NO_ERROR;
  }
};

// Records in the shared log what the follower tells it, and keeps the adapter list, the link-local
// offers and whether the timer runs.
class Face : public PortFace {
 public:
  std::vector<std::string>& log;
  os::MemoryListView adapters;
  std::string follows;  // empty: every port
  std::vector<std::vector<os::UnaddressedPort>> offers;
  bool timer = false;

  explicit Face(std::vector<std::string>& calls) : log(calls) {}
  os::ListView* AdapterList() override { return &adapters; }
  bool Follows(const std::string& port) override { return follows.empty() || port == follows; }
  void SearchEveryAdapter() override { log.push_back("search every adapter"); }
  void PortChanged(const PortChange& c) override {
    // Indexed by the kind's numeric value, so this order must follow the order of PortChange's
    // kinds.
    static const char* const kinds[] = {"listed", "readdressed", "connected", "address lost",
                                        "removed"};
    // Kind, row index, port name and the address when there is one; an index of -1 means the port
    // has no row.
    log.push_back(std::string(kinds[static_cast<int>(c.kind)]) + " " + std::to_string(c.index) +
                  " " + c.port + (c.address.empty() ? "" : " " + c.address));
  }
  void OfferLinkLocal(const std::vector<os::UnaddressedPort>& ports) override {
    offers.push_back(ports);
  }
  void SetTimer(os::UINT, os::UINT) override { timer = true; }
  void KillTimer(os::UINT) override { timer = false; }

  std::string Row(int i) {
    return adapters.GetItemText(i, 0) + "/" + adapters.GetItemText(i, 2) + "/" +
           adapters.GetItemText(i, 3);
  }
};

class PortFollowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAdapterTable();
    ClearProductTable();
    ResetSessionState();
    host_.AddInterface(1, "lo", {});
    host_.SetLinkState(1, true, true, false);
    host_.AddAddress(1, "127.0.0.1", "255.0.0.0");
    host_.AddInterface(2, "eth0", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
    host_.AddAddress(2, "192.168.1.10", "255.255.255.0");
    services_.ShowIpAddrTable(&face_.adapters);
    ASSERT_EQ(face_.adapters.GetItemCount(), 1);
    // One Follow drains whatever Start queued, and the log must stay empty, so each test sees only
    // its own changes.
    ASSERT_TRUE(follower_.Start([] {}));
    Follow();
    ASSERT_TRUE(log_.empty()) << ::testing::PrintToString(log_);
  }
  // Clears the log first, so the result is only this round's calls.
  std::vector<std::string> Follow() {
    log_.clear();
    follower_.Follow();
    return log_;
  }
  using Calls = std::vector<std::string>;

  // The clock and IP helper scopes are declared before the services and the follower, so those are
  // built against the fakes and destroyed before them.
  os::RecordingMessageBoxes boxes_;
  os::FakeClock clock_;
  os::ScopedClock useClock_{&clock_};
  os::FakeIpHelper host_;
  os::ScopedIpHelperBackend use_{host_};
  std::vector<std::string> log_;
  Services services_{log_};
  Face face_{log_};
  PortFollower follower_{services_, face_};
};

TEST_F(PortFollowerTest, AnAddressIsListedSearchedLostAndGivenBackOnItsOwnRow) {
  host_.AddInterface(7, "eth1", {0x02, 0, 0, 0, 0, 7});
  // A port without an address gets no row and no socket: it is reported with index -1.
  EXPECT_EQ(Follow(), Calls{"connected -1 eth1"}) << "no address, nothing to list";
  host_.AddAddress(7, "192.168.5.10", "255.255.255.0");
  // The socket, then the search, then the face: the new row is index 1, after eth0.
  EXPECT_EQ(Follow(), (Calls{"socket 1", "search 1", "listed 1 eth1 192.168.5.10"}));
  EXPECT_EQ(face_.Row(1), "eth1/192.168.5.10/255.255.255.0");
  EXPECT_EQ(AdapterTable[1].IfIndex, 7u);

  // The session (if any) hears of it before the socket closes.
  host_.RemoveAddress(7, "192.168.5.10");
  // The row stays, its name marked "(no address)" and its addresses zeroed, so the next address
  // can reuse it.
  EXPECT_EQ(Follow(), (Calls{"address lost 1 eth1 192.168.5.10", "close 1"}));
  EXPECT_EQ(face_.Row(1), "eth1 (no address)/0.0.0.0/0.0.0.0");
  EXPECT_STREQ(AdapterTable[1].AdapterIp, "0.0.0.0");

  // Another address (DHCP's next lease): the same row, its socket again.
  host_.AddAddress(7, "10.3.0.2", "255.255.0.0");
  // "reopen" and "readdressed" rather than "socket" and "listed": the row keeps index 1 and the
  // count stays 2.
  EXPECT_EQ(Follow(), (Calls{"reopen 1", "search 1", "readdressed 1 eth1 10.3.0.2"}));
  EXPECT_EQ(face_.Row(1), "eth1/10.3.0.2/255.255.0.0");
  EXPECT_EQ(face_.adapters.GetItemCount(), 2);
  EXPECT_TRUE(boxes_.Texts().empty());
}

TEST_F(PortFollowerTest, ARemovedPortIsMarkedAndComesBackOnItsRowUnderItsName) {
  host_.AddInterface(7, "usb0", {0x02, 0, 0, 0, 0, 7});
  host_.AddAddress(7, "192.168.5.10", "255.255.255.0");
  Follow();
  host_.RemoveInterface(7);
  // "removed" still carries the last address of the port.
  EXPECT_EQ(Follow(), (Calls{"removed 1 usb0 192.168.5.10", "close 1"}));
  EXPECT_EQ(face_.Row(1), "usb0 (removed)/0.0.0.0/0.0.0.0");

  // Plugged in again: a new index, the same name, the same row.
  host_.AddInterface(9, "usb0", {0x02, 0, 0, 0, 0, 7});
  host_.AddAddress(9, "192.168.5.11", "255.255.255.0");
  // The port is matched by name, not by interface index: index 9 takes over row 1, and the table's
  // IfIndex follows.
  EXPECT_EQ(Follow(), (Calls{"reopen 1", "search 1", "readdressed 1 usb0 192.168.5.11"}));
  EXPECT_EQ(face_.Row(1), "usb0/192.168.5.11/255.255.255.0");
  EXPECT_EQ(AdapterTable[1].IfIndex, 9u);

  // Its address first, then the port, in two batches: the row ends up saying "removed".
  host_.RemoveAddress(9, "192.168.5.11");
  EXPECT_EQ(Follow(), (Calls{"address lost 1 usb0 192.168.5.11", "close 1"}));
  host_.RemoveInterface(9);
  // The address was lost in the previous batch, so the removal makes no calls; only the row text
  // changes to "(removed)".
  EXPECT_EQ(Follow(), Calls{});
  EXPECT_EQ(face_.Row(1), "usb0 (removed)/0.0.0.0/0.0.0.0");
}

TEST_F(PortFollowerTest, WhatCannotBeSearchedWithinARunStartsOneRunForAll) {
  services_.searchResult = 0;  // nothing listed yet: a new run loses nothing
  host_.AddInterface(7, "eth1", {0x02, 0, 0, 0, 0, 7});
  Follow();
  host_.AddAddress(7, "192.168.5.10", "255.255.255.0");
  host_.AddAddress(7, "192.168.6.10", "255.255.255.0");
  // Each address is still listed with its own socket; the single "search every adapter" comes
  // after the whole batch, not once per address.
  EXPECT_EQ(Follow(), (Calls{"socket 1", "search 1", "listed 1 eth1 192.168.5.10", "socket 2",
                             "search 2", "listed 2 eth1 192.168.6.10", "search every adapter"}));
}

TEST_F(PortFollowerTest, ACablePluggedInSearchesItsPortAgainAndLoopbackAndFullTablesAreLeftOut) {
  // Unplugging makes no calls; plugging in again searches row 0 and reports it connected.
  host_.SetLinkState(2, true, false);
  EXPECT_EQ(Follow(), Calls{}) << "a cable pulled changes nothing";
  host_.SetLinkState(2, true, true);
  EXPECT_EQ(Follow(), (Calls{"search 0", "connected 0 eth0"}));

  // A second loopback address gets a row like any other.
  host_.AddAddress(1, "127.0.0.2", "255.0.0.0");
  EXPECT_EQ(Follow(), (Calls{"socket 1", "search 1", "listed 1 lo 127.0.0.2"}))
      << "only 127.0.0.1 is left out, as at start-up";
  // eth0 at row 0, lo at row 1 and nine more make eleven, one past the table; the extra one gets
  // no row.
  for (int i = 0; i < 9; ++i) {
    host_.AddAddress(2, ("192.168.2." + std::to_string(i + 1)).c_str(), "255.255.255.0");
  }
  Follow();
  EXPECT_EQ(face_.adapters.GetItemCount(), MaxAdapters) << "ten, as the table holds";
}

TEST_F(PortFollowerTest, ACommandLineFollowingOnePortListsOnlyThatOne) {
  // Follows filters by name, so eth1 gets no row and no call, and eth2 takes row 1.
  face_.follows = "eth2";
  host_.AddInterface(7, "eth1", {0x02, 0, 0, 0, 0, 7});
  host_.AddAddress(7, "192.168.5.10", "255.255.255.0");
  host_.AddInterface(8, "eth2", {0x02, 0, 0, 0, 0, 8});
  host_.AddAddress(8, "192.168.6.10", "255.255.255.0");
  EXPECT_EQ(Follow(), (Calls{"socket 1", "search 1", "listed 1 eth2 192.168.6.10"}));
}

// Notifications lost in an overflow: the snapshot that follows is all there is.
TEST_F(PortFollowerTest, ASnapshotWithoutAListedAddressLosesItAndOneWithANewAddressListsIt) {
  os::PortEvent snapshot;
  snapshot.kind = os::PortEvent::Kind::Snapshot;
  snapshot.links = {os::PortLink{2, "eth0", true, true, true}};
  snapshot.addresses = {os::PortAddress{2, os::inet_addr("192.168.1.77"), 0x00FFFFFF}};
  services_.injected.push_back(snapshot);
  host_.RemoveAddress(2, "192.168.1.10");
  host_.AddAddress(2, "192.168.1.77", "255.255.255.0");
  const Calls calls = Follow();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "address lost 0 eth0 192.168.1.10");
  EXPECT_EQ(face_.Row(0), "eth0/192.168.1.77/255.255.255.0");
}

TEST_F(PortFollowerTest, AWiredPortUpWithoutAnAddressIsOfferedOneOnceAfterItSettled) {
  host_.AddInterface(7, "eth1", {0x02, 0, 0, 0, 0, 7});
  host_.AddInterface(8, "br0", {0x02, 0, 0, 0, 0, 8});
  // br0's link state keeps it out of the offer.
  host_.SetLinkState(8, true, true, false);  // not a port of its own
  host_.AddInterface(9, "eth3", {0x02, 0, 0, 0, 0, 9});
  // eth3 is marked as asked already, so it is not offered.
  follower_.MarkOffered("eth3");  // asked at start-up already
  Follow();
  EXPECT_TRUE(face_.timer);
  // 500 ms short of the settle time, the timer fires but offers nothing.
  clock_.AdvanceMs(PortFollower::kOfferSettleMs - 500);
  follower_.OnTimer(PortFollower::kOfferTimerId);
  EXPECT_TRUE(face_.offers.empty()) << "DHCP may still answer";
  clock_.AdvanceMs(500);
  // OnTimer returns false for an id not its own and true for its timer.
  EXPECT_FALSE(follower_.OnTimer(PortFollower::kOfferTimerId + 1));
  EXPECT_TRUE(follower_.OnTimer(PortFollower::kOfferTimerId));
  // One offer holding eth1 alone, and the timer is killed afterwards.
  ASSERT_EQ(face_.offers.size(), 1u);
  ASSERT_EQ(face_.offers[0].size(), 1u);
  EXPECT_EQ(face_.offers[0][0].name, "eth1");
  EXPECT_EQ(face_.offers[0][0].ifIndex, 7u);
  EXPECT_FALSE(face_.timer);

  // Once per port and run: down and up again, it is not asked again.
  host_.SetLinkState(7, false, false);
  host_.SetLinkState(7, true, true);
  Follow();
  // The port went down and up again, yet no timer starts: it was offered once already.
  EXPECT_FALSE(face_.timer);

  // A port that gets its address in time is not asked.
  host_.AddInterface(10, "eth4", {0x02, 0, 0, 0, 0, 10});
  Follow();
  clock_.AdvanceMs(1000);
  // eth4 gets its address 1000 ms in, before the settle time, so it leaves the unaddressed ports
  // and the offer count stays 1.
  host_.AddAddress(10, "192.168.9.2", "255.255.255.0");
  Follow();
  clock_.AdvanceMs(PortFollower::kOfferSettleMs);
  follower_.OnTimer(PortFollower::kOfferTimerId);
  EXPECT_EQ(face_.offers.size(), 1u);
  EXPECT_FALSE(follower_.StillUnaddressed(10));
}

TEST_F(PortFollowerTest, AClaimedAddressIsListedOnceWhetherItsNoticeCameFirstOrNot) {
  host_.AddInterface(7, "eth1", {0x02, 0, 0, 0, 0, 7});
  Follow();
  host_.AddAddress(7, "169.254.7.7", "255.255.0.0");
  log_.clear();
  // FollowAddress lists the address at once; the later Follow sees the host's notice of the same
  // address and adds nothing, so there are still two rows.
  EXPECT_TRUE(follower_.FollowAddress(7, "169.254.7.7"));
  EXPECT_EQ(log_, (Calls{"socket 1", "search 1", "listed 1 eth1 169.254.7.7"}));
  EXPECT_EQ(Follow(), Calls{});
  EXPECT_EQ(face_.adapters.GetItemCount(), 2);
}

// Records what it is told; BeforeHostChange always agrees and SetTimer hands back the id it gets.
class SessionFaceStub : public SessionFace {
 public:
  void Tell(const std::string& text, os::UINT) override { told.push_back(text); }
  void TellMissingPrivileges() override {}
  bool BeforeHostChange() override { return true; }
  os::ListView* RouteList() override { return &routes; }
  os::UINT SetTimer(os::UINT id, os::UINT) override { return id; }
  void KillTimer(os::UINT) override {}
  void OpenUrl(const char*, const char*) override {}
  std::vector<std::string> told;
  os::MemoryListView routes;
};

TEST_F(PortFollowerTest, ASessionOnALostPortEndsWithTheUndoAndOneSentence) {
  SessionFaceStub face;
  WebSession session(services_, face);
  ProductRecord product{};
  std::snprintf(product.ProductModel, sizeof product.ProductModel, "KX-200");
  product.Ip.Set("10.0.1.5");
  product.AdapterIndex = 1;
  // Nothing is pinned yet, so no session ends and nothing is undone.
  EXPECT_EQ(session.EndOnLostPort(1, "eth1", true, "192.168.5.10"), std::nullopt) << "no session";
  SessionDevice.Pin(product);
  SessionState.store(SessionAcceptedState);
  // The pinned device is on row 1, so a loss on row 0 leaves the session as it is.
  EXPECT_EQ(session.EndOnLostPort(0, "eth0", true, "192.168.1.10"), std::nullopt)
      << "another port's";
  EXPECT_EQ(services_.restores, 0);
  // true selects the "removed" sentence; ending runs the undo once, sets the state to idle and
  // unpins the device.
  EXPECT_EQ(session.EndOnLostPort(1, "eth1", true, "192.168.5.10"),
            "The network port eth1 was removed, so the session with KX-200 has ended.");
  EXPECT_EQ(services_.restores, 1);
  EXPECT_EQ(SessionState.load(), SessionIdle);
  EXPECT_FALSE(SessionDevice.Get().has_value());

  SessionDevice.Pin(product);
  SessionState.store(SessionRequested);
  // A requested session ends too; false selects the lost-address sentence, which names the
  // address.
  EXPECT_EQ(session.EndOnLostPort(1, "eth1", false, "192.168.5.10"),
            "The network port eth1 lost its address 192.168.5.10, so the session with KX-200 has "
            "ended.");
  // The sentences are returned to the caller, never told through the face.
  EXPECT_TRUE(face.told.empty());
}

}  // namespace
