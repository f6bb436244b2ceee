// The kernel's word on links and IPv4 addresses: an rtnetlink socket that
// belongs to the link and IPv4 address groups, read on a thread of its own.
// It listens first and lists the links and addresses next, so nothing that
// changes in between is missed; a Snapshot of that listing is the first
// event. A full socket buffer (ENOBUFS) means notifications were dropped: the
// tables are listed again and another Snapshot is reported.
#pragma once

#include <memory>
#include <optional>

#include "platform/iphlp/port_watch.h"

struct nlmsghdr;

namespace os {

std::unique_ptr<PortEventSource> NewKernelPortEvents();

namespace netlink {

// One notification as an event: RTM_NEWLINK / RTM_DELLINK, and
// RTM_NEWADDR / RTM_DELADDR of an IPv4 address; nullopt for anything else.
std::optional<PortEvent> PortEventOf(const nlmsghdr* nlh);

}  // namespace netlink

}  // namespace os
