// The port watch on both hosts: the in-memory one, where a test adds and
// removes interfaces and addresses, and the kernel, in a namespace of its
// own, where veth pairs come and go. The same steps, the same picture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "platform/iphlp/fake/fake_ip_helper.h"
#include "platform/iphlp/port_watch.h"
#include "platform/net/inet.h"
#include "tests/iphlp/netns.h"

namespace {

using namespace std::chrono_literals;
using os::PortEvent;

// What a face learns from the events: the links by name and their addresses.
struct Picture {
  // Keyed by interface index, so a Link event for a known port overwrites its earlier state.
  std::map<os::DWORD, os::PortLink> links;
  std::set<std::pair<os::DWORD, std::string>> addresses;  // (port, "a.b.c.d/m.m.m.m")
  // Counts Snapshot events; more than one means the watch listed everything again.
  int snapshots = 0;
  // Kept apart from links, since a gone port's entry is erased there.
  std::set<std::string> gone;  // names told gone

  // A Snapshot replaces the whole picture, Link upserts, and the Gone kinds erase; applying events
  // in the order taken yields the host's current state.
  void Apply(const PortEvent& e) {
    const auto text = [](const os::PortAddress& a) {
      // One conversion at a time: inet_ntoa's text is overwritten by the next.
      std::string text = os::inet_ntoa(a.address);
      text += "/";
      text += os::inet_ntoa(a.mask);
      return text;
    };
    switch (e.kind) {
      case PortEvent::Kind::Snapshot:
        ++snapshots;
        // Cleared first so ports or addresses that vanished while notifications were lost do not
        // linger after a relist.
        links.clear();
        addresses.clear();
        for (const auto& l : e.links) links[l.ifIndex] = l;
        for (const auto& a : e.addresses) addresses.insert({a.ifIndex, text(a)});
        break;
      case PortEvent::Kind::Link:
        links[e.link.ifIndex] = e.link;
        break;
      case PortEvent::Kind::LinkGone:
        gone.insert(e.link.name);
        links.erase(e.link.ifIndex);
        break;
      case PortEvent::Kind::Address:
        addresses.insert({e.address.ifIndex, text(e.address)});
        break;
      case PortEvent::Kind::AddressGone:
        // Erases only an exact text match, so the event's address and mask must convert to the
        // same string as when it was added.
        addresses.erase({e.address.ifIndex, text(e.address)});
        break;
    }
  }
  // Linear search by name; the pointer stays valid only until the next Apply erases or clears that
  // entry.
  const os::PortLink* Link(const std::string& name) const {
    for (const auto& [index, link] : links) {
      if (link.name == name) return &link;
    }
    return nullptr;
  }
  // False when the named port is absent, even if an address under its old index were still stored.
  bool Holds(const std::string& name, const std::string& address) const {
    const os::PortLink* link = Link(name);
    return link != nullptr && addresses.count({link->ifIndex, address}) != 0;
  }
};

// One host of either kind, changed by the test.
class Host {
 public:
  // Hosts are owned through std::unique_ptr<Host>, so deletion goes through this base.
  virtual ~Host() = default;
  // A port and its peer (the kernel's veth pair), down, without addresses.
  virtual void AddPort(const std::string& name) = 0;
  virtual void AddAddress(const std::string& name, const std::string& address,
                          const std::string& mask) = 0;
  virtual void RemoveAddress(const std::string& name, const std::string& address,
                             const std::string& mask) = 0;
  // Up with its peer up (carrier), up with its peer down (no carrier), down.
  virtual void SetState(const std::string& name, bool up, bool carrier) = 0;
  virtual void RemovePort(const std::string& name) = 0;
};

class FakeHost : public Host {
 public:
  // fake_ is declared before use_, so the fake exists when it is installed as the backend and
  // outlives the scope that uses it.
  FakeHost() : use_(fake_) {}
  void AddPort(const std::string& name) override {
    // Indexes start at 10 and rise per port: the first port gets 10, the next 11; the last MAC
    // byte repeats the index.
    const os::DWORD index = next_++;
    indexes_[name] = index;
    fake_.AddInterface(index, name, {0x02, 0, 0, 0, 0, static_cast<os::BYTE>(index)});
    // Starts down without carrier, as a fresh veth pair does on the kernel host.
    fake_.SetLinkState(index, false, false);
  }
  void AddAddress(const std::string& name, const std::string& address,
                  const std::string& mask) override {
    fake_.AddAddress(indexes_.at(name), address.c_str(), mask.c_str());
  }
  void RemoveAddress(const std::string& name, const std::string& address,
                     const std::string&) override {
    // The fake removes by address alone, so the mask is not passed.
    fake_.RemoveAddress(indexes_.at(name), address.c_str());
  }
  void SetState(const std::string& name, bool up, bool carrier) override {
    fake_.SetLinkState(indexes_.at(name), up, carrier);
  }
  void RemovePort(const std::string& name) override { fake_.RemoveInterface(indexes_.at(name)); }

