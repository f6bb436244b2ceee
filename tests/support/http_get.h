// A plain HTTP/1.0 GET from the test's own namespace, for the device's page.
#pragma once

#include <string>

namespace tivesta_test {

// One GET of `path` from `ip`:80 with a 3 s limit; the whole answer, or empty on failure.
std::string HttpGet(const std::string& ip, const std::string& path = "/");

}  // namespace tivesta_test
