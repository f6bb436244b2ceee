/*
 * Implements the IP Helper backend on Linux. Reads go to the kernel over rtnetlink and are copied
 * into the sized record layouts. Table changes are passed to helper_session, which turns them into
 * session requests to the privileged helper. A sized read keeps a per-thread snapshot, so the fill
 * call of a size-then-fill pair copies the same rows the sizing call measured. Kernel errors map
 * to result codes through CodeForErrno, and the kernel's extended-ack text is kept as the thread's
 * error detail.
 */
#include "platform/iphlp/linux/linux_backend.h"

#include <linux/netlink.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/iphlp/fixed_info.h"
#include "platform/iphlp/helper_session.h"
#include "platform/iphlp/linux/host_params.h"
#include "platform/iphlp/linux/netlink_parse.h"
#include "platform/iphlp/linux/netlink_requests.h"
#include "platform/iphlp/linux/netlink_transaction.h"
#include "platform/iphlp/table_copy.h"
#include "platform/net/inet.h"

namespace os {

namespace {

using Clock = std::chrono::steady_clock;
// How soon the fill call must follow its sizing call to reuse the sized rows.
constexpr auto kSnapshotLifetime = std::chrono::seconds(1);

struct alignas(nlmsghdr) RequestBuffer {
  unsigned char bytes[netlink::kRequestBufferSize];
};

// The rows a sizing call read, for the call of the same thread that follows it.
// Only the very next call of the thread may use them, and only when it comes
// at once with exactly the size the sizing call asked for: the second half
// of a sized read, never an unrelated later read.
template <class Row>
struct Snapshot {
  std::vector<Row> rows;
  Clock::time_point taken;
  ULONG reportedSize = 0;
  bool valid = false;

  // Every call invalidates the snapshot, so a call that does not match also discards it. Example:
  // a sizing call reports 200; a call with 200 within a second gets those rows, while 400 or a
  // null buffer reads afresh.
  std::optional<std::vector<Row>> Take(const void* buffer, ULONG size) {
    if (!valid) return std::nullopt;
    valid = false;
    if (buffer == nullptr || size != reportedSize || Clock::now() - taken > kSnapshotLifetime) {
      return std::nullopt;
    }
    return std::move(rows);
  }
  void Keep(std::vector<Row> read, ULONG size) {
    rows = std::move(read);
    taken = Clock::now();
    reportedSize = size;
    valid = true;
  }
};

thread_local Snapshot<MIB_IPADDRROW> addressSnapshot;
thread_local Snapshot<MIB_IPFORWARDROW> routeSnapshot;

// The extended-ack text is stored only for a failure, under the code it maps to.
DWORD Fail(const netlink::Result& result) {
  const DWORD code = CodeForErrno(result.error);
  if (code != NO_ERROR) {
    SetLastErrorDetail(code, result.extack);
  }
  return code;
}

// A dump that saw the table change while it ran is read again, a few times.
template <class Row, class Append>
DWORD Dump(netlink::Kind kind, nlmsghdr* (*build)(void*), std::vector<Row>& rows, Append append) {
  for (int attempt = 0;; ++attempt) {
    // Cleared on every attempt, so rows from an interrupted dump do not pile up.
    rows.clear();
    RequestBuffer buffer;
    const netlink::Result result = netlink::Transact(
        build(buffer.bytes), kind, [&](const nlmsghdr* nlh) { append(nlh, rows); });
    if (result.error != 0) return Fail(result);
    // At most four attempts; after the last, the rows of an interrupted dump are returned as read.
    if (!result.interrupted || attempt == 3) return NO_ERROR;
  }
}

DWORD ReadAddresses(std::vector<MIB_IPADDRROW>& rows) {
  return Dump(netlink::Kind::Dump, netlink::BuildAddressDump, rows,
              [](const nlmsghdr* nlh, std::vector<MIB_IPADDRROW>& out) {
                netlink::AppendAddressRow(nlh, out);
              });
}

DWORD ReadRoutes(std::vector<MIB_IPFORWARDROW>& rows) {
  return Dump(netlink::Kind::Dump, netlink::BuildRouteDump, rows,
              [](const nlmsghdr* nlh, std::vector<MIB_IPFORWARDROW>& out) {
                netlink::AppendRouteRows(nlh, out);
              });
}

template <class Row, class Table>
DWORD SizedRead(Snapshot<Row>& snapshot, DWORD (*read)(std::vector<Row>&), Table* table,
                ULONG* size, BOOL order, DWORD emptyCode) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  std::vector<Row> rows;
  if (auto kept = snapshot.Take(table, *size)) {
    rows = std::move(*kept);
  } else if (const DWORD error = read(rows); error != NO_ERROR) {
    return error;
  }
  // An empty route table gives ERROR_NO_DATA, while an empty address table (emptyCode NO_ERROR) is
  // copied out as zero rows.
  if (rows.empty() && emptyCode != NO_ERROR) return emptyCode;
  if constexpr (std::is_same_v<Row, MIB_IPFORWARDROW>) {
    if (order) SortRouteRows(rows);
  } else {
    if (order) SortAddressRows(rows);
  }
  const DWORD result = CopyRowsOut(rows, table, size);
  // Kept only after the sizing half, with the needed size CopyRowsOut wrote into *size, which the
  // fill call must pass back.
  if (result == ERROR_INSUFFICIENT_BUFFER) snapshot.Keep(std::move(rows), *size);
  return result;
}

int PrefixLength(DWORD networkMask, bool& contiguous) {
  const DWORD host = ntohl(networkMask);
  contiguous = (~host & (~host + 1)) == 0;
  return std::popcount(host);
}

}  // namespace

