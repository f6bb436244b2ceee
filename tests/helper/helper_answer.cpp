#include <arpa/inet.h>

#include "tests/helper/device_answer.h"
#include "tests/helper/helper_process.h"

namespace helper_test {

bool AnswerHelper(HelperProcess& helper, const std::string& pc, const std::string& wire,
                  unsigned ifIndex, const std::string& pcAddress, const std::string& broadcast,
                  const std::string& device, std::uint8_t command) {
  namespace proto = os::helper_protocol;
  proto::Request listen;
  listen.kind = proto::RequestKind::Listen;
  listen.listen = {ifIndex, ::inet_addr(pcAddress.c_str()), ::inet_addr(broadcast.c_str()),
                   proto::kDevicePort};
  const auto listening = helper.Send(listen);
  return listening && listening->code == os::NO_ERROR &&
         SendFromWire(wire, pc, device, pcAddress, DeviceDatagram(device, command)) &&
         AwaitRelayed(helper.datagrams(), 5000);
}

}  // namespace helper_test
