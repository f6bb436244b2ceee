/*
 * Checks how ParseCliArguments sorts argument lists. An empty optional means the arguments name no
 * command-line command and are left to the window. Otherwise the result holds either a request
 * with the parsed fields, or an error text with no request. The tests pin the defaults, which
 * options each command accepts, and the wording of each refusal. That wording is matched as a
 * substring, so text around it may change.
 */
#include "ui/cli/cli_arguments.h"

#include <gtest/gtest.h>

namespace {

// One argument list that must be refused, with a piece of the error text it has to contain.
struct Case {
  std::vector<std::string> args;
  std::string error;  // empty: accepted
};

// An unknown first word, even the near-miss "lists", or a bare --help yields no value rather than
// an error, so only a known command word makes the parser claim the arguments.
TEST(CliArguments, NoCommandIsTheWindowsCommandLine) {
  EXPECT_FALSE(ParseCliArguments({}));
  EXPECT_FALSE(ParseCliArguments({"--help"}));
  EXPECT_FALSE(ParseCliArguments({"lists"}));
}

TEST(CliArguments, ListOptions) {
  const auto parse = ParseCliArguments({"list", "--json", "--wait", "0.5", "--adapter=eth1"});
  ASSERT_TRUE(parse && parse->request) << (parse ? parse->error : "");
  EXPECT_EQ(parse->request->command, CliCommand::List);
  EXPECT_TRUE(parse->request->json);
  // --wait is read as decimal seconds: 0.5 becomes 500 ms.
  EXPECT_EQ(parse->request->waitMs, 500);
  EXPECT_EQ(parse->request->adapter, "eth1");
  EXPECT_FALSE(parse->request->quiet);
  EXPECT_FALSE(parse->request->linkLocal);

  const auto defaults = ParseCliArguments({"list"});
  ASSERT_TRUE(defaults && defaults->request);
  EXPECT_FALSE(defaults->request->json);
  // Without --wait a list waits 2000 ms, that is 2 seconds.
  EXPECT_EQ(defaults->request->waitMs, 2000);
  EXPECT_TRUE(defaults->request->adapter.empty());
}

TEST(CliArguments, OpenOptions) {
  // Options may come before or after the target, and the MAC is kept exactly as typed.
  const auto parse = ParseCliArguments({"open", "--yes", "0a:1b:2c:3d:4e:5f", "--no-browser"});
  ASSERT_TRUE(parse && parse->request) << (parse ? parse->error : "");
  EXPECT_EQ(parse->request->command, CliCommand::Open);
  EXPECT_EQ(parse->request->target, "0a:1b:2c:3d:4e:5f");
  EXPECT_TRUE(parse->request->yes);
  EXPECT_TRUE(parse->request->noBrowser);

  const auto shortYes = ParseCliArguments({"open", "-y", "10.0.0.5"});
  ASSERT_TRUE(shortYes && shortYes->request);
  EXPECT_TRUE(shortYes->request->yes);
}

TEST(CliArguments, BothCommandsTakeQuietAndLinkLocal) {
  for (const char* command : {"list", "open"}) {
    for (const char* quiet : {"-q", "--quiet"}) {
      std::vector<std::string> args{command, quiet, "--link-local"};
      // open needs a target, so one is appended after the options; list would refuse it as an
      // unexpected argument.
      if (std::string(command) == "open") args.push_back("0a1b2c3d4e5f");
      const auto parse = ParseCliArguments(args);
      ASSERT_TRUE(parse && parse->request) << command << " " << (parse ? parse->error : "");
      EXPECT_TRUE(parse->request->quiet);
      EXPECT_TRUE(parse->request->linkLocal);
    }
  }
}

TEST(CliArguments, MistakesAreNamed) {
  // --wait must be a plain number of seconds above 0 and at most 3600, so units and "nan" are
  // refused. --no-browser belongs to open only, and list's options are unknown to open. Short
  // flags are not combined, so "-yq" is refused.
  const Case cases[] = {
      {{"list", "--bogus"}, "unknown option '--bogus'"},
      {{"list", "extra"}, "unexpected argument 'extra'"},
      {{"list", "--wait"}, "--wait needs"},
      {{"list", "--wait", "0"}, "--wait takes seconds"},
      {{"list", "--wait", "-1"}, "--wait takes seconds"},
      {{"list", "--wait", "3601"}, "--wait takes seconds"},
      {{"list", "--wait", "2s"}, "--wait takes seconds"},
      {{"list", "--wait", "nan"}, "--wait takes seconds"},
      {{"list", "--adapter"}, "--adapter needs"},
      {{"list", "--adapter="}, "--adapter needs"},
      {{"list", "--no-browser"}, "unknown option"},
      {{"open"}, "the device to open is missing"},
      {{"open", "10.0.0.5", "10.0.0.6"}, "unexpected argument '10.0.0.6'"},
      {{"open", "10.0.0.5", "--json"}, "unknown option '--json'"},
      {{"open", "10.0.0.5", "--wait", "3"}, "unknown option '--wait'"},
      {{"open", "10.0.0.5", "-yq"}, "unknown option '-yq'"},
  };
  for (const Case& c : cases) {
    const auto parse = ParseCliArguments(c.args);
    ASSERT_TRUE(parse);
    // Each case still yields a result, because the command word was known, but it has no request:
    // the error text is all the caller gets.
    EXPECT_FALSE(parse->request) << c.args.back();
    EXPECT_NE(parse->error.find(c.error), std::string::npos) << parse->error;
  }
}

// help is set even though open's target is missing, so asking for help skips the missing-target
// check.
TEST(CliArguments, HelpNeedsNoTarget) {
  const auto parse = ParseCliArguments({"open", "--help"});
  ASSERT_TRUE(parse && parse->request);
  EXPECT_TRUE(parse->request->help);
}

TEST(CliArguments, WatchListsUntilInterruptedAndTakesNoWait) {
  const auto parse = ParseCliArguments({"list", "--watch", "--json", "--adapter", "usb0"});
  ASSERT_TRUE(parse && parse->request) << (parse ? parse->error : "");
  EXPECT_TRUE(parse->request->watch);
  EXPECT_TRUE(parse->request->json);
  EXPECT_FALSE(ParseCliArguments({"list"})->request->watch);
  // --watch and --wait refuse each other in either order and with either spelling of --wait.
  const Case cases[] = {
      {{"list", "--watch", "--wait", "3"}, "--watch lists until interrupted"},
      {{"list", "--wait=3", "--watch"}, "--watch lists until interrupted"},
      {{"open", "10.0.0.5", "--watch"}, "unknown option '--watch'"},
  };
  for (const Case& c : cases) {
    const auto mistake = ParseCliArguments(c.args);
    ASSERT_TRUE(mistake);
    EXPECT_FALSE(mistake->request) << c.args.back();
    EXPECT_NE(mistake->error.find(c.error), std::string::npos) << mistake->error;
  }
}

}  // namespace
