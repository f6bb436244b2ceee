// The IP Helper records and calls the host-network code is written against.
//
// Every call dispatches to the installed backend (see backend.h): the Linux
// backend over rtnetlink by default, an in-memory fake host in tests. Addresses
// in the records are in network order; every other number is in host order.
#pragma once

#include <cstddef>
#include <string>

#include "platform/types.h"

namespace os {

// Result codes. Only the values the code tests are fixed; the rest name the
// kernel errors the Linux backend meets, each with a text of its own.
constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_DEV_NOT_EXIST = 55;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_NO_DATA = 232;
constexpr DWORD ERROR_CAN_NOT_COMPLETE = 1003;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_NETWORK_UNREACHABLE = 1231;
constexpr DWORD ERROR_HOST_UNREACHABLE = 1232;
constexpr DWORD ERROR_OBJECT_ALREADY_EXISTS = 5010;

constexpr std::size_t MAXLEN_PHYSADDR = 8;
constexpr std::size_t MAXLEN_IFDESCR = 256;
constexpr std::size_t MAX_INTERFACE_NAME_LEN = 256;
constexpr std::size_t MAX_HOSTNAME_LEN = 128;
constexpr std::size_t MAX_DOMAIN_NAME_LEN = 128;
constexpr std::size_t MAX_SCOPE_ID_LEN = 256;

// ---- Addresses -------------------------------------------------------------

constexpr WORD MIB_IPADDR_PRIMARY = 0x0001;

struct MIB_IPADDRROW {
  DWORD dwAddr;   // network order
  DWORD dwIndex;  // interface index
  DWORD dwMask;   // network order
  DWORD dwBCastAddr;
  DWORD dwReasmSize;
  WORD unused1;
  WORD wType;
};

// A count followed by that many rows; the buffer is as long as the rows need.
struct MIB_IPADDRTABLE {
  DWORD dwNumEntries;
  MIB_IPADDRROW table[1];
};

// ---- Interfaces ------------------------------------------------------------

constexpr DWORD IF_TYPE_OTHER = 1;
constexpr DWORD IF_TYPE_ETHERNET_CSMACD = 6;
constexpr DWORD IF_TYPE_SOFTWARE_LOOPBACK = 24;
constexpr DWORD MIB_IF_ADMIN_STATUS_UP = 1;
constexpr DWORD MIB_IF_ADMIN_STATUS_DOWN = 2;
constexpr DWORD MIB_IF_OPER_STATUS_NON_OPERATIONAL = 0;
constexpr DWORD MIB_IF_OPER_STATUS_OPERATIONAL = 5;

struct MIB_IFROW {
  char wszName[MAX_INTERFACE_NAME_LEN];  // the interface name
  DWORD dwIndex;                         // set by the caller
  DWORD dwType;
  DWORD dwMtu;
  DWORD dwSpeed;
  DWORD dwPhysAddrLen;
  BYTE bPhysAddr[MAXLEN_PHYSADDR];
  DWORD dwAdminStatus;
  DWORD dwOperStatus;
  DWORD dwDescrLen;
  BYTE bDescr[MAXLEN_IFDESCR];  // NUL-terminated description
};

// ---- Routes ----------------------------------------------------------------

constexpr DWORD MIB_IPROUTE_TYPE_OTHER = 1;
constexpr DWORD MIB_IPROUTE_TYPE_INVALID = 2;
constexpr DWORD MIB_IPROUTE_TYPE_DIRECT = 3;
constexpr DWORD MIB_IPROUTE_TYPE_INDIRECT = 4;

// A route of type MIB_IPROUTE_TYPE_INVALID forwards nothing; dwForwardPolicy
// (unused otherwise here) says which kind it is, so that a listing can name it.
constexpr DWORD ROUTE_KIND_OTHER = 0;
constexpr DWORD ROUTE_KIND_BLACKHOLE = 1;
constexpr DWORD ROUTE_KIND_UNREACHABLE = 2;
constexpr DWORD ROUTE_KIND_PROHIBIT = 3;
constexpr DWORD ROUTE_KIND_THROW = 4;

constexpr DWORD MIB_IPPROTO_OTHER = 1;
constexpr DWORD MIB_IPPROTO_LOCAL = 2;
constexpr DWORD MIB_IPPROTO_NETMGMT = 3;
constexpr DWORD MIB_IPPROTO_DHCP =
    10002;  // stands for every dynamic source: dhcp, ra, routing daemons
constexpr DWORD MIB_IPPROTO_NT_STATIC = 10006;

struct MIB_IPFORWARDROW {
  DWORD dwForwardDest;  // network order
  DWORD dwForwardMask;  // network order
  DWORD dwForwardPolicy;
  DWORD dwForwardNextHop;  // network order; 0.0.0.0 for an on-link route
  DWORD dwForwardIfIndex;
  DWORD dwForwardType;
  DWORD dwForwardProto;
  DWORD dwForwardAge;
  DWORD dwForwardNextHopAS;
  DWORD dwForwardMetric1;
  DWORD dwForwardMetric2;
  DWORD dwForwardMetric3;
  DWORD dwForwardMetric4;
  DWORD dwForwardMetric5;
};

struct MIB_IPFORWARDTABLE {
  DWORD dwNumEntries;
  MIB_IPFORWARDROW table[1];
};

// ---- Neighbours ------------------------------------------------------------

constexpr DWORD MIB_IPNET_TYPE_OTHER = 1;
constexpr DWORD MIB_IPNET_TYPE_INVALID = 2;
constexpr DWORD MIB_IPNET_TYPE_DYNAMIC = 3;
constexpr DWORD MIB_IPNET_TYPE_STATIC = 4;

struct MIB_IPNETROW {
  DWORD dwIndex;
  DWORD dwPhysAddrLen;
  BYTE bPhysAddr[MAXLEN_PHYSADDR];
  DWORD dwAddr;  // network order
  DWORD dwType;
};

// ---- Network parameters ----------------------------------------------------

struct IP_ADDRESS_STRING {
  char String[16];
};
using IP_MASK_STRING = IP_ADDRESS_STRING;

struct IP_ADDR_STRING {
  IP_ADDR_STRING* Next;  // the following element, in the same buffer; null after the last
  IP_ADDRESS_STRING IpAddress;
  IP_MASK_STRING IpMask;
  DWORD Context;
};

// The chain's further elements live in the same buffer, after the record.
struct FIXED_INFO {
  char HostName[MAX_HOSTNAME_LEN + 4];
  char DomainName[MAX_DOMAIN_NAME_LEN + 4];
  IP_ADDR_STRING* CurrentDnsServer;
  IP_ADDR_STRING DnsServerList;
  UINT NodeType;
  char ScopeId[MAX_SCOPE_ID_LEN + 4];
  UINT EnableRouting;
  UINT EnableProxy;
  UINT EnableDns;
};

// ---- Calls -----------------------------------------------------------------

// Sized reads: with no buffer or a *size too small they give
// ERROR_INSUFFICIENT_BUFFER and the needed size. `order` sorts the rows:
// addresses by address; routes by destination, then mask, then metric, then
// next hop, then interface index, each compared as a number in host order.
DWORD GetIpAddrTable(MIB_IPADDRTABLE* table, ULONG* size, BOOL order);
DWORD GetIpForwardTable(MIB_IPFORWARDTABLE* table, ULONG* size, BOOL order);

// Fills the row of the interface that row->dwIndex names.
DWORD GetIfEntry(MIB_IFROW* row);

// Adds the route, or replaces the one with the same destination, mask and metric.
DWORD SetIpForwardEntry(const MIB_IPFORWARDROW* row);
// Removes exactly the route the row describes, as GetIpForwardTable gave it.
DWORD DeleteIpForwardEntry(const MIB_IPFORWARDROW* row);

// Makes a static neighbour entry, replacing any entry for that address.
DWORD SetIpNetEntry(const MIB_IPNETROW* row);
// Removes the entry for dwAddr on dwIndex. With dwType MIB_IPNET_TYPE_DYNAMIC
// only a learnt entry goes (the host resolves the address afresh); a static
// one stays and the result is ERROR_NOT_FOUND.
DWORD DeleteIpNetEntry(const MIB_IPNETROW* row);

// Puts back every change these calls made to the route and neighbour tables
// since the start (or the last restore), newest first, each route and entry
// exactly as the tables held it before: every attribute, not only the ones a
// row describes. NO_ERROR when nothing is left to put back.
DWORD RestoreIpTables();

// The table entry the host would use for `dest`, with its own prefix and mask.
DWORD GetBestRoute(DWORD dest, DWORD source, MIB_IPFORWARDROW* row);

// With no buffer or *size too small: ERROR_BUFFER_OVERFLOW and the needed size.
DWORD GetNetworkParams(FIXED_INFO* info, ULONG* size);

// The system's message text for a result code. When the last failed call of the
// calling thread gave that code with a detail of its own (the kernel's error
// text), the detail follows in parentheses.
std::string FormatSystemMessage(DWORD code);

}  // namespace os
