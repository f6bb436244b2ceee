/*
 * Keeps one state per simulated device: its config, whether it has answered a find, the PC it last
 * heard from, and a pending delayed accept. OnFrame decodes each UDP frame, picks the addressed
 * devices, logs the frame, learns the sender as their peer and answers finds and session requests.
 * OnControl makes the same sends on command and edits device state. Everything leaves through the
 * hooks: frames to sendFrame, lines to log (also kept for CountLog) and address moves to
 * changeAddress. The caller must call OnTime no later than NextDeadline for delayed accepts to go
 * out.
 */
#include "tools/devicesim/simulator.h"

#include <charconv>
#include <cstdio>
#include <sstream>

#include "tools/devicesim/wire.h"

namespace devicesim {
namespace {

constexpr Mac kBroadcastMac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr std::uint32_t kLimitedBroadcast = 0xFFFFFFFFu;

// Splits on any whitespace and drops empty words; empty text gives no words.
std::vector<std::string> SplitSpaces(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Tries the names first, then a plain decimal number, so both "accept" and a numeric type work.
// "0x7" fails, because parsing stops at 'x' before the end.
std::optional<std::uint32_t> TypeByName(std::string_view word) {
  struct Named {
    const char* name;
    std::uint32_t type;
  };
  static constexpr Named kNames[] = {
      {"find-request", wire::FindRequest},
      {"find-reply", wire::FindReply},
      {"session-request", wire::SessionRequest},
      {"address-changed", wire::AddressChanged},
      {"session-close", wire::SessionClose},
      {"refresh-arp", wire::RefreshArp},
      {"session-poll", wire::SessionPoll},
      {"accept", wire::SessionAccepted},
      {"address-change-ack", wire::AddressChangeAck},
      {"notice62", wire::SessionNotice62},
      {"notice63", wire::SessionNotice63},
      {"deny", wire::SessionDenied},
  };
  for (const auto& n : kNames) {
    if (word == n.name) return n.type;
  }
  std::uint32_t type = 0;
  const auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), type);
  if (ec == std::errc() && ptr == word.data() + word.size()) return type;
  return std::nullopt;
}

// Drops ':', '-' and spaces before pairing, so "0a:ff" and "0a ff" both give the bytes 0x0a, 0xff.
// An odd digit count or a non-hex digit fails, and empty text gives an empty payload.
std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  std::string digits;
  for (char c : hex) {
    if (c != ':' && c != '-' && c != ' ') digits += c;
  }
  if (digits.size() % 2 != 0) return std::nullopt;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    std::uint8_t b = 0;
    const auto [ptr, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, b, 16);
    if (ec != std::errc() || ptr != digits.data() + i + 2) return std::nullopt;
    bytes.push_back(b);
  }
  return bytes;
}

}  // namespace

Simulator::Simulator(std::vector<DeviceConfig> devices, SimulatorHooks hooks)
    : hooks_(std::move(hooks)) {
  // Every device starts having answered no find, with no known peer and no pending accept.
  for (auto& d : devices) devices_.push_back(DeviceState{std::move(d), false, {}, std::nullopt});
}

void Simulator::Log(const std::string& line) {
  logLines_.push_back(line);
  if (hooks_.log) hooks_.log(line);
}

// Counts log lines that contain every given word as a whole token, so "cmd=1" does not match
// "cmd=12". With no words, every line counts.
std::size_t Simulator::CountLog(const std::vector<std::string>& words) const {
  std::size_t count = 0;
  for (const auto& line : logLines_) {
    const auto tokens = SplitSpaces(line);
    bool all = true;
    for (const auto& w : words) {
      bool found = false;
      for (const auto& t : tokens) found = found || t == w;
      all = all && found;
    }
    if (all) ++count;
  }
  return count;
}

// The first rule that matches any device decides. The order is: payload destination MAC, then a
// non-zero payload destination IP, then the Ethernet destination. Only after those does a
// broadcast MAC in either place select all devices. A broadcast frame whose payload names device
// 2's MAC therefore reaches only device 2.
std::vector<std::size_t> Simulator::AddressedDevices(const UdpFrame& frame,
                                                     const wire::Message& m) const {
  const Mac& dstMac = m.dstMac;
  const std::uint32_t dstIp = m.dstIp;
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i].config.mac == dstMac) found.push_back(i);
  }
  if (!found.empty()) return found;
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    if (dstIp != 0 && devices_[i].config.ip == dstIp) found.push_back(i);
  }
  if (!found.empty()) return found;
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i].config.mac == frame.ethDst) found.push_back(i);
  }
  if (!found.empty()) return found;
  if (frame.ethDst == kBroadcastMac || dstMac == kBroadcastMac) {
    for (std::size_t i = 0; i < devices_.size(); ++i) found.push_back(i);
  }
  return found;
}

