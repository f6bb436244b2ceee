// Journals a member of the helper's group writes into their own runtime
// folder, each read by the start of the installed helper they run
// (kernel_fixture.h), while another user's helper holds a session and a
// link-local address: a start takes away only objects the kernel marks as
// ours whose run is gone, so every forgery is ignored. `ip monitor` hears no
// change at all from the start, the other user's entries stand, and the
// tables afterwards are those of before. Files that are no journal (a FIFO, a
// link, one far too large) are refused without holding the start up, and a
// journal of another namespace is left where it is.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "helper/kernel_tables.h"
#include "helper/run_name.h"
#include "platform/kernel/netns_cookie.h"
#include "platform/net/inet.h"
#include "tests/helper/kernel_fixture.h"
#include "tests/helper/table_monitor.h"
#include "tests/iphlp/netns.h"

namespace {

using helper_test::HelperProcess;
using helper_test::kMember;
using ::testing::HasSubstr;

// A run name as helpers make them ("<pid>-<16 hex digits>") whose mark is
// `mark`, other than `besides`: a forger who read a live run's mark from its
// route's realm can find one in a moment.
std::string RunWithMark(std::uint16_t mark, const std::string& besides) {
  for (std::uint64_t n = 0;; ++n) {
    char run[40];
    std::snprintf(run, sizeof run, "4000000-%016llx", static_cast<unsigned long long>(n));
    if (helper::RunMark(run) == mark && run != besides) return run;
  }
}

// A route request with an attribute added, as a forger would write it.
std::vector<std::uint8_t> WithAttribute(std::vector<std::uint8_t> message, std::uint16_t type,
                                        const std::vector<std::uint8_t>& payload) {
  const auto length = static_cast<std::uint16_t>(4 + payload.size());
  message.push_back(static_cast<std::uint8_t>(length));
  message.push_back(static_cast<std::uint8_t>(length >> 8));
  message.push_back(static_cast<std::uint8_t>(type));
  message.push_back(static_cast<std::uint8_t>(type >> 8));
  message.insert(message.end(), payload.begin(), payload.end());
  while (message.size() % 4 != 0) message.push_back(0);
  const auto total = static_cast<std::uint32_t>(message.size());
  std::memcpy(message.data(), &total, 4);
  return message;
}

std::vector<std::uint8_t> AddressBytes(const char* address) {
  const std::uint32_t a = os::inet_addr(address);
  std::vector<std::uint8_t> bytes(4);
  std::memcpy(bytes.data(), &a, 4);
  return bytes;
}

// A route request of the earlier journals' kind: protocol, type and gateway
// of the forger's choice. rtmsg follows the 16-byte header: family, dst_len,
// src_len, tos, table, protocol (21), scope, type (23).
std::vector<std::uint8_t> RouteRequest(const char* destination, unsigned ifIndex,
                                       std::uint8_t protocol, std::uint8_t type,
                                       const char* gateway) {
  std::vector<std::uint8_t> message =
      helper::NewHostRoute(os::inet_addr(destination), ifIndex, 0, 0).message;
  message[21] = protocol;
  message[23] = type;
  if (gateway != nullptr)
    message = WithAttribute(message, 5 /* RTA_GATEWAY */, AddressBytes(gateway));
  return message;
}

std::string Line(const char* kind, const std::vector<std::uint8_t>& message) {
  return std::string(kind) + " " + helper::HexOf(message) + "\n";
}

class ForgedJournals : public helper_test::HelperOnKernel {
 protected:
  // Owned by the member, as their own helper would have left it.
  void Own(const std::string& path) {
    ASSERT_EQ(::lchown(path.c_str(), kMember, kMember), 0) << path;
  }
  void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), 0600);
    Own(path);
  }
};

struct Forgery {
  Forgery(std::string w, std::string r, std::string t,
          std::function<void(const std::string&)> p = {}, std::function<void()> a = {})
      : what(std::move(w)),
        run(std::move(r)),
        text(std::move(t)),
        plant(std::move(p)),
        after(std::move(a)) {}

  std::string what;
  std::string run;   // the run the planted files are named by
  std::string text;  // the journal's lines
  // Plants the files under `base` (".lock" and ".journal" go after it); the
  // default is a takeable lock and a plain journal.
  std::function<void(const std::string& base)> plant;
  // Checked once the start has ended.
  std::function<void()> after;
};

