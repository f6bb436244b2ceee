/*
 * Checks the device web page helpers. RequestedPath takes the path from an HTTP request line,
 * drops any query, and falls back to "/" for anything it cannot read. HttpResponse and
 * HttpExitResponse build the pages a device serves.
 */
#include <gtest/gtest.h>

#include "tools/devicesim/http_page.h"

namespace {

using devicesim::RequestedPath;

TEST(HttpPage, ReadsTheRequestedPath) {
  EXPECT_EQ(RequestedPath("GET /exit-tivesta HTTP/1.0\r\nHost: x\r\n\r\n"), "/exit-tivesta");
  EXPECT_EQ(RequestedPath("GET /exit-tivesta?from=menu HTTP/1.1\r\n"), "/exit-tivesta");
  EXPECT_EQ(RequestedPath("GET / HTTP/1.0\r\n"), "/");
  EXPECT_EQ(RequestedPath("GET /x"), "/x");
  // Empty input, a bare method, a missing path, an absolute URL and a bare line break all fall
  // back to the root path.
  for (const char* odd : {"", "GET", "GET  HTTP/1.0", "GET http://a/b HTTP/1.0", "\r\n"}) {
    EXPECT_EQ(RequestedPath(odd), "/") << odd;
  }
}

TEST(HttpPage, ThePageCarriesTheExitTivestaLink) {
  devicesim::DeviceConfig device{};
  device.model = "KX-100";
  const std::string page = devicesim::HttpResponse(device);
  EXPECT_NE(page.find("<a href=\"/exit-tivesta\">ExitTivesta</a>"), std::string::npos) << page;
  // The flag picks between the ended-session text and the text for when no PC is known.
  EXPECT_NE(devicesim::HttpExitResponse(device, true).find("session has ended"), std::string::npos);
  EXPECT_NE(devicesim::HttpExitResponse(device, false).find("No PC"), std::string::npos);
}

}  // namespace