// Any errno not listed becomes ERROR_GEN_FAILURE.
DWORD CodeForErrno(int error) {
  switch (error) {
    case 0:
      return NO_ERROR;
    case EPERM:
    case EACCES:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
    case ENOBUFS:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
    case ERANGE:
      return ERROR_INVALID_PARAMETER;
    case ENODEV:
    case ENXIO:
      return ERROR_DEV_NOT_EXIST;
    case ENOENT:
    case ESRCH:
      return ERROR_NOT_FOUND;
    case EEXIST:
      return ERROR_OBJECT_ALREADY_EXISTS;
    case ENETUNREACH:
      return ERROR_NETWORK_UNREACHABLE;
    case EHOSTUNREACH:
      return ERROR_HOST_UNREACHABLE;
    case EOPNOTSUPP:
    case EAFNOSUPPORT:
    case EPROTONOSUPPORT:
      return ERROR_NOT_SUPPORTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

LinuxIpHelperBackend& LinuxIpHelperBackend::Instance() {
  static LinuxIpHelperBackend backend;
  return backend;
}

DWORD LinuxIpHelperBackend::GetIpAddrTable(MIB_IPADDRTABLE* table, ULONG* size, BOOL order) {
  return SizedRead(addressSnapshot, ReadAddresses, table, size, order, NO_ERROR);
}

DWORD LinuxIpHelperBackend::GetIpForwardTable(MIB_IPFORWARDTABLE* table, ULONG* size, BOOL order) {
  return SizedRead(routeSnapshot, ReadRoutes, table, size, order, ERROR_NO_DATA);
}

DWORD LinuxIpHelperBackend::GetIfEntry(MIB_IFROW* row) {
  const DWORD index = row->dwIndex;
  // Index 0 is refused before any query.
  if (index == 0) return ERROR_INVALID_PARAMETER;
  // Filled in a copy, so the caller's row is left untouched when the query fails.
  MIB_IFROW filled{};
  filled.dwIndex = index;
  RequestBuffer buffer;
  const netlink::Result result =
      netlink::Transact(netlink::BuildLinkQuery(buffer.bytes, index), netlink::Kind::Ack,
                        [&](const nlmsghdr* nlh) { netlink::FillInterfaceRow(nlh, &filled); });
  if (result.error != 0) return Fail(result);
  *row = filled;
  return NO_ERROR;
}

// The changes are the helper's: this process holds no privilege, and asks
// for sessions, not for table entries (helper_session.h).
DWORD LinuxIpHelperBackend::SetIpForwardEntry(const MIB_IPFORWARDROW& row) {
  bool contiguous = false;
  // Only the contiguity check is used; the prefix length is discarded.
  PrefixLength(row.dwForwardMask, contiguous);
  if (!contiguous) return ERROR_INVALID_PARAMETER;
  return SessionRouteSet(row);
}

DWORD LinuxIpHelperBackend::DeleteIpForwardEntry(const MIB_IPFORWARDROW& row) {
  return SessionRouteDelete(row);
}

DWORD LinuxIpHelperBackend::SetIpNetEntry(const MIB_IPNETROW& row) {
  // Lengths of 0 or above MAXLEN_PHYSADDR get ERROR_INVALID_PARAMETER ahead of the session's own
  // answer.
  if (row.dwPhysAddrLen == 0 || row.dwPhysAddrLen > MAXLEN_PHYSADDR) {
    return ERROR_INVALID_PARAMETER;
  }
  return SessionNeighbourSet(row);
}

DWORD LinuxIpHelperBackend::DeleteIpNetEntry(const MIB_IPNETROW& row) {
  return SessionNeighbourDelete(row);
}

DWORD LinuxIpHelperBackend::RestoreIpTables() {
  return SessionEnd();
}

DWORD LinuxIpHelperBackend::GetBestRoute(DWORD dest, DWORD source, MIB_IPFORWARDROW* row) {
  std::vector<MIB_IPFORWARDROW> rows;
  RequestBuffer buffer;
  const netlink::Result result = netlink::Transact(
      netlink::BuildBestRouteQuery(buffer.bytes, dest, source), netlink::Kind::Ack,
      // The matching entry may live in another table (local, or a policy table).
      [&](const nlmsghdr* nlh) { netlink::AppendRouteRows(nlh, rows, false); });
  if (result.error != 0) return Fail(result);
  // A reply with no route row gives ERROR_CAN_NOT_COMPLETE; otherwise the first row is used.
  if (rows.empty()) return ERROR_CAN_NOT_COMPLETE;
  *row = rows.front();
  return NO_ERROR;
}

DWORD LinuxIpHelperBackend::GetNetworkParams(FIXED_INFO* info, ULONG* size) {
  // The parameters are read afresh on every call, including the sizing call.
  return CopyNetworkParamsOut(ReadHostNetworkParams(), info, size);
}

}  // namespace os
