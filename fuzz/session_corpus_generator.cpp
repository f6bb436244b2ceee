// Writes the saved inputs of the session-command fuzzer: well-formed commands
// of every kind from the session's device, built with the datagram codec, in
// the sessions where each one matters, and a few that must be ignored.
//   session_corpus_generator DIRECTORY
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/session_state.h"
#include "discovery/datagram.h"
#include "discovery/discovery_reply.h"
#include "fuzz/session_fuzz_input.h"
#include "platform/iphlp/fake/fake_ip_helper.h"
#include "platform/net/inet.h"

namespace {

using namespace session_fuzz;
using Bytes = std::vector<std::uint8_t>;

void PutAddress(Bytes& bytes, std::size_t offset, const char* address) {
  const std::uint32_t value = os::inet_addr(address);
  std::memcpy(&bytes[offset], &value, 4);
}

// A datagram from a device to adapter `adapter`, as devices send them.
Bytes FromDevice(std::uint32_t type, const MacAddress& sender = DeviceMac, int adapter = 0,
                 const char* deviceIp = RemoteDeviceIp) {
  const Datagram d = BuildDatagram(type, AdapterIp[adapter], AdapterMac[adapter].data(), deviceIp,
                                   sender.data(), "");
  return {d.begin(), d.end()};
}

Bytes AddressChange(const char* to, int adapter = 0, const char* from = RemoteDeviceIp) {
  Bytes bytes = FromDevice(AddressChanged, DeviceMac, adapter, from);
  PutAddress(bytes, datagram_offset::DeviceIp, to);
  return bytes;
}

Bytes Reply(const char* ip) {
  Bytes bytes = FromDevice(FindReply);
  std::memcpy(&bytes[datagram_offset::ProductModel], "KX-100", 6);
  std::memcpy(&bytes[datagram_offset::SystemName], "lab-device", 10);
  PutAddress(bytes, datagram_offset::DeviceIp, ip);
  return bytes;
}

constexpr std::uint8_t Session(std::int32_t state, std::uint8_t flags = 0, Rows rows = DeviceRow) {
  return static_cast<std::uint8_t>(state | Pinned | flags | (rows << RowsShift));
}

constexpr std::uint8_t Fault(os::IpHelperCall call, int times = 0) {
  return static_cast<std::uint8_t>((1 + static_cast<int>(call)) | (times << FaultTimesShift));
}

struct Seed {
  const char* name;
  Scenario scenario;
  std::vector<Bytes> datagrams;
};

std::vector<Seed> Seeds() {
  using os::IpHelperCall;
  Bytes toEveryMac = FromDevice(SessionAccepted);
  std::memset(&toEveryMac[datagram_offset::DstMac], 0xFF, 6);
  Bytes wrongMagic = FromDevice(SessionDenied);
  wrongMagic[0] = 0x88;
  Bytes versionZero = FromDevice(SessionDenied);
  std::memset(&versionZero[datagram_offset::Version], 0, 4);
  // Cut after the type: the rest reads as zeros, the device's MAC included.
  Bytes shortAccept = FromDevice(SessionAccepted);
  shortAccept.resize(20);
  const Bytes oversized(2000, 0x41);
  // The unfilled adapter record has no MAC: a datagram to it carries zeros.
  Bytes toUnfilled = AddressChange("10.0.0.9");
  std::memset(&toUnfilled[datagram_offset::DstMac], 0, 6);

  return {
      // Decisions.
      {"accept", {Session(SessionRequested), 0, 0}, {FromDevice(SessionAccepted)}},
      {"deny", {Session(SessionRequested), 0, 0}, {FromDevice(SessionDenied)}},
      {"deny-after-accept", {Session(SessionAcceptedState), 0, 0}, {FromDevice(SessionDenied)}},
      {"accept-late-idle", {Session(SessionIdle), 0, 0}, {FromDevice(SessionAccepted)}},
      {"accept-other-device-first",
       {Session(SessionRequested, 0, OtherThenDevice), 0, 0},
       {FromDevice(SessionAccepted, OtherMac), FromDevice(SessionAccepted)}},
      {"accept-to-every-mac", {Session(SessionRequested), 0, 0}, {toEveryMac}},
      {"accept-without-pinned-device",
       {static_cast<std::uint8_t>(SessionRequested | (DeviceRow << RowsShift)), 0, 0},
       {FromDevice(SessionAccepted)}},
      // Address changes.
      {"address-same",
       {Session(SessionAcceptedState), NeighbourEntries, 0},
       {AddressChange(RemoteDeviceIp)}},
      {"address-move-on-link",
       {Session(SessionAcceptedState), DefaultRoute, 0},
       {AddressChange("10.0.0.9"), AddressChange("10.0.0.11", 0, "10.0.0.9")}},
      {"address-move-next-hop",
       {Session(SessionAcceptedState, OlderSystem), DefaultRoute, 0},
       {AddressChange("10.0.0.9")}},
      {"address-move-next-hop-on-subnet",
       {Session(SessionAcceptedState, OlderSystem), 1 | DeviceOnAdapterSubnet, 0},
       {AddressChange("169.254.10.77", 1, OnSubnetDeviceIp[1])}},
      {"address-refused-gateway",
       {Session(SessionAcceptedState), DefaultRoute, 0},
       {AddressChange(Router), AddressChange(SiteRouter)}},
      {"address-refused-host-and-subnets",
       {Session(SessionAcceptedState), 0, 0},
       {AddressChange("192.168.1.20"), AddressChange("192.168.1.255"), AddressChange("169.254.0.0"),
        AddressChange("127.0.0.1"), AddressChange("224.0.0.1"), AddressChange("0.0.0.0"),
        AddressChange("255.255.255.255")}},
      {"address-move-route-fails",
       {Session(SessionAcceptedState), 0, Fault(IpHelperCall::SetIpForwardEntry)},
       {AddressChange("10.0.0.9")}},
      {"address-move-route-read-fails",
       {Session(SessionAcceptedState), DefaultRoute, Fault(IpHelperCall::GetIpForwardTable, 1)},
       {AddressChange("10.0.0.9")}},
      {"address-move-after-refresh",
       {Session(SessionRequested, 0, OtherThenDevice), 0, 0},
       {AddressChange("10.0.0.9")}},
      {"address-move-unlisted",
       {Session(SessionAcceptedState, 0, NoRows), 0, 0},
       {AddressChange("10.0.0.9")}},
      // ARP refresh.
      {"refresh-arp-on-link",
       {Session(SessionAcceptedState), NeighbourEntries, 0},
       {FromDevice(RefreshArp)}},
      {"refresh-arp-next-hop",
       {Session(SessionAcceptedState, OlderSystem), NeighbourEntries | DefaultRoute, 0},
       {FromDevice(RefreshArp)}},
      {"refresh-arp-delete-fails",
       {Session(SessionAcceptedState, OlderSystem), NeighbourEntries,
        Fault(IpHelperCall::DeleteIpNetEntry)},
       {FromDevice(RefreshArp)}},
      // Close and notices.
      {"close", {Session(SessionAcceptedState), 0, 0}, {FromDevice(SessionClose)}},
      {"close-without-window",
       {Session(SessionRequested, NoMainWindow), 0, 0},
       {FromDevice(SessionClose), FromDevice(SessionAccepted)}},
      {"notices-and-others",
       {Session(SessionAcceptedState), 0, 0},
       {FromDevice(SessionNotice62), FromDevice(SessionNotice63), FromDevice(SessionPoll),
        FromDevice(AddressChangeAck), FromDevice(99)}},
      // What must be ignored.
      {"stopped-by-shut-down",
       {Session(SessionRequested, CommandsStopped), NeighbourEntries, 0},
       {FromDevice(SessionAccepted), FromDevice(SessionDenied), FromDevice(SessionClose),
        FromDevice(RefreshArp), AddressChange("10.0.0.9")}},
      {"adapter-outside-table", {Session(SessionRequested), 4, 0}, {FromDevice(SessionAccepted)}},
      {"adapter-negative", {Session(SessionRequested), 5, 0}, {FromDevice(SessionAccepted)}},
      {"adapter-unfilled", {Session(SessionAcceptedState), 2, 0}, {toUnfilled}},
      {"junk",
       {Session(SessionRequested), 0, 0},
       {Bytes{}, oversized, shortAccept, wrongMagic, versionZero}},
      {"result-numbers-as-types",
       {Session(SessionRequested), 0, 0},
       {FromDevice(ReplyNewProduct), FromDevice(ReplyIgnored), FromDevice(ReplyKnownProduct)}},
      {"reply-then-session",
       {Session(SessionRequested, 0, NoRows), 0, 0},
       {Reply(RemoteDeviceIp), FromDevice(SessionAccepted), AddressChange("10.0.0.9")}},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  std::filesystem::create_directories(directory);
  for (const Seed& seed : Seeds()) {
    const Bytes bytes = Encode(seed.scenario, seed.datagrams);
    std::ofstream out(directory / seed.name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", (directory / seed.name).c_str());
      return 1;
    }
  }
  return 0;
}
