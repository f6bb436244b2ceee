#include "tools/devicesim/http_page.h"

#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

namespace devicesim {
namespace {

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

}  // namespace

std::string HttpResponse(const DeviceConfig& device) {
  const auto model = Escape(device.model);
  const auto name = Escape(device.systemName);
  const std::string body = "<!DOCTYPE html>\n<html><head><title>" + model + " - " + name +
                           "</title></head>\n<body><h1>" + model +
                           "</h1>\n<p>System name: " + name +
                           "</p>\n<p>MAC: " + MacText(device.mac) +
                           "</p>\n<p>IP: " + Ipv4Text(device.ip) + "</p>\n</body></html>\n";
  return "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

int OpenHttpListener(const std::string& link, std::uint16_t port, std::string& error) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("http socket: ") + std::generic_category().message(errno);
    return -1;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, link.c_str(),
                 static_cast<socklen_t>(link.size())) != 0) {
    error = "http bind to " + link + ": " + std::generic_category().message(errno);
    close(fd);
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
    error = "http listen on " + link + ": " + std::generic_category().message(errno);
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace devicesim
