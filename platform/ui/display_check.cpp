/*
 * Decides from environment variables alone whether some Qt platform can reach a display.
 * MissingDisplayReason checks each QT_QPA_PLATFORM entry, or X11 and Wayland when it is unset or
 * empty, and CanConnect judges each platform by the variables it needs.
 */
#include "platform/ui/display_check.h"

#include <string_view>

namespace os {

namespace {

// An empty value counts as unset.
bool IsSet(const EnvironmentLookup& getenv, const char* name) {
  const char* value = getenv(name);
  return value != nullptr && *value != '\0';
}

// The X11 platform needs DISPLAY. Wayland's client library falls back to
// "wayland-0" without WAYLAND_DISPLAY, which a Wayland session implies.
bool CanConnect(std::string_view platform, const EnvironmentLookup& getenv) {
  if (platform == "xcb") return IsSet(getenv, "DISPLAY");
  if (platform.starts_with("wayland")) {
    const char* session = getenv("XDG_SESSION_TYPE");
    return IsSet(getenv, "WAYLAND_DISPLAY") ||
           (session != nullptr && std::string_view(session) == "wayland");
  }
  // Any other platform cannot be judged from the environment, so it passes.
  return true;
}

}  // namespace

std::string MissingDisplayReason(const EnvironmentLookup& getenv) {
  const char* chosen = getenv("QT_QPA_PLATFORM");
  if (chosen == nullptr || *chosen == '\0') {
    if (CanConnect("xcb", getenv) || CanConnect("wayland", getenv)) return {};
    return "neither DISPLAY nor WAYLAND_DISPLAY is set";
  }
  const std::string_view list(chosen);
  std::size_t start = 0;
  // `<=` reads the entry after the last ';': "xcb;" gives "xcb", then an empty entry that is
  // skipped.
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(';', start), list.size());
    const std::string_view entry = list.substr(start, end - start);
    // Options after ':' are dropped, so "wayland:x" is judged as "wayland".
    if (!entry.empty() && CanConnect(entry.substr(0, entry.find(':')), getenv)) return {};
    start = end + 1;
  }
  return std::string("no display for QT_QPA_PLATFORM=") + chosen;
}

}  // namespace os
