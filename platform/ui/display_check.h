// Whether the window system has a display to show windows on. Qt ends the
// process with SIGABRT when its platform cannot connect, so the program asks
// first, from the environment, before anything of Qt starts.
#pragma once

#include <functional>
#include <string>

namespace os {

using EnvironmentLookup = std::function<const char*(const char* name)>;

// Empty when some platform Qt would try can show windows (or cannot be judged
// from the environment: offscreen, a framebuffer, VNC); otherwise why none can.
// QT_QPA_PLATFORM, a ';'-separated list of platforms with ':'-options, is
// honoured as Qt honours it; without it Qt tries X11 and Wayland.
std::string MissingDisplayReason(const EnvironmentLookup& getenv);

}  // namespace os
