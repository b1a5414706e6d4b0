/*
 * Tests parseFlags against Go flag-package rules: one or two dashes, values given after "=" or as
 * the next argument, and parsing that stops at the first non-flag or at "--". It returns either
 * Flags with port and headless set, or a FlagExit carrying an exit status and the text to print
 * for errors and help.
 */
#include "host/flags.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  std::vector<std::string> args;
  int port;
  bool headless;
};

TEST(Flags, ParsesGoStyleArguments) {
  // Port defaults to 17777 and headless to false. "0x10" is read with its base prefix as 16, and
  // "T" is accepted as true. Arguments after the first non-flag, such as "-port=5" after "foo",
  // are never read.
  const std::vector<Case> cases = {
      {{}, 17777, false},
      {{"-headless"}, 17777, true},
      {{"--headless"}, 17777, true},
      {{"-headless=false"}, 17777, false},
      {{"-headless=T"}, 17777, true},
      {{"-port", "65530"}, 65530, false},
      {{"--port=1"}, 1, false},
      {{"-port=0x10", "-headless"}, 16, true},
      {{"foo", "-headless"}, 17777, false},   // parsing stops at the first non-flag
      {{"-headless", "foo", "-port=5"}, 17777, true},
      {{"--", "-headless"}, 17777, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto parsed = parseFlags("tovel", c.args);
    ASSERT_TRUE(std::holds_alternative<Flags>(parsed));
    EXPECT_EQ(std::get<Flags>(parsed).port, c.port);
    EXPECT_EQ(std::get<Flags>(parsed).headless, c.headless);
  }
}

// Each malformed argument ends parsing with status 2, and the text begins with the message line
// followed by a usage listing that names the program and the port default.
TEST(Flags, BadFlagsExitTwoWithUsage) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-verbose"}, "flag provided but not defined: -verbose"},
      {{"-port"}, "flag needs an argument: -port"},
      {{"-port=abc"}, "invalid value \"abc\" for flag -port: parse error"},
      {{"-headless=maybe"}, "invalid boolean value \"maybe\" for -headless: parse error"},
      {{"---port=1"}, "bad flag syntax: ---port=1"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    auto parsed = parseFlags("tovel", args);
    ASSERT_TRUE(std::holds_alternative<FlagExit>(parsed));
    const auto& exit = std::get<FlagExit>(parsed);
    EXPECT_EQ(exit.status, 2);
    // rfind with start 0 returns 0 only when the text begins with the message and its newline.
    EXPECT_EQ(exit.text.rfind(message + "\n", 0), 0u) << exit.text;
    EXPECT_NE(exit.text.find("Usage of tovel:"), std::string::npos);
    EXPECT_NE(exit.text.find("HTTP listen port (default 17777)"), std::string::npos);
  }
}

// Each help spelling exits with status 0 and prints the usage, including the headless flag's
// description.
TEST(Flags, HelpExitsZero) {
  for (const char* h : {"-h", "-help", "--help"}) {
    auto parsed = parseFlags("tovel", {h});
    ASSERT_TRUE(std::holds_alternative<FlagExit>(parsed));
    EXPECT_EQ(std::get<FlagExit>(parsed).status, 0);
    EXPECT_NE(std::get<FlagExit>(parsed).text.find("Run without launching desktop WebView window"), std::string::npos);
  }
}

}  // namespace
