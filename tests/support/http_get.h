// A plain HTTP/1.0 GET from the test's own namespace, for the device's page.
#pragma once

#include <string>

namespace tivesta_test {

// One GET of "/" from `ip`:80 with a 3 s limit; the whole answer, or empty on failure.
std::string HttpGet(const std::string& ip);

}  // namespace tivesta_test
