/*
 * Gets a helper to hear one device answer: it asks the helper to listen on the interface, sends a
 * device datagram from the wire side, and waits for the helper to relay it.
 */
#include "tests/helper/device_answer.h"
#include "tests/helper/helper_process.h"

namespace helper_test {

std::uint32_t AnswerHelper(HelperProcess& helper, const std::string& pc, const std::string& wire,
                           unsigned ifIndex, const std::string& pcAddress,
                           const std::string& broadcast, const std::string& device,
                           std::uint8_t command) {
  if (helper.Code(Listening(ifIndex, pcAddress, broadcast)) != os::NO_ERROR) return 0;
  const std::vector<std::uint8_t> payload = DeviceDatagram(device, MacOf(wire), command);
  if (!SendFromWire(wire, pc, device, pcAddress, payload)) return 0;
  const std::optional<Relayed> relayed = AwaitRelayed(helper.datagrams(), payload, 10000);
  // Returns 0 for any failed step, including no relay within the wait.
  return relayed ? relayed->answer : 0;
}

}  // namespace helper_test
