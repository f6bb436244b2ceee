/*
 * Runs one rtnetlink exchange. Transact opens a socket, asks for extended error text, capped acks
 * and strict checking, and sends the request with a fresh sequence number. It then reads datagrams
 * and walks each message in them. Messages of another sequence or port are skipped and data
 * messages go to the handler. An error message (an acknowledgement when its code is 0) or
 * NLMSG_DONE ends the exchange with the kernel's errno and text, and the socket is closed by its
 * unique_ptr on every return.
 */
#include "platform/iphlp/linux/netlink_transaction.h"

#include "platform/iphlp/linux/attributes.h"

#include <libmnl/libmnl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

namespace os::netlink {

namespace {

// Large enough that the kernel packs a dump into few big messages.
constexpr std::size_t kReceiveBufferSize = 32768;

// Shared by all threads; fetch_add gives each request its own sequence number, so stray replies
// can be told apart.
std::atomic<unsigned> nextSequence{1};

struct SocketCloser {
  void operator()(mnl_socket* socket) const { mnl_socket_close(socket); }
};
using Socket = std::unique_ptr<mnl_socket, SocketCloser>;

// The text of NLMSGERR_ATTR_MSG in the attributes that follow an error or done payload.
std::string ExtackText(const nlmsghdr* nlh, std::size_t attributesOffset) {
  // The kernel sets NLM_F_ACK_TLVS only when attributes follow. An offset past the payload means
  // there are none to read.
  if (!(nlh->nlmsg_flags & NLM_F_ACK_TLVS)) return {};
  if (attributesOffset > mnl_nlmsg_get_payload_len(nlh)) return {};
  std::string text;
  ForEachAttribute(nlh, attributesOffset, [&](const nlattr* attr) {
    if (mnl_attr_get_type(attr) == NLMSGERR_ATTR_MSG &&
        mnl_attr_validate(attr, MNL_TYPE_NUL_STRING) >= 0) {
      text = mnl_attr_get_str(attr);
    }
  });
  return text;
}

void SetOption(mnl_socket* socket, int option) {
  const int on = 1;
  // Older kernels without the option still answer; only the text is lost.
  mnl_socket_setsockopt(socket, option, const_cast<int*>(&on), sizeof on);
}

}  // namespace

Result Transact(nlmsghdr* request, Kind kind, const MessageHandler& onMessage) {
  Result result;
  // A socket per call keeps the replies of concurrent calls apart without any locking.
  Socket socket(mnl_socket_open(NETLINK_ROUTE));
  if (!socket) return Result{errno, {}, false};
  SetOption(socket.get(), NETLINK_EXT_ACK);
  SetOption(socket.get(), NETLINK_CAP_ACK);
  SetOption(socket.get(), NETLINK_GET_STRICT_CHK);
  if (mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0) return Result{errno, {}, false};
  const unsigned portid = mnl_socket_get_portid(socket.get());
  const unsigned sequence = nextSequence.fetch_add(1);
  request->nlmsg_seq = sequence;
  // Port 0 addresses the kernel.
  request->nlmsg_pid = 0;
  if (mnl_socket_sendto(socket.get(), request, request->nlmsg_len) < 0) {
    return Result{errno, {}, false};
  }

  std::vector<char> buffer(kReceiveBufferSize);
  for (;;) {
    const ssize_t received = mnl_socket_recvfrom(socket.get(), buffer.data(), buffer.size());
    if (received < 0) {
      if (errno == EINTR) continue;
      result.error = errno;
      return result;
    }
    int length = static_cast<int>(received);
    for (auto* nlh = reinterpret_cast<const nlmsghdr*>(buffer.data()); mnl_nlmsg_ok(nlh, length);
         nlh = mnl_nlmsg_next(nlh, &length)) {
      if (nlh->nlmsg_seq != sequence || nlh->nlmsg_pid != portid) continue;
      if (nlh->nlmsg_flags & NLM_F_DUMP_INTR) result.interrupted = true;
      if (nlh->nlmsg_type == NLMSG_ERROR) {
        if (mnl_nlmsg_get_payload_len(nlh) < sizeof(nlmsgerr)) {
          result.error = EBADMSG;
          return result;
        }
        const auto* err = static_cast<const nlmsgerr*>(mnl_nlmsg_get_payload(nlh));
        // The kernel sends a negative errno, or 0 for a plain acknowledgement; it is negated into
        // the positive errno that Result carries.
        result.error = -err->error;
        // The request comes back in full unless the kernel capped it.
        const std::size_t offset = (nlh->nlmsg_flags & NLM_F_CAPPED)
                                       ? sizeof(nlmsgerr)
                                       : sizeof(int) + NLMSG_ALIGN(err->msg.nlmsg_len);
        if (result.error != 0) result.extack = ExtackText(nlh, offset);
        return result;
      }
      if (nlh->nlmsg_type == NLMSG_DONE) {
        if (mnl_nlmsg_get_payload_len(nlh) >= sizeof(int)) {
          // A dump's NLMSG_DONE carries an int as well: 0 on success, or a negative errno when the
          // dump failed part way.
          result.error = -*static_cast<const int*>(mnl_nlmsg_get_payload(nlh));
          if (result.error != 0) result.extack = ExtackText(nlh, sizeof(int));
        }
        return result;
      }
      if (nlh->nlmsg_type < NLMSG_MIN_TYPE) continue;  // noop, overrun
      if (onMessage) onMessage(nlh);
      // A query without acknowledgement ends with its one answer.
      if (kind == Kind::Ack && !(request->nlmsg_flags & NLM_F_ACK)) return result;
    }
  }
}

}  // namespace os::netlink
