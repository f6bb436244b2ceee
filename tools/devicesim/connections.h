// The simulator's stream sockets: the Unix control socket (one line in, one
// line out) and the devices' web clients (one request, one page).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace devicesim {

struct Connection {
  int fd = -1;
  std::size_t device = 0;  // the device whose page a web client asked for
  std::string buffer;
};

// A listening Unix socket at `path`, mode 0600. An old socket there is
// replaced; any other kind of file is left alone and refused.
int OpenControlSocket(const std::string& path, std::string& error);

// A UDP socket on the device port for every address: it takes the PC's
// unicast datagrams so the device's kernel sends no "port unreachable".
int OpenUdpSink();

// Reads from a readable control client and answers each complete line.
// Returns false when the client has gone (its fd is then closed and -1).
bool ServeControl(Connection& client, const std::function<std::string(std::string_view)>& answer);

// Reads from a readable web client; once its request is complete (or it
// stops sending) sends `page()` and closes. Returns false once closed.
bool ServeWeb(Connection& client, const std::function<std::string(std::string_view request)>& page);

}  // namespace devicesim
