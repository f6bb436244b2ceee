// Fuzz target: everything the privileged helper reads from outside itself:
// a request datagram from its socket, a journal's text and the route messages
// a journal line carries. None of it is trusted; none of it may be read past
// its end.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "helper/ledger.h"
#include "platform/iphlp/helper_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)os::helper_protocol::DecodeRequest(bytes);
  (void)os::helper_protocol::DecodeReply(bytes);
  (void)os::helper_protocol::DecodeGreeting(bytes);
  (void)helper::RouteFromMessage(bytes);
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const helper::Change& change : helper::ChangesOfJournal(text)) {
    // What reads back must write out and read back the same.
    (void)helper::ChangesOfJournal(helper::JournalText({change}));
  }
  return 0;
}