 private:
  os::FakeIpHelper fake_;
  os::ScopedIpHelperBackend use_;
  std::map<std::string, os::DWORD> indexes_;
  os::DWORD next_ = 10;
};

class KernelHost : public Host {
 public:
  void AddPort(const std::string& name) override {
    // The peer is the name plus "p", e.g. w0 and w0p; both ends are left down.
    netns::Exec({"ip", "link", "add", name, "type", "veth", "peer", "name", name + "p"});
  }
  void AddAddress(const std::string& name, const std::string& address,
                  const std::string& mask) override {
    netns::Exec({"ip", "addr", "add", address + "/" + mask, "dev", name});
  }
  void RemoveAddress(const std::string& name, const std::string& address,
                     const std::string& mask) override {
    netns::Exec({"ip", "addr", "del", address + "/" + mask, "dev", name});
  }
  void SetState(const std::string& name, bool up, bool carrier) override {
    // The peer's state is what gives this end carrier, so it is set before this end.
    netns::Exec({"ip", "link", "set", name + "p", carrier ? "up" : "down"});
    netns::Exec({"ip", "link", "set", name, up ? "up" : "down"});
  }
  // Deleting one end of a veth pair deletes its peer too.
  void RemovePort(const std::string& name) override { netns::Exec({"ip", "link", "del", name}); }
};

enum class Kind { Fake, Kernel };

class PortWatchTest : public ::testing::TestWithParam<Kind> {
 protected:
  // When no namespace can be made, the skip returns from SetUp before host_ is set, and gtest does
  // not run the test body.
  void SetUp() override {
    if (GetParam() == Kind::Kernel) {
      ENTER_TEST_NAMESPACE();
      host_ = std::make_unique<KernelHost>();
    } else {
      host_ = std::make_unique<FakeHost>();
    }
  }
  // Runs after every test, including those that failed or skipped before Start.
  void TearDown() override { os::StopPortWatch(); }

  bool Start() {
    // The wake callback runs on the watch's side, so the count is kept under mutex_.
    return os::StartPortWatch([this] {
      std::lock_guard lock(mutex_);
      ++wakes_;
    });
  }
  // Takes events until `done` holds for the picture (or a generous bound).
  template <typename Done>
  bool Until(Done done) {
    // Ten seconds bounds each wait, so a lost event fails the assertion instead of hanging the
    // test.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      // Drains every pending event on each pass before checking the condition.
      for (const PortEvent& e : os::TakePortEvents()) picture_.Apply(e);
      if (done(picture_)) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
  }

  std::unique_ptr<Host> host_;
  Picture picture_;
  std::mutex mutex_;
  int wakes_ = 0;
};

TEST_P(PortWatchTest, TellsPortsAndAddressesAsTheyComeChangeAndGo) {
  ASSERT_TRUE(Start());
  // Everything as it stands comes first.
  ASSERT_TRUE(Until([](const Picture& p) { return p.snapshots == 1; }));
  EXPECT_EQ(picture_.Link("w0"), nullptr);

  host_->AddPort("w0");
  ASSERT_TRUE(Until([](const Picture& p) { return p.Link("w0") != nullptr; }));
  EXPECT_FALSE(picture_.Link("w0")->up);
  EXPECT_TRUE(picture_.Link("w0")->wired) << "a veth port of its own may be given an address";

  host_->AddAddress("w0", "192.168.7.20", "255.255.255.0");
  ASSERT_TRUE(Until([](const Picture& p) { return p.Holds("w0", "192.168.7.20/255.255.255.0"); }));

  host_->SetState("w0", true, true);
  ASSERT_TRUE(Until([](const Picture& p) {
    const os::PortLink* l = p.Link("w0");
    return l != nullptr && l->up && l->carrier;
  }));
  // The cable pulled: up, without carrier.
  host_->SetState("w0", true, false);
  ASSERT_TRUE(Until([](const Picture& p) {
    const os::PortLink* l = p.Link("w0");
    return l != nullptr && l->up && !l->carrier;
  }));
  host_->SetState("w0", false, false);
  ASSERT_TRUE(Until([](const Picture& p) { return !p.Link("w0")->up; }));

  host_->RemoveAddress("w0", "192.168.7.20", "255.255.255.0");
  ASSERT_TRUE(Until([](const Picture& p) {
    // Accepts either an emptied address set or w0 no longer holding the address.
    return p.addresses.empty() || !p.Holds("w0", "192.168.7.20/255.255.255.0");
  }));
  host_->AddAddress("w0", "10.1.2.3", "255.255.0.0");
  ASSERT_TRUE(Until([](const Picture& p) { return p.Holds("w0", "10.1.2.3/255.255.0.0"); }));

  // Taken while the port still exists; after removal Link("w0") returns null.
  const os::DWORD index = picture_.Link("w0")->ifIndex;
  host_->RemovePort("w0");
  ASSERT_TRUE(Until([&](const Picture& p) { return p.links.count(index) == 0; }));
  EXPECT_EQ(picture_.gone.count("w0"), 1u) << "the port is told gone by its name";
  EXPECT_FALSE(picture_.Holds("w0", "10.1.2.3/255.255.0.0"));
  // No address may remain under the removed port's index.
  for (const auto& [port, address] : picture_.addresses) EXPECT_NE(port, index) << address;
  // A second snapshot would mean events were dropped and relisted.
  EXPECT_EQ(picture_.snapshots, 1) << "nothing was lost";
  std::lock_guard lock(mutex_);
  EXPECT_GT(wakes_, 0);
}

TEST_P(PortWatchTest, APortThatIsThereAtTheStartIsInTheFirstSnapshotAndNothingComesAfterStop) {
  // Made before Start, so they can only reach the picture through the first snapshot.
  host_->AddPort("w1");
  host_->AddAddress("w1", "192.168.8.1", "255.255.255.0");
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Until([](const Picture& p) { return p.snapshots == 1; }));
  EXPECT_TRUE(picture_.Holds("w1", "192.168.8.1/255.255.255.0"));

