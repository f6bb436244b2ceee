/*
 * Checks MissingDisplayReason against a table of environments. Each case supplies its variables
 * through a lookup that returns null for any name not in its map. A usable case must give an empty
 * reason and an unusable one must give text. The cases cover DISPLAY, WAYLAND_DISPLAY,
 * XDG_SESSION_TYPE and QT_QPA_PLATFORM, including forced platforms, options after a colon and
 * semicolon-separated lists.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/ui/display_check.h"

namespace {

struct Case {
  const char* name;
  std::map<std::string, std::string> env;
  bool usable;
};

TEST(DisplayCheck, DecidesFromTheEnvironmentAsQtChoosesItsPlatform) {
  const Case cases[] = {
      {"nothing set", {}, false},
      {"empty DISPLAY", {{"DISPLAY", ""}}, false},
      {"X11", {{"DISPLAY", ":0"}}, true},
      {"Wayland socket", {{"WAYLAND_DISPLAY", "wayland-1"}}, true},
      {"Wayland session without the variable", {{"XDG_SESSION_TYPE", "wayland"}}, true},
      {"X11 session type only", {{"XDG_SESSION_TYPE", "x11"}}, false},
      {"offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}, true},
      {"forced X11 without DISPLAY", {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "w"}}, false},
      {"forced Wayland with options",
       {{"QT_QPA_PLATFORM", "wayland-egl:x=1"}, {"WAYLAND_DISPLAY", "w"}},
       true},
      {"list whose second entry works",
       {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":1"}},
       true},
      {"list where none works", {{"QT_QPA_PLATFORM", "wayland;xcb;"}}, false},
      {"empty QT_QPA_PLATFORM is Qt's default", {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ":1"}}, true},
  };
  for (const Case& c : cases) {
    const std::string reason = os::MissingDisplayReason([&](const char* name) -> const char* {
      const auto it = c.env.find(name);
      // An unset name gives nullptr, unlike a name set to an empty value, as in the empty DISPLAY
      // case.
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(reason.empty(), c.usable) << c.name << ": " << reason;
  }
}

}  // namespace