void Simulator::OnFrame(std::span<const std::uint8_t> bytes, Clock::time_point now) {
  const auto frame = ParseUdpFrame(bytes);
  // Drops other traffic without a log line. Every decoded frame on the port is logged, including
  // ones that IsDeviceDatagram then ignores.
  if (!frame || frame->dstPort != wire::kPort) return;
  const wire::Message m = wire::Decode(frame->payload);
  const auto addressed = AddressedDevices(*frame, m);

  std::string device;
  if (addressed.empty()) {
    device = "none";
  } else if (addressed.size() == devices_.size() && devices_.size() > 1) {
    device = "all";
  } else {
    for (auto i : addressed)
      device += (device.empty() ? "" : ",") + MacText(devices_[i].config.mac);
  }
  // Eight hex digits plus the terminating zero.
  char magic[9];
  std::snprintf(magic, sizeof magic, "%08x", m.magic);
  Log("rx cmd=" + std::to_string(m.type) + " len=" + std::to_string(frame->payload.size()) +
      " magic=" + magic + " version=" + std::to_string(m.version) +
      " src=" + Ipv4Text(frame->ipSrc) + " dst=" + Ipv4Text(frame->ipDst) +
      " sport=" + std::to_string(frame->srcPort) + " ethsrc=" + MacText(frame->ethSrc) +
      " ethdst=" + MacText(frame->ethDst) + " srcmac=" + MacText(m.srcMac) +
      " srcip=" + Ipv4Text(m.srcIp) + " dstmac=" + MacText(m.dstMac) +
      " dstip=" + Ipv4Text(m.dstIp) + " nexthop=" + Ipv4Text(m.nextHopIp) + " device=" + device);

  if (!wire::IsDeviceDatagram(m)) return;
  for (auto i : addressed) {
    auto& peer = devices_[i].peer;
    // Relearns the peer from every device datagram. Zero MAC or IP fields in the payload fall back
    // to the frame's addresses, and a zero IP source falls back to the payload's address.
    peer.known = true;
    peer.ethMac = frame->ethSrc;
    peer.ip = frame->ipSrc;
    peer.adapterMac = m.srcMac;
    if (peer.adapterMac == Mac{}) peer.adapterMac = frame->ethSrc;
    peer.adapterIp = m.srcIp;
    if (peer.adapterIp == 0) peer.adapterIp = frame->ipSrc;
    if (peer.ip == 0) peer.ip = peer.adapterIp;
    if (m.type == wire::FindRequest) {
      const std::uint32_t asked = m.dstIp;
      peer.broadcast = asked != 0 && asked != kLimitedBroadcast ? asked : frame->ipDst;
    }
  }
  if (m.type == wire::FindRequest) {
    for (auto i : addressed) {
      auto& device = devices_[i];
      const auto answer = device.config.answer;
      // First answers only the first find after construction, or after a set command resets
      // answeredFind; Every answers each find.
      if (answer == FindAnswers::Every || (answer == FindAnswers::First && !device.answeredFind)) {
        device.answeredFind = true;
        SendFindReply(i);
      }
    }
  } else if (m.type == wire::SessionRequest) {
    for (auto i : addressed) AnswerSessionRequest(i, now);
  }
}

void Simulator::SendFindReply(std::size_t i, std::optional<std::uint32_t> to) {
  const auto& c = devices_[i].config;
  const auto& peer = devices_[i].peer;

  wire::Message m;
  m.version = c.version;
  m.type = wire::FindReply;
  m.model = c.model;
  m.systemName = c.systemName;
  m.deviceIp = c.ip;
  // A version 1 reply carries the device MAC only when macInVersion1Reply is set.
  if (c.version != 1 || c.macInVersion1Reply) m.srcMac = c.mac;
  m.srcIp = c.ip;
  m.dstMac = peer.adapterMac;
  m.webScheme = c.webScheme;
  m.dstIp = peer.adapterIp;
  m.memo = c.memo;

  Mac ethDst = peer.ethMac;
  std::uint32_t ipDst = peer.ip;
  if (c.reply == ReplyAddressing::SubnetBroadcast) {
    ethDst = kBroadcastMac;
    ipDst = peer.broadcast != 0 ? peer.broadcast : kLimitedBroadcast;
  } else if (c.reply == ReplyAddressing::LimitedBroadcast) {
    ethDst = kBroadcastMac;
    ipDst = kLimitedBroadcast;
  }
  const auto d = wire::Encode(m);
  // A to= address replaces only the IP destination; the Ethernet destination stays as chosen
  // above.
  SendPayload(i, ethDst, to.value_or(ipDst), std::vector<std::uint8_t>(d.begin(), d.end()), "2");
}

