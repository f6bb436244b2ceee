// The helper's sessions on a real kernel (kernel_fixture.h): every ending
// leaves the tables exactly as they were, two users' helpers never undo each
// other, a helper without a safe journal changes nothing, its journal is
// replaced whole, and it holds exactly its two capabilities.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "helper/kernel_tables.h"
#include "helper/run_name.h"
#include "platform/iphlp/helper_protocol.h"
#include "platform/net/inet.h"
#include "tests/helper/kernel_fixture.h"
#include "tests/helper/table_monitor.h"

namespace {

namespace proto = os::helper_protocol;
using helper_test::HelperOnKernel;
using helper_test::HelperProcess;
using helper_test::kMember;
using helper_test::kOtherMember;
using helper_test::Member;
using helper_test::SessionRequest;
using helper_test::SessionRouteText;
using ::testing::HasSubstr;
using K = proto::RequestKind;

// Lines `ip monitor` printed that concern anything but `address`'s route of
// our protocol.
std::vector<std::string> BesidesOurRouteTo(const std::vector<std::string>& heard,
                                           const std::string& address) {
  std::vector<std::string> others;
  const std::string ours = address + " dev v0 proto 78 ";
  for (const std::string& line : heard) {
    if (line.rfind(ours, 0) != 0 && line.rfind("Deleted " + ours, 0) != 0) others.push_back(line);
  }
  return others;
}

enum class Ending { EndSession, SocketClosed, Term, Int, Hup, KillAndNextStart };

class HelperEndings : public HelperOnKernel, public ::testing::WithParamInterface<Ending> {};

// A member's session with a device that answered, while another user's
// helper holds a session of its own: each way the member's helper ends takes
// its route away and nothing else, as `ip monitor` heard it throughout.
TEST_P(HelperEndings, EveryEndingLeavesTheTablesExactlyAsTheyWere) {
  helper_test::Victim victim = StartVictim(false);
  const std::string before = Tables();
  helper_test::TableMonitor monitor;
  ASSERT_TRUE(monitor.ok());
  const Member member = InstalledMember(kMember);
  const std::string runtime = RuntimeFolderOf(kMember);
  HelperProcess helper(runtime, &member);
  ASSERT_TRUE(helper.greeting());
  ASSERT_TRUE(helper.greeting()->privileged) << helper.greeting()->problem;
  const std::uint16_t mark = helper::RunMark(helper.RunName(runtime));
  EXPECT_EQ(OpenSession(helper, "10.0.0.5"), SessionRouteText("10.0.0.5", mark));
  switch (GetParam()) {
    case Ending::EndSession: {
      const auto reply = helper.Send(SessionRequest(K::EndSession));
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->code, os::NO_ERROR) << reply->detail;
      EXPECT_EQ(Tables(), before);
      // Ending twice changes nothing more; the helper goes on serving.
      EXPECT_EQ(helper.Code(SessionRequest(K::EndSession)), os::NO_ERROR);
      EXPECT_EQ(helper.CloseAndWait(), 0);
      break;
    }
    case Ending::SocketClosed:
      EXPECT_EQ(helper.CloseAndWait(), 0);
      break;
    case Ending::Term:
      EXPECT_EQ(helper.SignalAndWait(SIGTERM), 0);
      break;
    case Ending::Int:
      EXPECT_EQ(helper.SignalAndWait(SIGINT), 0);
      break;
    case Ending::Hup:
      EXPECT_EQ(helper.SignalAndWait(SIGHUP), 0);
      break;
    case Ending::KillAndNextStart: {
      EXPECT_TRUE(WIFSIGNALED(helper.SignalAndWait(SIGKILL)));
      ASSERT_NE(Tables(), before);  // nothing ran to undo it
      HelperProcess next(runtime, &member);
      ASSERT_TRUE(next.greeting());
      EXPECT_THAT(next.greeting()->restored,
                  HasSubstr("removed the route 10.0.0.5/32 dev v0 metric 0 proto 78"));
      EXPECT_THAT(next.greeting()->restored, Not(HasSubstr("10.0.0.9")));
      EXPECT_EQ(next.CloseAndWait(), 0);
      // Said once: a later start finds nothing.
      HelperProcess later(runtime, &member);
      ASSERT_TRUE(later.greeting());
      EXPECT_EQ(later.greeting()->restored, "");
      break;
    }
  }
  EXPECT_EQ(Tables(), before);
  ExpectVictimUntouched(victim);
  EXPECT_THAT(BesidesOurRouteTo(monitor.Heard(), "10.0.0.5"), ::testing::IsEmpty());
  // A clean end leaves no journal behind.
  if (GetParam() != Ending::KillAndNextStart) {
    EXPECT_TRUE(std::filesystem::is_empty(runtime + "/tivesta"));
  }
}

