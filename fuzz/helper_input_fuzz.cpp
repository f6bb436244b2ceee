// Fuzz target: everything the privileged helper reads from outside itself:
// a request datagram from its socket, a journal's text, the route messages
// a journal line carries and the packets its packet sockets receive (and the
// answers it remembers from them); and the relayed datagrams the window reads
// from it. None of it is trusted; none of it may be read past its end. Also
// the notices and the kernel's notifications the helper reads while a
// session lives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "helper/heard_answers.h"
#include "helper/ledger.h"
#include "helper/packet_filter.h"
#include "helper/policy.h"
#include "helper/table_watch.h"
#include "platform/iphlp/helper_protocol.h"
#include "platform/net/relay_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (const auto request = os::helper_protocol::DecodeRequest(bytes)) {
    // A request that reads is one the window could have written, byte for byte.
    if (!std::ranges::equal(os::helper_protocol::EncodeRequest(*request), bytes)) __builtin_trap();
  }
  (void)os::helper_protocol::DecodeReply(bytes);
  (void)os::helper_protocol::DecodeGreeting(bytes);
  (void)os::helper_protocol::DecodeNotice(bytes);
  (void)helper::MayConcernSession(bytes, os::helper_protocol::kRouteProtocol);
  (void)helper::RouteFromMessage(bytes);
  for (const bool checksumPending : {false, true}) {
    if (const auto d = helper::ParseUdpDatagram(bytes, checksumPending)) {
      // What passes is remembered if it is an answer, relayed, and read back
      // whole by the window.
      helper::HeardAnswers answers;
      const helper::FrameOrigin origin{1, {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}, d->source};
      os::RelayedDatagram relayed{
          1, d->destination, d->source, d->sourcePort, d->destinationPort, d->payload};
      relayed.answer = answers.Note(origin, d->payload);
      if (relayed.answer != 0) {
        const auto heard = answers.Find(relayed.answer);
        if (!heard || answers.Note(origin, d->payload) != relayed.answer) __builtin_trap();
        relayed.answeredAddress = *helper::HeardAnswers::NamedAddress(d->payload);
        relayed.refusal = helper::JudgeSessionAnswer(*heard).why;
      }
      const auto message = os::EncodeRelayedDatagram(relayed);
      const auto back = os::DecodeRelayedDatagram(message);
      if (!back || back->answer != relayed.answer || back->refusal != relayed.refusal) {
        __builtin_trap();
      }
    }
  }
  (void)os::DecodeRelayedDatagram(bytes);
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const helper::Change& change : helper::ChangesOfJournal(text)) {
    // What reads back must write out and read back the same.
    const std::string line = helper::JournalText({change});
    if (helper::JournalText(helper::ChangesOfJournal(line)) != line) __builtin_trap();
  }
  return 0;
}