  os::StopPortWatch();
  // Happens after the stop, so no event for it may be queued.
  host_->AddAddress("w1", "192.168.9.1", "255.255.255.0");
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(os::TakePortEvents().empty());
}

INSTANTIATE_TEST_SUITE_P(Hosts, PortWatchTest, ::testing::Values(Kind::Fake, Kind::Kernel),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           // Gives the instances readable names; the kernel instance skips itself
                           // when no namespace can be made.
                           return info.param == Kind::Fake ? "fake" : "kernel";
                         });

// The kernel drops notifications that do not fit the socket's buffer: the
// watch lists everything again, and the picture ends up whole.
TEST(PortWatchKernelTest, NotificationsLostInAnOverflowAreMadeUpByAFreshSnapshot) {
  ENTER_TEST_NAMESPACE();
  netns::Exec({"ip", "link", "add", "w2", "type", "veth", "peer", "name", "w2p"});
  // Set before StartPortWatch so the watch started below is created with it.
  os::SetPortWatchReceiveBufferForTesting(1);  // the kernel's smallest
  // The watch's thread waits in its wake while the test floods it.
  std::mutex mutex;
  std::condition_variable changed;
  // hold asks the wake callback to block; held tells the test it has blocked.
  bool hold = false;
  bool held = false;
  ASSERT_TRUE(os::StartPortWatch([&] {
    std::unique_lock lock(mutex);
    // Outside the flood, wakes return at once.
    if (!hold) return;
    held = true;
    changed.notify_all();
    // Keeps the watch's thread here, not reading its socket, until the test clears hold.
    changed.wait(lock, [&] { return !hold; });
  }));
  os::SetPortWatchReceiveBufferForTesting(0);
  Picture picture;
  const auto takeUntil = [&](auto done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      for (const PortEvent& e : os::TakePortEvents()) picture.Apply(e);
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
  };
  ASSERT_TRUE(takeUntil([&] { return picture.snapshots == 1; }));
  {
    std::lock_guard lock(mutex);
    hold = true;
  }
  // One change, so the watch wakes and blocks in the callback.
  netns::Exec({"ip", "addr", "add", "10.20.0.1/24", "dev", "w2"});
  {
    std::unique_lock lock(mutex);
    // Waiting here ensures the flood below happens while nobody reads.
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return held; }));
  }
  // Far more than the smallest buffer holds, while nobody reads it.
  std::string batch;
  for (int i = 2; i < 202; ++i) batch += "addr add 10.20.0." + std::to_string(i) + "/24 dev w2\n";
  char path[] = "/tmp/tivesta-port-batch-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, batch.data(), batch.size()), static_cast<ssize_t>(batch.size()));
  ::close(fd);
  // One ip process applies the whole batch quickly, outrunning the tiny buffer.
  netns::Exec({"ip", "-batch", path});
  ::unlink(path);
  {
    std::lock_guard lock(mutex);
    // Lets the watch's thread resume; the test expects it to list everything again for the dropped
    // notifications.
    hold = false;
    changed.notify_all();
  }
  EXPECT_TRUE(takeUntil([&] {
    // The last address of the batch confirms the relist came after the flood.
    return picture.snapshots >= 2 && picture.Holds("w2", "10.20.0.201/255.255.255.0");
  })) << picture.snapshots
      << " snapshots, " << picture.addresses.size() << " addresses";
  int held10_20 = 0;
  for (const auto& [port, address] : picture.addresses)
    held10_20 += address.rfind("10.20.0.", 0) == 0;
  EXPECT_EQ(held10_20, 201);
  os::StopPortWatch();
}

}  // namespace
