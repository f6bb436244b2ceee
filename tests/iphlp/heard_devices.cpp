// The platform's socket names first: the system headers below make macros of some.
#include "platform/net/socket.h"

namespace {
constexpr int kAfInet = os::AF_INET;
constexpr int kSockDgram = os::SOCK_DGRAM;
constexpr long kFionbio = os::FIONBIO;
}  // namespace

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "platform/net/inet.h"
#include "tests/helper/device_answer.h"
#include "tests/iphlp/heard_devices.h"

namespace netns {

namespace {

// Frames reach the helper's packet socket in the same pass as the IP stack,
// so once the socket has the datagram the helper has it queued before any
// later request.
bool Received(os::SOCKET s) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<char> buffer(1514);
  while (std::chrono::steady_clock::now() < end) {
    os::SOCKADDR_IN from{};
    int fromLength = sizeof from;
    if (os::recvfrom(s, buffer.data(), static_cast<int>(buffer.size()), 0, &from, &fromLength) >
        0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

std::string RuntimeFolder() {
  char folder[] = "/tmp/tivesta-runtime-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return {};
  ::setenv("XDG_RUNTIME_DIR", folder, 1);
  return folder;
}

void RemoveRuntimeFolder(const std::string& folder) {
  ::unsetenv("XDG_RUNTIME_DIR");
  if (!folder.empty()) std::filesystem::remove_all(folder);
}

namespace {

// Each of `send` puts one datagram on the wire; true when every one of them
// reached the platform's socket on the devices' port.
bool HeardThrough(const std::string& pcAddress, const std::vector<std::function<bool()>>& send) {
  const os::SOCKET s = os::socket(kAfInet, kSockDgram, 0);
  os::ULONG on = 1;
  os::ioctlsocket(s, kFionbio, &on);
  os::SOCKADDR_IN local{};
  local.sin_family = kAfInet;
  local.sin_port = os::htons(7778);
  local.sin_addr.s_addr = os::inet_addr(pcAddress.c_str());
  bool heard = os::bind(s, &local, sizeof local) == 0;
  for (const std::function<bool()>& one : send) heard = heard && one() && Received(s);
  os::closesocket(s);
  return heard;
}

}  // namespace

bool HearDevices(const std::string& pc, const std::string& wire, const std::string& pcAddress,
                 const std::vector<std::string>& devices) {
  std::vector<std::function<bool()>> send;
  for (const std::string& device : devices) {
    send.emplace_back(
        [&, device] { return helper_test::DeviceAnswersFromWire(wire, pc, device, pcAddress); });
  }
  return HeardThrough(pcAddress, send);
}

bool HearDatagram(const std::string& pc, const std::string& wire, const std::string& pcAddress,
                  const std::string& source, const std::vector<std::uint8_t>& payload) {
  return HeardThrough(
      pcAddress, {[&] { return helper_test::SendFromWire(wire, pc, source, pcAddress, payload); }});
}

}  // namespace netns
