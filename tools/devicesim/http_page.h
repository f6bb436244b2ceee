// The device's web interface: one small page naming the device.
#pragma once

#include <cstdint>
#include <string>

#include "tools/devicesim/device_config.h"

namespace devicesim {

// The whole HTTP/1.0 response: the model and system name in title and body.
std::string HttpResponse(const DeviceConfig& device);

// A TCP listener on `port` that takes only connections arriving on `link`, so
// every device serves its own page and its replies leave by its own link.
int OpenHttpListener(const std::string& link, std::uint16_t port, std::string& error);

}  // namespace devicesim
