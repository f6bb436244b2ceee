// The device's web interface: one small page naming the device.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/devicesim/device_config.h"

namespace devicesim {

// The page's link that ends the configuration session: the device then sends
// its close command (5) to the PC it is in a session with.
inline constexpr const char* kExitTivestaPath = "/exit-tivesta";

// The path of an HTTP request's first line ("GET /x HTTP/1.0"); "/" when the
// line is not a request of that shape.
std::string RequestedPath(std::string_view request);

// The whole HTTP/1.0 response: the model and system name in title and body,
// and the ExitTivesta link.
std::string HttpResponse(const DeviceConfig& device);
// The answer to the ExitTivesta link: whether the close command went out.
std::string HttpExitResponse(const DeviceConfig& device, bool closeSent);

// A TCP listener on `port` that takes only connections arriving on `link`, so
// every device serves its own page and its replies leave by its own link.
int OpenHttpListener(const std::string& link, std::uint16_t port, std::string& error);

}  // namespace devicesim
