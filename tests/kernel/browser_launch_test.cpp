// The browser launch: $BROWSER's commands as argument vectors, and an opener
// that cannot start or fails at once reported once, with the address.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/browser_launch.h"

namespace {

using namespace std::chrono_literals;
using os::CommandLine;

// An address with no characters that need quoting, so expected argv entries are exact.
constexpr const char* kUrl = "http://10.0.0.5";

TEST(BrowserCommands, FollowTheBrowserVariablesConvention) {
  struct Case {
    const char* variable;
    std::vector<CommandLine> expected;
  };
  const Case cases[] = {
      {nullptr, {{"xdg-open", kUrl}}},
      {"", {{"xdg-open", kUrl}}},
      {"::", {{"xdg-open", kUrl}}},
      {"firefox", {{"firefox", kUrl}}},
      {"chromium --incognito", {{"chromium", "--incognito", kUrl}}},
      {"w3m:lynx", {{"w3m", kUrl}, {"lynx", kUrl}}},
      {"open-in %s --tab", {{"open-in", kUrl, "--tab"}}},
      {"b --url=%s --pct=100%%", {{"b", std::string("--url=") + kUrl, "--pct=100%"}}},
      // No shell: metacharacters stay in the words, and "%%" alone places no address.
      {"echo;rm $HOME %%", {{"echo;rm", "$HOME", "%", kUrl}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(os::BrowserCommands(c.variable, kUrl), c.expected)
        << (c.variable ? c.variable : "(unset)");
  }
}

class BrowserLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Shortens how long a started opener is watched before it counts as running.
    os::SetBrowserWatchTime(2s);
    // Reports may arrive from another thread, so each is pushed under the mutex and waiters are
    // woken.
    os::SetBrowserFailureHandler([this](const std::string& url, const std::string& reason) {
      std::lock_guard lock(mutex_);
      reports_.push_back(url + " | " + reason);
      changed_.notify_all();
    });
  }
  void TearDown() override {
    os::SetBrowserFailureHandler(nullptr);
    // Restores the 5000 ms watch time for later tests.
    os::SetBrowserWatchTime(5000ms);
  }
  // The reports after the launch has had `time` to be decided.
  std::vector<std::string> ReportsWithin(std::chrono::milliseconds time, std::size_t want = 1) {
    std::unique_lock lock(mutex_);
    // Returns after want reports or when time runs out, whichever comes first.
    changed_.wait_for(lock, time, [&] { return reports_.size() >= want; });
    return reports_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> reports_;
};

TEST_F(BrowserLaunch, AMissingOpenerIsReportedWithTheAddress) {
  os::LaunchBrowser({{"/nonexistent/opener", kUrl}}, kUrl);
  EXPECT_EQ(ReportsWithin(5s),
            std::vector<std::string>{std::string(kUrl) + " | /nonexistent/opener was not found"});
}

TEST_F(BrowserLaunch, EveryCommandFailingGivesOneReportNamingEach) {
  // Both alternatives fail, so one report joins their reasons with "; ".
  os::LaunchBrowser({{"false"}, {"sh", "-c", "kill -9 $$"}}, kUrl);
  EXPECT_EQ(ReportsWithin(5s),
            std::vector<std::string>{std::string(kUrl) + " | false ended with status 1; sh was "
                                                         "ended by signal 9"});
  // Nothing more comes later.
  EXPECT_EQ(ReportsWithin(300ms, 2).size(), 1u);
}

TEST_F(BrowserLaunch, AnOpenerThatSucceedsOrKeepsRunningIsNotReported) {
  os::SetBrowserWatchTime(300ms);
  // The first opener is missing, but true exits 0, so the launch succeeded.
  os::LaunchBrowser({{"/nonexistent/first"}, {"true"}}, kUrl);
  // sleep 2 is still running when the 300 ms watch ends, which counts as success.
  os::LaunchBrowser({{"sleep", "2"}}, kUrl);
  EXPECT_TRUE(ReportsWithin(1s).empty());
}

}  // namespace
