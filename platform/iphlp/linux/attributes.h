// Walks the attributes of a netlink message (libmnl's own walking macro is C-only).
#pragma once

#include <libmnl/libmnl.h>

#include <cstddef>

namespace os::netlink {

template <class Visit>
void ForEachAttribute(const nlmsghdr* nlh, std::size_t offset, Visit visit) {
  const auto* attr = static_cast<const nlattr*>(mnl_nlmsg_get_payload_offset(nlh, offset));
  const auto* end = static_cast<const char*>(mnl_nlmsg_get_payload_tail(nlh));
  while (mnl_attr_ok(attr, static_cast<int>(end - reinterpret_cast<const char*>(attr)))) {
    visit(attr);
    attr = mnl_attr_next(attr);
  }
}

}  // namespace os::netlink