void Simulator::AnswerSessionRequest(std::size_t i, Clock::time_point now) {
  auto& device = devices_[i];
  switch (device.config.session) {
    case SessionBehaviour::Accept:
      SendToPeer(i, wire::SessionAccepted, device.config.ip);
      break;
    case SessionBehaviour::Deny:
      SendToPeer(i, wire::SessionDenied, device.config.ip);
      break;
    case SessionBehaviour::Silent:
      break;
    case SessionBehaviour::AcceptAfterDelay:
      // Requests repeat while the PC waits; the first one starts the clock.
      if (!device.acceptAt)
        device.acceptAt = now + std::chrono::milliseconds(device.config.acceptDelayMs);
      break;
  }
}

// Sends the accept for each device whose delay has run out and clears the deadline, so each
// started delay sends once.
void Simulator::OnTime(Clock::time_point now) {
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    auto& device = devices_[i];
    if (device.acceptAt && *device.acceptAt <= now) {
      device.acceptAt.reset();
      SendToPeer(i, wire::SessionAccepted, device.config.ip);
    }
  }
}

// Returns nullopt when no accept is pending, which main turns into an unbounded poll.
std::optional<Clock::time_point> Simulator::NextDeadline() const {
  std::optional<Clock::time_point> next;
  for (const auto& d : devices_) {
    if (d.acceptAt && (!next || *d.acceptAt < *next)) next = d.acceptAt;
  }
  return next;
}

bool Simulator::SendToPeer(std::size_t i, std::uint32_t type, std::uint32_t deviceIp,
                           std::optional<std::uint32_t> to) {
  const auto& device = devices_[i];
  // Returns false until some device datagram has taught this device its PC; callers turn that into
  // the no-peer error.
  if (!device.peer.known) return false;
  const auto& c = device.config;
  wire::Message m;
  m.type = type;
  m.deviceIp = deviceIp;
  m.srcMac = c.mac;
  m.srcIp = c.ip;
  m.dstMac = device.peer.adapterMac;
  // A to= address replaces both the payload's destination IP and the IP header's; the Ethernet
  // destination stays the peer's.
  m.dstIp = to.value_or(device.peer.adapterIp);
  const auto d = wire::Encode(m);
  SendPayload(i, device.peer.ethMac, to.value_or(device.peer.ip),
              std::vector<std::uint8_t>(d.begin(), d.end()), std::to_string(type).c_str());
  return true;
}

void Simulator::SendPayload(std::size_t i, const Mac& ethDst, std::uint32_t ipDst,
                            std::vector<std::uint8_t> payload, const char* what) {
  const auto& c = devices_[i].config;
  UdpFrame f;
  f.ethDst = ethDst;
  f.ethSrc = c.mac;
  f.ipSrc = c.ip;
  f.ipDst = ipDst;
  f.srcPort = wire::kPort;
  f.dstPort = wire::kPort;
  // The length is taken before the move, for the log line.
  const auto length = payload.size();
  f.payload = std::move(payload);
  // Uses one ipId_ value per payload and increments it after use. Each frame that BuildUdpFrames
  // returns goes to the hook.
  for (const auto& frame : BuildUdpFrames(f, ipId_++)) {
    if (hooks_.sendFrame) hooks_.sendFrame(frame);
  }
  Log(std::string("tx cmd=") + what + " len=" + std::to_string(length) + " src=" + Ipv4Text(c.ip) +
      " dst=" + Ipv4Text(ipDst) + " ethdst=" + MacText(ethDst) + " device=" + MacText(c.mac));
}

// Text that parses as a MAC is looked up only by MAC. Other text must be a decimal index below the
// device count, so with three devices "2" works and "3" fails.
std::optional<std::size_t> Simulator::FindDevice(std::string_view word) const {
  if (const auto mac = ParseMac(word)) {
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      if (devices_[i].config.mac == *mac) return i;
    }
    return std::nullopt;
  }
  std::size_t index = 0;
  const auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), index);
  if (ec == std::errc() && ptr == word.data() + word.size() && index < devices_.size())
    return index;
  return std::nullopt;
}

