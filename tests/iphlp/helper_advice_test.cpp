// The hint that goes with a helper that cannot change the tables fits its
// cause: root is never sent to a group, a missing runtime folder is said in
// one line with its cure, a user outside the group hears of the group only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/iphlp/helper_advice.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Case {
  const char* name;
  os::HelperFacts facts;
  const char* says;
  const char* neverSays;
};

os::HelperFacts Facts(bool noJournal, bool root, bool runtimeFolder) {
  os::HelperFacts f;
  f.problem = noJournal ? "The helper cannot keep its journal of changes (no runtime directory)."
                        : "The helper program lacks the CAP_NET_ADMIN privilege.";
  f.noJournal = noJournal;
  f.root = root;
  f.runtimeFolder = runtimeFolder;
  f.uid = root ? 0 : 1000;
  f.helperPath = "/home/u/tivesta/build/tivesta-helper";
  f.buildTree = true;
  return f;
}

TEST(HelperAdvice, FitsTheCauseItFound) {
  const Case cases[] = {
      {"member without capability", Facts(false, false, true), "--group tivesta", "journal"},
      {"root without capability", Facts(false, true, true), "container", "group"},
      {"user without runtime folder", Facts(true, false, false), "XDG_RUNTIME_DIR", "group"},
      {"user whose folder is unsafe", Facts(true, false, true), "journal", "group"},
      {"root without a journal", Facts(true, true, true), "journal", "group"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string advice = os::HelperPrivilegeAdvice(c.facts);
    EXPECT_THAT(advice, HasSubstr(c.says));
    EXPECT_THAT(advice, Not(HasSubstr(c.neverSays)));
  }
}

TEST(HelperAdvice, AMissingRuntimeFolderIsOneLineNamingTheUsersFolder) {
  const std::string advice = os::HelperPrivilegeAdvice(Facts(true, false, false));
  EXPECT_THAT(advice, HasSubstr("/run/user/1000"));
  EXPECT_EQ(advice.find('\n'), std::string::npos) << advice;
}

TEST(HelperAdvice, AnInstalledHelperIsEnabledByThePackage) {
  os::HelperFacts f = Facts(false, false, true);
  f.helperPath = "/usr/libexec/tivesta/tivesta-helper";
  f.buildTree = false;
  EXPECT_THAT(os::HelperPrivilegeAdvice(f), HasSubstr("dpkg-reconfigure tivesta"));
}

}  // namespace
