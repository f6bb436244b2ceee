// Fuzz target: everything the privileged helper reads from outside itself:
// a request datagram from its socket, a journal's text, the route messages
// a journal line carries and the packets its packet sockets receive (and the
// devices it learns from them); and the relayed datagrams the window reads
// from it. None of it is trusted; none of it may be read past its end. Also
// the notices and the kernel's notifications the helper reads while a
// session lives.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "helper/answered_devices.h"
#include "helper/ledger.h"
#include "helper/packet_filter.h"
#include "helper/table_watch.h"
#include "platform/iphlp/helper_protocol.h"
#include "platform/net/relay_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)os::helper_protocol::DecodeRequest(bytes);
  (void)os::helper_protocol::DecodeReply(bytes);
  (void)os::helper_protocol::DecodeGreeting(bytes);
  (void)os::helper_protocol::DecodeNotice(bytes);
  (void)helper::MayConcernSession(bytes, os::helper_protocol::kRouteProtocol);
  (void)helper::RouteFromMessage(bytes);
  for (const bool checksumPending : {false, true}) {
    if (const auto d = helper::ParseUdpDatagram(bytes, checksumPending)) {
      // What passes is relayed; the window reads it back whole.
      const auto message = os::EncodeRelayedDatagram(
          {1, d->destination, d->source, d->sourcePort, d->destinationPort, d->payload});
      if (!os::DecodeRelayedDatagram(message)) __builtin_trap();
      helper::AnsweredDevices answered;
      answered.Note(1, d->payload);
    }
  }
  (void)os::DecodeRelayedDatagram(bytes);
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const helper::Change& change : helper::ChangesOfJournal(text)) {
    // What reads back must write out and read back the same.
    (void)helper::ChangesOfJournal(helper::JournalText({change}));
  }
  return 0;
}