std::string EndingName(const ::testing::TestParamInfo<Ending>& info) {
  static const char* const names[] = {"EndSession", "SocketClosed", "Term",
                                      "Int",        "Hup",          "KillAndNextStart"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Helper, HelperEndings,
                         ::testing::Values(Ending::EndSession, Ending::SocketClosed, Ending::Term,
                                           Ending::Int, Ending::Hup, Ending::KillAndNextStart),
                         EndingName);

TEST_F(HelperOnKernel, TwoUsersHelpersNeverUndoEachOther) {
  const std::string start = Tables();
  helper_test::Victim victim = StartVictim(false);
  const std::string during = Tables();
  const Member member = InstalledMember(kMember);
  const std::string runtime = RuntimeFolderOf(kMember);
  {
    // The member's start and end leave the other user's session alone, and
    // a session with the very same device is refused while that one lives.
    HelperProcess two(runtime, &member);
    ASSERT_TRUE(two.greeting());
    EXPECT_EQ(two.greeting()->restored, "");
    const std::uint32_t id = DeviceAnswered(two, "10.0.0.9", helper_test::kVictimDeviceMac);
    const auto refused = two.Send(SessionRequest(K::OpenSession, id));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, os::ERROR_ACCESS_DENIED);
    EXPECT_THAT(refused->detail, HasSubstr("Another Tivesta session routes to 10.0.0.9"));
    EXPECT_EQ(two.Code(SessionRequest(K::EndSession)), os::NO_ERROR);
    EXPECT_EQ(Tables(), during);
    EXPECT_EQ(two.CloseAndWait(), 0);
  }
  EXPECT_EQ(Tables(), during);
  // The same user's second helper (the command line, say) leaves it alone too.
  const Member other = InstalledMember(kOtherMember);
  {
    HelperProcess again(victim.runtime, &other);
    ASSERT_TRUE(again.greeting());
    EXPECT_EQ(again.greeting()->restored, "");
    EXPECT_EQ(again.CloseAndWait(), 0);
  }
  EXPECT_EQ(Tables(), during);
  ExpectVictimUntouched(victim);
  // Killed, its session is the next start's to take away, whoever starts.
  EXPECT_TRUE(WIFSIGNALED(victim.helper->SignalAndWait(SIGKILL)));
  HelperProcess next(runtime, &member);
  ASSERT_TRUE(next.greeting());
  EXPECT_THAT(next.greeting()->restored, HasSubstr("removed the route 10.0.0.9/32"));
  EXPECT_EQ(Tables(), start);
}

// Without a journal it could not take back after a kill, the helper changes
// nothing, and says that the journal is what it lacks.
TEST_F(HelperOnKernel, WithoutAJournalTheHelperChangesNothingAndSaysSo) {
  const std::string before = Tables();
  const Member member = InstalledMember(kMember);
  {
    HelperProcess helper("", &member);
    ASSERT_TRUE(helper.greeting());
    EXPECT_FALSE(helper.greeting()->privileged);
    EXPECT_TRUE(helper.greeting()->noJournal);
    EXPECT_THAT(helper.greeting()->problem, HasSubstr("journal"));
    // Receiving still works; sessions do not.
    const std::uint32_t id = DeviceAnswered(helper, "10.0.0.5");
    EXPECT_EQ(helper.Code(SessionRequest(K::OpenSession, id)), os::ERROR_ACCESS_DENIED);
    proto::Request claim;
    claim.kind = K::AddLinkLocal;
    claim.ifIndex = index();
    EXPECT_EQ(helper.Code(claim), os::ERROR_ACCESS_DENIED);
    EXPECT_TRUE(WIFSIGNALED(helper.SignalAndWait(SIGKILL)));
  }
  EXPECT_EQ(Tables(), before);
  HelperProcess next(RuntimeFolderOf(kMember), &member);
  ASSERT_TRUE(next.greeting());
  EXPECT_FALSE(next.greeting()->noJournal);
  EXPECT_EQ(next.greeting()->restored, "");
  EXPECT_EQ(Tables(), before);
}

// A folder someone else may write lets them plant or swap a journal: the
// helper keeps none there, and so changes nothing.
struct UnsafeFolder {
  const char* name;
  mode_t runtimeMode;
  mode_t journalFolderMode;  // of <runtime>/tivesta, made beforehand; 0: none
};

void PrintTo(const UnsafeFolder& f, std::ostream* out) {
  *out << f.name;
}

class UnsafeJournalFolders : public HelperOnKernel,
                             public ::testing::WithParamInterface<UnsafeFolder> {};

TEST_P(UnsafeJournalFolders, AreNotUsedAndNothingChanges) {
  const UnsafeFolder c = GetParam();
  const Member member = InstalledMember(kMember);
  const std::string runtime = RuntimeFolderOf(kMember);
  ASSERT_EQ(::chmod(runtime.c_str(), c.runtimeMode), 0);
  if (c.journalFolderMode != 0) {
    const std::string folder = runtime + "/tivesta";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), kMember, kMember), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.journalFolderMode), 0);
  }
  const std::string before = Tables();
  HelperProcess helper(runtime, &member);
  ASSERT_TRUE(helper.greeting());
  EXPECT_FALSE(helper.greeting()->privileged);
  EXPECT_TRUE(helper.greeting()->noJournal);
  EXPECT_THAT(helper.greeting()->problem, HasSubstr("is not a directory of this user's own"));
  const std::uint32_t id = DeviceAnswered(helper, "10.0.0.5");
  EXPECT_EQ(helper.Code(SessionRequest(K::OpenSession, id)), os::ERROR_ACCESS_DENIED);
  EXPECT_EQ(Tables(), before);
  const std::string folder = runtime + "/tivesta";
  EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder));
}