std::string Simulator::OnControl(std::string_view line) {
  auto words = SplitSpaces(line);
  std::optional<std::uint32_t> to;
  if (words.size() > 2 && words.back().starts_with("to=")) {
    to = ParseIpv4(words.back().substr(3));
    if (!to) return "error bad address in '" + words.back() + "'";
    words.pop_back();
  }
  if (words.empty()) return "error empty command";
  const auto& verb = words[0];
  if (verb == "ping") return "ok";
  if (verb == "quit") {
    quit_ = true;
    return "ok bye";
  }
  if (verb == "devices") return "ok " + std::to_string(devices_.size());
  if (verb == "count") {
    return "ok " + std::to_string(CountLog({words.begin() + 1, words.end()}));
  }
  static constexpr const char* kDeviceVerbs[] = {"peer", "set",  "address-changed",
                                                 "raw",  "send", "type"};
  // Checks the verb before the device lookup, so an unknown verb is reported as such even when the
  // device is also bad.
  bool known = TypeByName(verb).has_value();
  for (const char* v : kDeviceVerbs) known = known || verb == v;
  if (!known) return "error unknown command '" + verb + "'";
  if (words.size() < 2) return "error " + verb + " needs a device";
  const auto device = FindDevice(words[1]);
  if (!device) return "error no device '" + words[1] + "'";
  auto& state = devices_[*device];
  // Built once for the commands that need a known PC.
  const auto noPeer = "error device " + words[1] + " has heard from no PC yet";

  if (verb == "peer") {
    if (!state.peer.known) return noPeer;
    return "ok ethmac=" + MacText(state.peer.ethMac) + " ip=" + Ipv4Text(state.peer.ip) +
           " srcmac=" + MacText(state.peer.adapterMac) + " srcip=" + Ipv4Text(state.peer.adapterIp);
  }
  if (verb == "set") {
    for (std::size_t w = 2; w < words.size(); ++w) {
      // The IP changes only through address-changed, which also tells the PC and moves the kernel
      // address through the hook.
      if (words[w].starts_with("mac=") || words[w].starts_with("ip=")) {
        return "error mac and ip cannot be set; use address-changed for a new address";
      }
    }
    std::string rest;
    for (std::size_t w = 2; w < words.size(); ++w) rest += words[w] + " ";
    std::string error;
    // Applies the words to a copy, so a bad word leaves the config unchanged. answeredFind is
    // reset, so a First device answers the next find again.
    DeviceConfig changed = state.config;
    if (!ApplyDeviceWords(rest, changed, error)) return "error " + error;
    state.config = changed;
    state.answeredFind = false;
    return "ok";
  }
  if (verb == "address-changed") {
    if (words.size() != 3) return "error address-changed DEVICE NEW-IP";
    const auto newIp = ParseIpv4(words[2]);
    if (!newIp) return "error bad address '" + words[2] + "'";
    // The message goes out before the address changes, so it leaves from the old IP and carries
    // the new one as the device IP. Without a peer, nothing changes.
    if (!SendToPeer(*device, wire::AddressChanged, *newIp, to)) return noPeer;
    const auto oldIp = state.config.ip;
    // Skips the hook when the address is unchanged. If the hook fails, the config keeps the old
    // IP.
    if (*newIp != oldIp && hooks_.changeAddress) {
      std::string error;
      if (!hooks_.changeAddress(*device, oldIp, *newIp, error)) return "error " + error;
    }
    state.config.ip = *newIp;
    Log("note address device=" + MacText(state.config.mac) + " old=" + Ipv4Text(oldIp) +
        " new=" + Ipv4Text(*newIp));
    return "ok";
  }
  if (verb == "raw") {
    if (words.size() < 3) return "error raw DEVICE HEX";
    std::string hex;
    // Joins the words without separators, so hex split over several words is accepted.
    for (std::size_t w = 2; w < words.size(); ++w) hex += words[w];
    const auto bytes = ParseHex(hex);
    if (!bytes) return "error bad hex";
    // The hex is checked before the peer, so bad hex is reported first.
    if (!state.peer.known) return noPeer;
    SendPayload(*device, state.peer.ethMac, to.value_or(state.peer.ip), *bytes, "raw");
    return "ok";
  }
  std::optional<std::uint32_t> type;
  // "send 0 accept" and "accept 0" send the same message, and "type" works the same as "send".
  if (verb == "send" || verb == "type") {
    if (words.size() != 3) return "error " + verb + " DEVICE TYPE";
    type = TypeByName(words[2]);
  } else {
    type = TypeByName(verb);
    if (type && words.size() != 2) return "error " + verb + " DEVICE";
  }
  if (!type) return "error unknown command '" + verb + "'";
  if (*type == wire::FindReply) {
    // An announcement: the whole FindReply, addressed as to a FindRequest.
    if (!state.peer.known) return noPeer;
    SendFindReply(*device, to);
    return "ok";
  }
  // Sends any other type as a short message carrying the device's current IP.
  if (!SendToPeer(*device, *type, state.config.ip, to)) return noPeer;
  return "ok";
}

}  // namespace devicesim
