/*
 * Gives each case a fresh network namespace with a veth pair, puts device datagrams on the link
 * and reads back what the helper relays and what the kernel tables hold. SetUp builds the
 * namespace and root's runtime folder. InstalledMember and RuntimeFolderOf add their folders to
 * folders_, which TearDown removes. The device steps build on one another: Put sends a frame from
 * v1, HeardAsRelayed has the helper listen and then waits for the relay, DeviceAnswered and
 * OpenSession turn that into a session, and StartVictim runs all of it as a second user.
 * installed_ caches the installed copy, so a case makes it at most once.
 */
#include "tests/helper/kernel_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "helper/run_name.h"
#include "platform/net/inet.h"
#include "tests/helper/frames.h"
#include "tests/iphlp/netns.h"

namespace helper_test {

namespace proto = os::helper_protocol;

namespace {

// mkdtemp fills in XXXXXX in place; on failure the case is marked failed, but the unfilled
// template is still returned.
std::string TemporaryFolder(const char* what) {
  std::string path = std::string("/tmp/tivesta-") + what + "-XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
  return path;
}

void Write(const std::string& path, const std::string& value) {
  // A path that cannot be opened writes nothing and reports nothing.
  std::ofstream(path) << value;
}

}  // namespace

std::string SessionRouteText(const std::string& address, std::uint16_t mark,
                             const std::string& port) {
  return address + " dev " + port + " proto 78 scope link realm " + std::to_string(mark) + " \n";
}

void HelperOnKernel::SetUp() {
  std::string why;
  // Without a namespace of its own the case is skipped, not failed.
  if (!netns::EnterFreshNamespace(why)) GTEST_SKIP() << why;
  // Nothing but what the case does changes the tables: no IPv6 addresses,
  // neighbours or router solicitations of the kernel's own.
  Write("/proc/sys/net/ipv6/conf/all/disable_ipv6", "1");
  Write("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1");
  netns::AddVeth("v0", "v1", "192.168.1.20/24");
  // The gateway and its permanent neighbour entry give the tables an administrator's entries from
  // the start, so a case can check that they survive.
  Exec({"ip", "route", "add", "default", "via", "192.168.1.1"});
  Exec({"ip", "neigh", "replace", "192.168.1.1", "lladdr", "02:00:00:00:00:01", "dev", "v0", "nud",
        "permanent"});
  index_ = netns::IndexOf("v0");
  runtimeDir_ = TemporaryFolder("helper-test");
  folders_.push_back(runtimeDir_);
}

void HelperOnKernel::TearDown() {
  for (const std::string& folder : folders_) std::filesystem::remove_all(folder);
}

std::string HelperOnKernel::Exec(const std::vector<std::string>& argv) {
  return netns::Exec(argv);
}

bool HelperOnKernel::Run(const std::vector<std::string>& argv) {
  // The child's output goes to /dev/null and execvp searches PATH. An exec failure (127), any
  // other nonzero exit and death by a signal all count as false.
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool KernelsOwnEntry(const std::string& line) {
  // Trailing spaces are stripped, so a line padded with spaces still matches the suffixes.
  const std::string entry = line.substr(0, line.find_last_not_of(' ') + 1);
  return entry.ends_with("lladdr ff:ff:ff:ff:ff:ff NOARP") ||
         entry.ends_with("lladdr 00:00:00:00:00:00 NOARP");
}

std::string HelperOnKernel::Tables() {
  std::string noarp;
  // NOARP entries the kernel made for broadcast or loopback are dropped, so Tables compares only
  // entries a program made.
  std::istringstream entries(Exec({"ip", "-4", "neigh", "show", "nud", "noarp"}));
  for (std::string line; std::getline(entries, line);) {
    if (!KernelsOwnEntry(line)) noarp += line + "\n";
  }
  return Exec({"ip", "-4", "route", "show", "table", "all"}) +
         Exec({"ip", "-4", "neigh", "show", "nud", "permanent"}) + noarp +
         Exec({"ip", "-4", "addr", "show"});
}

std::string HelperOnKernel::RoutesTo(const std::string& address) {
  return Exec({"ip", "-4", "route", "show", "table", "all", address});
}

Member HelperOnKernel::InstalledMember(uid_t uid) {
  if (installed_.empty()) {
    const std::string folder = TemporaryFolder("installed");
    folders_.push_back(folder);
    ::chmod(folder.c_str(), 0755);
    installed_ = folder + "/tivesta-helper";
    // The installed_ guard keeps this copy to once per case. Owner root, group kHelperGroup and
    // mode 0750 limit who can run it, and setcap adds the file capabilities that a non-root member
    // gains on exec.
    std::filesystem::copy_file(TIVESTA_HELPER_PATH, installed_);
    EXPECT_EQ(::chown(installed_.c_str(), 0, kHelperGroup), 0);
    EXPECT_EQ(::chmod(installed_.c_str(), 0750), 0);
    Exec({"setcap", "cap_net_admin,cap_net_raw=ep", installed_});
  }
  return Member{uid, kHelperGroup, installed_};
}

std::string HelperOnKernel::RuntimeFolderOf(uid_t uid) {
  const std::string folder = TemporaryFolder("runtime");
  folders_.push_back(folder);
  // Owner and group are both set to uid.
  EXPECT_EQ(::chown(folder.c_str(), uid, uid), 0);
  return folder;
}

std::vector<std::uint8_t> HelperOnKernel::Payload(const Answer& answer) {
  return DeviceDatagram(answer.named, answer.namedMac, answer.command);
}

bool HelperOnKernel::Put(const Answer& answer) {
  // A broadcast IP destination gets the broadcast MAC, and any other gets v0's MAC, unless
  // frameDestination overrides it.
  const bool broadcast = answer.to == "192.168.1.255" || answer.to == "255.255.255.255";
  Frame frame;
  frame.destination = answer.frameDestination.value_or(
      broadcast ? Mac{0xff, 0xff, 0xff, 0xff, 0xff, 0xff} : MacOf("v0"));
  frame.source = answer.frameMac.value_or(answer.namedMac);
  frame.vlan = answer.vlan;
  frame.packet =
      UdpPacket(answer.from.empty() ? answer.named : answer.from, answer.to, Payload(answer));
  return SendFrame("v1", frame);
}

std::optional<std::uint32_t> HelperOnKernel::Heard(HelperProcess& helper, const Answer& answer) {
  const std::optional<Relayed> relayed = HeardAsRelayed(helper, answer);
  if (!relayed) return std::nullopt;
  return relayed->answer;
}

std::optional<Relayed> HelperOnKernel::HeardAsRelayed(HelperProcess& helper, const Answer& answer) {
  // Listen is sent every time, and its reply must be NO_ERROR before the frame goes out; otherwise
  // the frame could arrive before the helper listens.
  const auto listening = helper.Send(Listening(index_, "192.168.1.20", "192.168.1.255"));
  if (!listening || listening->code != os::NO_ERROR) {
    ADD_FAILURE() << "the helper does not listen: " << (listening ? listening->detail : "");
    return std::nullopt;
  }
  if (!Put(answer)) {
    ADD_FAILURE() << "the frame could not be sent";
    return std::nullopt;
  }
  // Waits up to 10000 ms for a relay carrying exactly this payload.
  return AwaitRelayed(helper.datagrams(), Payload(answer), 10000);
}

std::uint32_t HelperOnKernel::DeviceAnswered(HelperProcess& helper, const std::string& address,
                                             const Mac& mac) {
  const std::optional<std::uint32_t> id = Heard(helper, Answer{address, mac});
  // An id of 0 also counts as failure, since only an answer carrying an id can open a session.
  EXPECT_TRUE(id && *id != 0) << "the answer of " << address << " was not relayed as one";
  return id.value_or(0);
}

std::string HelperOnKernel::OpenSession(HelperProcess& helper, const std::string& address,
                                        const Mac& mac) {
  const std::uint32_t id = DeviceAnswered(helper, address, mac);
  const auto reply = helper.Send(SessionRequest(proto::RequestKind::OpenSession, id));
  EXPECT_TRUE(reply && reply->code == os::NO_ERROR) << (reply ? reply->detail : "no reply");
  // The reply's detail must echo the device's address.
  EXPECT_TRUE(reply && reply->detail == address);
  return RoutesTo(address);
}

std::vector<Relayed> HelperOnKernel::RelayedUntilNow(HelperProcess& helper) {
  // Static, so the tag grows across calls and cases, starting at 0x41. Each marker then differs
  // from those sent before, and an earlier marker is not taken for this one.
  static std::uint8_t tag = 0x40;
  const std::vector<std::uint8_t> marker = frames::Tagged(++tag);
  std::vector<Relayed> before;
  // To the broadcast address, which the PC answers with no ICMP error (and
  // so no neighbour entry for the sender).
  EXPECT_EQ(helper.Code(Listening(index_, "192.168.1.20", "192.168.1.255")), os::NO_ERROR);
  EXPECT_TRUE(SendFrame("v1", Frame{Mac{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, MacOf("v1"), -1,
                                    UdpPacket("192.168.1.5", "192.168.1.255", marker)}));
  // before collects everything relayed ahead of the marker.
  EXPECT_TRUE(AwaitRelayed(helper.datagrams(), marker, 10000, &before))
      << "an ordinary datagram from the link was not relayed";
  return before;
}

void HelperOnKernel::ExpectNoSessionOpens(HelperProcess& helper) {
  // Ids 0 through 4 must each be refused with "heard no such answer".
  for (std::uint32_t id = 0; id <= 4; ++id) {
    const auto reply = helper.Send(SessionRequest(proto::RequestKind::OpenSession, id));
    ASSERT_TRUE(reply) << id;
    EXPECT_EQ(reply->code, os::ERROR_ACCESS_DENIED) << id;
    EXPECT_NE(reply->detail.find("heard no such answer"), std::string::npos) << reply->detail;
  }
}

Victim HelperOnKernel::StartVictim(bool withLinkLocal) {
  Victim victim;
  const Member other = InstalledMember(kOtherMember);
  victim.runtime = RuntimeFolderOf(kOtherMember);
  victim.helper = std::make_unique<HelperProcess>(victim.runtime, &other);
  // The installed copy carries capabilities, so its greeting must say privileged.
  EXPECT_TRUE(victim.helper->greeting() && victim.helper->greeting()->privileged);
  victim.run = victim.helper->RunName(victim.runtime);
  EXPECT_FALSE(victim.run.empty());
  // The mark comes from the run name, and the session route must carry it as its realm.
  victim.mark = helper::RunMark(victim.run);
  victim.route = OpenSession(*victim.helper, "10.0.0.9", kVictimDeviceMac);
  EXPECT_EQ(victim.route, SessionRouteText("10.0.0.9", victim.mark));
  if (withLinkLocal) {
    // The w0/w1 pair gives the victim a second link to claim a link-local address on.
    Exec({"ip", "link", "add", "w0", "type", "veth", "peer", "name", "w1"});
    Exec({"ip", "link", "set", "w0", "up"});
    Exec({"ip", "link", "set", "w1", "up"});
    proto::Request claim;
    claim.kind = proto::RequestKind::AddLinkLocal;
    claim.ifIndex = netns::IndexOf("w0");
    const auto reply = victim.helper->Send(claim);
    EXPECT_TRUE(reply && reply->code == os::NO_ERROR) << (reply ? reply->detail : "no reply");
    // The reply's detail carries the claimed address, which ExpectVictimUntouched looks for as a
    // /16.
    if (reply) victim.linkLocal = reply->detail;
  }
  return victim;
}

void HelperOnKernel::ExpectVictimUntouched(const Victim& victim) {
  EXPECT_EQ(RoutesTo("10.0.0.9"), victim.route);
  if (!victim.linkLocal.empty()) {
    EXPECT_NE(
        Exec({"ip", "-4", "addr", "show", "dev", "w0"}).find("inet " + victim.linkLocal + "/16"),
        std::string::npos);
  }
}

}  // namespace helper_test
