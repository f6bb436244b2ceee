// The helper on a real kernel, each case in a network namespace of its own
// (IPv6 off, so that nothing but what a case does changes the tables): the PC
// at 192.168.1.20/24 on v0, whose peer v1 plays the link (devices, the router,
// anyone else on it), the router 192.168.1.1 as the default route's gateway
// with an administrator's permanent neighbour entry.
//
// Members of the helper's group run the helper as the package installs it
// (a copy owned by root and the group, mode 0750, with its two file
// capabilities), each with a runtime folder of their own. Another user's
// helper may hold a session (with the device 10.0.0.9) and a link-local
// address meanwhile: the victim whose entries nothing may touch.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/iphlp/helper_protocol.h"
#include "tests/helper/device_answer.h"
#include "tests/helper/helper_process.h"

namespace helper_test {

// Two users of the helper's group, neither of them root.
constexpr uid_t kMember = 4243;
constexpr uid_t kOtherMember = 4244;
constexpr gid_t kHelperGroup = 4250;

// The device a member's session is with, and the victim's device.
inline const Mac kDeviceMac{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
inline const Mac kVictimDeviceMac{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x60};

// A device datagram on the link, as anyone there may send it.
struct Answer {
  Answer(std::string address, const Mac& mac = kDeviceMac)
      : named(std::move(address)), namedMac(mac) {}

  std::string named;            // the address it names
  Mac namedMac = kDeviceMac;    // the MAC it names
  std::string from;             // its IP source; empty: `named`
  std::optional<Mac> frameMac;  // its Ethernet source; empty: `namedMac`
  std::uint8_t command = 2;     // find reply, or 4: address change
  // Its IP destination: the subnet's broadcast, as devices answer a search
  // (the PC sends no ICMP error back for one).
  std::string to = "192.168.1.255";
  std::optional<Mac> frameDestination;  // empty: broadcast, or v0's MAC for a unicast
  int vlan = -1;                        // an 802.1Q tag of that id
};

// Another user's helper holding a session and, when asked, a link-local
// address on w0.
struct Victim {
  std::unique_ptr<HelperProcess> helper;
  std::string runtime;
  std::string run;
  std::uint16_t mark = 0;
  std::string route;      // `ip route show 10.0.0.9` while it lives
  std::string linkLocal;  // its address on w0, or empty
};

class HelperOnKernel : public ::testing::Test {
 public:
  // Every route of every table, the entries someone made by hand, and every
  // IPv4 address.
  static std::string Tables();
  static std::string RoutesTo(const std::string& address);
  static std::string Exec(const std::vector<std::string>& argv);
  // Runs a command that may fail (a kind of interface this kernel lacks);
  // true when it exits with 0.
  static bool Run(const std::vector<std::string>& argv);

  // The helper as the package installs it, run by `uid`.
  Member InstalledMember(uid_t uid);
  // A fresh folder of that user's own (mode 0700), removed at the end.
  std::string RuntimeFolderOf(uid_t uid);

  // Puts the datagram on the link (from v1 to v0).
  bool Put(const Answer& answer);
  // The helper listens on v0 (again: nothing more), `answer` comes, and the
  // helper relays it; the id it relayed it with, 0 when it carries none, or
  // nullopt when it was not relayed.
  std::optional<std::uint32_t> Heard(HelperProcess& helper, const Answer& answer);
  // The same, with all the relay said of it.
  std::optional<Relayed> HeardAsRelayed(HelperProcess& helper, const Answer& answer);
  // A real device at `address` with `mac` answered; its id (a failure when
  // none came).
  std::uint32_t DeviceAnswered(HelperProcess& helper, const std::string& address,
                               const Mac& mac = kDeviceMac);
  // Opens a session with the device that answered from `address`; the
  // session's route as `ip route` shows it.
  std::string OpenSession(HelperProcess& helper, const std::string& address,
                          const Mac& mac = kDeviceMac);

  // Another user's helper with its session (and link-local address on w0).
  Victim StartVictim(bool withLinkLocal);
  // Its entries stand exactly as they were made.
  void ExpectVictimUntouched(const Victim& victim);

  // The payload of `answer`.
  static std::vector<std::uint8_t> Payload(const Answer& answer);

  // What the helper relayed until an ordinary datagram (no answer) sent from
  // the link now reaches it: whatever came in before it.
  std::vector<Relayed> RelayedUntilNow(HelperProcess& helper);
  // No id the helper could have given an answer opens a session.
  void ExpectNoSessionOpens(HelperProcess& helper);

  unsigned index() const { return index_; }

 protected:
  void SetUp() override;
  void TearDown() override;

  unsigned index_ = 0;
  std::string runtimeDir_;  // root's, for a helper run by root
  std::string installed_;
  std::vector<std::string> folders_;
};

// A neighbour entry the kernel makes for itself when the PC sends to a
// broadcast address or over loopback (as `ip neigh` prints it).
bool KernelsOwnEntry(const std::string& line);

// "10.0.0.5 dev v0 proto 78 scope link realm <mark> \n", as `ip route` shows
// a session's route of the run with that mark.
std::string SessionRouteText(const std::string& address, std::uint16_t mark,
                             const std::string& port = "v0");

}  // namespace helper_test
