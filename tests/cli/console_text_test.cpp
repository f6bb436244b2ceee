#include "ui/cli/console_text.h"

#include <gtest/gtest.h>

namespace {

// Only a yes changes the host's tables; Enter alone must never do it.
TEST(ConsoleText, OnlyYesIsYes) {
  const struct {
    const char* answer;
    bool yes;
  } cases[] = {
      {"", false},     {" ", false},   {"\t", false}, {"n", false},    {"no", false},
      {"yess", false}, {"y y", false}, {"ja", false}, {"y", true},     {"Y", true},
      {"yes", true},   {"YES", true},  {" y ", true}, {"yes\r", true}, {"Yes\t", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsYes(c.answer), c.yes) << "'" << c.answer << "'";
}

TEST(ConsoleText, WindowLineBreaksBecomeTerminalOnes) {
  EXPECT_EQ(TerminalText("a\r\nb\r\n\r\n"), "a\nb");
}

}  // namespace
