// UDP sockets in the shape the design names them (socket, ioctlsocket,
// setsockopt, bind, sendto, recvfrom, closesocket, WSAGetLastError), over POSIX.
//
// What callers rely on:
// - A SOCKET is never 0: 0 means "no socket" in the utility's tables.
// - recvfrom on a non-blocking socket returns -1 at once when nothing is
//   queued (WSAEWOULDBLOCK). A datagram longer than the buffer is dropped and
//   reported as -1 with WSAEMSGSIZE; it never arrives cut short.
// - Broadcasts reach the socket bound to an adapter's address (see
//   broadcast_delivery.h): Linux hands a socket bound to a unicast address only
//   the datagrams sent to that address, but a device may answer to the subnet
//   broadcast or to 255.255.255.255.
// - Where the privileged helper receives below the IP stack for an adapter's
//   address (datagram_relay.h), recvfrom returns its datagrams, each once,
//   even those a reverse-path filter or an input firewall dropped.
#pragma once

#include <cstdint>
#include <stop_token>

#include "platform/types.h"

// <sys/socket.h> and friends define some of these names as macros; keep ours
// usable in a file that also includes them.
#pragma push_macro("AF_INET")
#pragma push_macro("SOCK_DGRAM")
#pragma push_macro("IPPROTO_UDP")
#pragma push_macro("SOL_SOCKET")
#pragma push_macro("SO_BROADCAST")
#pragma push_macro("SO_REUSEADDR")
#pragma push_macro("FIONBIO")
#undef AF_INET
#undef SOCK_DGRAM
#undef IPPROTO_UDP
#undef SOL_SOCKET
#undef SO_BROADCAST
#undef SO_REUSEADDR
#undef FIONBIO

namespace os {

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

constexpr int AF_INET = 2;
constexpr int SOCK_DGRAM = 2;
constexpr int IPPROTO_UDP = 17;
constexpr int SOL_SOCKET = 0xFFFF;
constexpr int SO_REUSEADDR = 0x0004;
constexpr int SO_BROADCAST = 0x0020;
constexpr long FIONBIO = 0x8004667E;

// Error values of WSAGetLastError.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEHOSTUNREACH = 10065;

struct IN_ADDR {
  std::uint32_t s_addr;  // network order
};

struct SOCKADDR_IN {
  std::int16_t sin_family;
  std::uint16_t sin_port;  // network order
  IN_ADDR sin_addr;
  char sin_zero[8];
};

// A handle, or INVALID_SOCKET (-1). Only AF_INET datagram sockets exist.
SOCKET socket(int af, int type, int protocol);
// FIONBIO with *argp non-zero makes the socket non-blocking. 0 or SOCKET_ERROR.
int ioctlsocket(SOCKET s, long cmd, ULONG* argp);
// SOL_SOCKET with SO_BROADCAST or SO_REUSEADDR, value an int. 0 or SOCKET_ERROR.
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int bind(SOCKET s, const SOCKADDR_IN* name, int namelen);
// The number of bytes sent, or SOCKET_ERROR.
int sendto(SOCKET s, const char* buf, int len, int flags, const SOCKADDR_IN* to, int tolen);
// The length of one datagram (0 for an empty one), or SOCKET_ERROR.
int recvfrom(SOCKET s, char* buf, int len, int flags, SOCKADDR_IN* from, int* fromlen);
int closesocket(SOCKET s);
// The error of the calling thread's last failed socket call.
int WSAGetLastError();

// Waits until a datagram can be read from one of the `count` sockets (by any
// path recvfrom takes: the socket, the broadcast catcher, the helper's relay),
// `stop` is triggered, or `ms` milliseconds pass. True when something may be
// read; false when the time ran out or `stop` was triggered. A socket of 0 is
// skipped.
bool WaitForDatagrams(const SOCKET* sockets, int count, DWORD ms, std::stop_token stop);

}  // namespace os

#pragma pop_macro("FIONBIO")
#pragma pop_macro("SO_REUSEADDR")
#pragma pop_macro("SO_BROADCAST")
#pragma pop_macro("SOL_SOCKET")
#pragma pop_macro("IPPROTO_UDP")
#pragma pop_macro("SOCK_DGRAM")
#pragma pop_macro("AF_INET")