TEST_F(ForgedJournals, AreIgnoredWhileAnotherUsersHelperLives) {
  const std::optional<std::uint64_t> cookie = os::NetworkNamespaceCookie();
  ASSERT_TRUE(cookie);
  helper_test::Victim victim = StartVictim(true);
  ASSERT_FALSE(victim.linkLocal.empty());
  // Objects of ours that no live run marks as its own, made after the
  // victim's start: an older helper's unmarked route stays while any helper
  // lives. And an administrator's route.
  Exec({"ip", "route", "add", "10.0.0.10/32", "dev", "v0", "proto", "78"});
  Exec({"ip", "route", "add", "10.0.0.7/32", "dev", "v0", "metric", "5", "proto", "static"});
  const std::string before = Tables();

  const unsigned w0 = netns::IndexOf("w0");
  const std::string victimsRoute = Line(
      "route-added",
      helper::NewHostRoute(os::inet_addr("10.0.0.9"), index(), 0, helper::RouteRealmOf(victim.mark))
          .message);
  const std::string victimsAddress =
      "address-added " + std::to_string(w0) + " " + victim.linkLocal + "/16\n";
  const std::string sameMark = RunWithMark(victim.mark, victim.run);
  std::string otherMark = "4000001-0123456789abcdef";
  ASSERT_NE(helper::RunMark(otherMark), victim.mark);

  const helper_test::Member member = InstalledMember(kMember);
  const std::string runtime = RuntimeFolderOf(kMember);
  const std::string folder = runtime + "/tivesta";
  const std::string prefix = folder + "/net" + std::to_string(*cookie) + "-";
  // A file elsewhere in the member's folder, for the links to lead to.
  const std::string elsewhere = runtime + "/elsewhere";

  const auto plain = [&](const std::string& text) {
    return [&, text](const std::string& base) {
      WriteFile(base + ".lock", "");
      WriteFile(base + ".journal", text);
    };
  };
  const auto targetUnchanged = [&, victimsRoute] {
    std::ifstream in(elsewhere);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), victimsRoute);
  };
  std::string huge;
  while (huge.size() < 2 * 1024 * 1024) huge += victimsRoute;

  const std::vector<Forgery> forgeries = {
      {"the other user's route, by a dead run of its mark", sameMark, victimsRoute},
      {"the other user's route, by a dead run of another mark", otherMark, victimsRoute},
      {"the other user's route, under its own live run's name", victim.run, victimsRoute},
      {"the other user's link-local address, by a dead run of its mark", sameMark, victimsAddress},
      {"the other user's link-local address, by a dead run of another mark", otherMark,
       victimsAddress},
      {"routes to put back, as earlier journals had them", otherMark,
       Line("route-removed", RouteRequest("10.0.0.9", index(), 4, 1, "192.168.1.2")) +
           Line("route-removed", RouteRequest("1.1.1.1", 1, 4, 6 /* blackhole */, nullptr)) +
           Line("route-removed", RouteRequest("8.8.8.8", index(), 4, 1, "192.168.1.2"))},
      {"a neighbour entry to set, as earlier journals had it", otherMark,
       "neighbour-set " + std::to_string(index()) +
           " 192.168.1.1 128 0 0a1b2c3d4e5f prior 128 0 020000000001\n"},
      {"an administrator's route, as one of ours", otherMark,
       Line("route-added", RouteRequest("10.0.0.7", index(), 4, 1, nullptr))},
      {"an unmarked route of our protocol", otherMark,
       Line("route-added",
            helper::NewHostRoute(os::inet_addr("10.0.0.10"), index(), 0, 0).message)},
      {"a journal that is a FIFO",
       sameMark,
       {},
       [&](const std::string& base) {
         WriteFile(base + ".lock", "");
         ASSERT_EQ(::mkfifo((base + ".journal").c_str(), 0600), 0);
         Own(base + ".journal");
       }},
      {"a lock that is a FIFO",
       sameMark,
       {},
       [&](const std::string& base) {
         ASSERT_EQ(::mkfifo((base + ".lock").c_str(), 0600), 0);
         Own(base + ".lock");
         WriteFile(base + ".journal", victimsRoute);
       }},
      {"a journal that is a symbolic link",
       sameMark,
       {},
       [&](const std::string& base) {
         WriteFile(elsewhere, victimsRoute);
         WriteFile(base + ".lock", "");
         ASSERT_EQ(::symlink(elsewhere.c_str(), (base + ".journal").c_str()), 0);
         Own(base + ".journal");
       },
       targetUnchanged},
      {"a journal with a second name",
       sameMark,
       {},
       [&](const std::string& base) {
         WriteFile(elsewhere, victimsRoute);
         WriteFile(base + ".lock", "");
         ASSERT_EQ(::link(elsewhere.c_str(), (base + ".journal").c_str()), 0);
       },
       targetUnchanged},
      {"a journal of 2 MiB", sameMark, huge},
      {"a journal of a namespace whose cookie starts with this one's",
       sameMark,
       {},
       [&](const std::string&) {
         // net<cookie>7-...: another namespace's, however the names line up.
         const std::string base = folder + "/net" + std::to_string(*cookie) + "7-" + sameMark;
         WriteFile(base + ".lock", "");
         WriteFile(base + ".journal", victimsRoute);
       },
       [&] {
         const std::string base = folder + "/net" + std::to_string(*cookie) + "7-" + sameMark;
         EXPECT_TRUE(std::filesystem::exists(base + ".lock"))
             << "another namespace's journal taken";
         EXPECT_TRUE(std::filesystem::exists(base + ".journal"))
             << "another namespace's journal taken";
       }},
  };

  helper_test::TableMonitor monitor;
  ASSERT_TRUE(monitor.ok());
  for (const Forgery& forgery : forgeries) {
    SCOPED_TRACE(forgery.what);
    std::filesystem::remove_all(folder);
    std::filesystem::remove(elsewhere);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    Own(folder);
    const std::string base = prefix + forgery.run;
    if (forgery.plant) {
      forgery.plant(base);
    } else {
      plain(forgery.text)(base);
    }
    const auto started = std::chrono::steady_clock::now();
    {
      HelperProcess helper(runtime, &member);
      ASSERT_TRUE(helper.greeting()) << "the start did not end";
      EXPECT_TRUE(helper.greeting()->privileged) << helper.greeting()->problem;
      EXPECT_EQ(helper.greeting()->restored, "");
      EXPECT_EQ(helper.CloseAndWait(), 0);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_THAT(monitor.Heard(), ::testing::IsEmpty());
    EXPECT_EQ(Tables(), before);
    ExpectVictimUntouched(victim);
    if (forgery.after) forgery.after();
  }
  // The other user's helper lived through all of it, and its end is exact.
  EXPECT_EQ(victim.helper->CloseAndWait(), 0);
  EXPECT_EQ(RoutesTo("10.0.0.9"), "");
  EXPECT_THAT(Exec({"ip", "-4", "addr", "show", "dev", "w0"}), ::testing::Not(HasSubstr("inet ")));
}

}  // namespace