INSTANTIATE_TEST_SUITE_P(Helper, UnsafeJournalFolders,
                         ::testing::Values(UnsafeFolder{"GroupMayWrite", 0770, 0},
                                           UnsafeFolder{"OthersMayWrite", 0707, 0},
                                           UnsafeFolder{"AllMayWrite", 0777, 0},
                                           UnsafeFolder{"JournalFolderGroupMayWrite", 0700, 0770},
                                           UnsafeFolder{"JournalFolderOthersMayWrite", 0700, 0703}),
                         [](const auto& info) { return std::string(info.param.name); });

// The journal's text as the files hold it, and the file itself.
std::string TextOf(int fd) {
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

// Each version of the journal is a file of its own, put in place by a
// rename: a kill at any moment of a write leaves the old journal or the new
// one, whole, never a journal cut short. Held open across a change, the old
// file still reads as it was.
TEST_F(HelperOnKernel, TheJournalIsReplacedWholeNeverWrittenInPlace) {
  HelperProcess helper(runtimeDir_);
  ASSERT_TRUE(helper.greeting() && helper.greeting()->privileged);
  const std::string run = helper.RunName(runtimeDir_);
  ASSERT_FALSE(run.empty());
  std::string journal;
  for (const auto& entry : std::filesystem::directory_iterator(runtimeDir_ + "/tivesta")) {
    const std::string name = entry.path().filename();
    if (name.ends_with(run + ".journal")) journal = entry.path();
  }
  ASSERT_FALSE(journal.empty());
  const int empty = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(empty, 0);
  EXPECT_EQ(TextOf(empty), "");

  OpenSession(helper, "10.0.0.5");
  const int withSession = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(withSession, 0);
  const std::string sessionText = TextOf(withSession);
  EXPECT_THAT(sessionText, ::testing::StartsWith("route-added "));
  EXPECT_EQ(TextOf(empty), "") << "the journal was written over in place";

  EXPECT_EQ(helper.Code(SessionRequest(K::EndSession)), os::NO_ERROR);
  EXPECT_EQ(TextOf(withSession), sessionText) << "the journal was written over in place";
  std::ifstream now(journal);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(now), {}), "");
  ::close(empty);
  ::close(withSession);
  // No temporary file stays beside it.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(runtimeDir_ + "/tivesta")) {
    ++files;
    EXPECT_THAT(entry.path().filename().string(), HasSubstr(run)) << "a stray file";
  }
  EXPECT_EQ(files, 2);  // the lock and the journal
}

TEST_F(HelperOnKernel, TheStartAsksTheKernelForOurOwnRoutesAlone) {
  for (int i = 0; i < 50; ++i) {
    Exec({"ip", "route", "add", "10.1.0." + std::to_string(i) + "/32", "dev", "v0"});
  }
  Exec({"ip", "route", "add", "10.2.0.1/32", "dev", "v0", "proto", "78"});
  std::vector<helper::RouteRecord> routes;
  ASSERT_EQ(helper::ReadOwnRoutes(routes).error, 0);
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0].destination, os::inet_addr("10.2.0.1"));
}

TEST_F(HelperOnKernel, TheHelperHoldsExactlyTheTwoNetworkCapabilities) {
  const unsigned long long wanted = (1ull << CAP_NET_ADMIN) | (1ull << CAP_NET_RAW);
  HelperProcess helper(runtimeDir_);
  ASSERT_TRUE(helper.greeting());
  EXPECT_EQ(helper_test::CapabilitySet(helper.pid(), "CapEff"), wanted);
  EXPECT_EQ(helper_test::CapabilitySet(helper.pid(), "CapPrm"), wanted);
  EXPECT_EQ(helper_test::CapabilitySet(helper.pid(), "CapInh"), 0u);
  EXPECT_EQ(helper_test::CapabilitySet(helper.pid(), "CapAmb"), 0u);
  EXPECT_EQ(helper_test::CapabilitySet(helper.pid(), "CapBnd"), wanted);
  // A member's come from the installed file, not from root.
  const Member member = InstalledMember(kMember);
  HelperProcess members(RuntimeFolderOf(kMember), &member);
  ASSERT_TRUE(members.greeting() && members.greeting()->privileged);
  EXPECT_EQ(helper_test::CapabilitySet(members.pid(), "CapEff"), wanted);
  EXPECT_EQ(helper_test::CapabilitySet(members.pid(), "CapInh"), 0u);
  EXPECT_EQ(helper_test::CapabilitySet(members.pid(), "CapAmb"), 0u);
}

}  // namespace
