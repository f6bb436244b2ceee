/*
 * Produces the device's HTTP/1.0 pages and the listener that serves them. RequestedPath picks the
 * path out of a request so the caller can choose between HttpResponse and HttpExitResponse. Both
 * escape the configured text through Escape and wrap their content through Page, which adds the
 * status line, headers and Content-Length. OpenHttpListener ties a non-blocking TCP listener to
 * one network interface.
 */
#include "tools/devicesim/http_page.h"

#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

namespace devicesim {
namespace {

// Escapes the characters that could end an element or the double-quoted href; apostrophes pass
// through unchanged.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Page(const std::string& title, const std::string& content) {
  const std::string body = "<!DOCTYPE html>\n<html><head><title>" + title +
                           "</title></head>\n<body>" + content + "</body></html>\n";
  // Content-Length counts the body's bytes, and Connection: close tells the client the connection
  // ends after this one response.
  return "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

std::string RequestedPath(std::string_view request) {
  // Only the request's first line is looked at; with no line end, find_first_of gives npos and the
  // whole text is used.
  const std::string_view line = request.substr(0, request.find_first_of("\r\n"));
  const std::size_t start = line.find(' ');
  if (start == std::string_view::npos) return "/";
  const std::size_t end = line.find(' ', start + 1);
  // For example "GET /exit-tivesta?x=1 HTTP/1.0" gives "/exit-tivesta", "GET" alone gives "/", and
  // two spaces after the method give an empty path and so "/".
  const std::string_view path = line.substr(
      start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1);
  if (path.empty() || path.front() != '/') return "/";
  return std::string(path.substr(0, path.find('?')));
}

std::string HttpResponse(const DeviceConfig& device) {
  const auto model = Escape(device.model);
  const auto name = Escape(device.systemName);
  // MacText and Ipv4Text yield only hex digits, dots and colons, so they go in unescaped.
  return Page(model + " - " + name,
              "<h1>" + model + "</h1>\n<p>System name: " + name +
                  "</p>\n<p>MAC: " + MacText(device.mac) + "</p>\n<p>IP: " + Ipv4Text(device.ip) +
                  "</p>\n<p><a href=\"" + kExitTivestaPath + "\">ExitTivesta</a></p>\n");
}

std::string HttpExitResponse(const DeviceConfig& device, bool closeSent) {
  const auto model = Escape(device.model);
  return Page(model + " - ExitTivesta",
              closeSent ? "<p>The configuration session has ended; Tivesta closes.</p>\n"
                        : "<p>No PC is in a session with this device.</p>\n");
}

int OpenHttpListener(const std::string& link, std::uint16_t port, std::string& error) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("http socket: ") + std::generic_category().message(errno);
    return -1;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The length passed is the name without a terminator. Once bound to an interface, the socket
  // takes only connections arriving on it.
  if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, link.c_str(),
                 static_cast<socklen_t>(link.size())) != 0) {
    error = "http bind to " + link + ": " + std::generic_category().message(errno);
    close(fd);
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // sin_addr is left zero, so the listener accepts on any address of its interface; the backlog is
  // 16.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
    error = "http listen on " + link + ": " + std::generic_category().message(errno);
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace devicesim
