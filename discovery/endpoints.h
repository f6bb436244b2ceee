// The per-adapter UDP endpoints on port 7778 and the one way to send a Device
// datagram. Entry i of AdapterSockets belongs to Adapter table record i; 0 means
// that adapter has no socket (address 0.0.0.0, or creating or binding failed).
#pragma once

#include <cstdint>

#include "core/adapter_table.h"
#include "platform/net/socket.h"

extern os::SOCKET AdapterSockets[MaxAdapters];

// A non-blocking UDP socket bound to `ip`:`port`, allowed to send to broadcast
// addresses; 0 after telling the user when it cannot be created or bound.
os::SOCKET CreateUdpSocket(const char* ip, std::uint16_t port);

// Opens a socket for every adapter below AdapterCount whose address is not 0.0.0.0.
bool OpenAdapterSockets();
// Closes every open entry below AdapterCount and sets it to 0.
void CloseAdapterSockets();

// Sends `length` bytes to `ip` on port 7778. The bytes sent, SOCKET_ERROR, or 0
// without sending when there is no socket (or the calling worker was cancelled).
int SendUdp(os::SOCKET socket, const std::uint8_t* buffer, int length, const char* ip);

// Builds a datagram from adapter `adapterIndex` (its address and MAC, the current
// NextHop) and sends it to `dstIp` through that adapter's socket.
int SendDatagram(std::uint32_t command, const char* dstIp, const std::uint8_t* dstMac,
                 int adapterIndex);

// One FindRequest to the directed broadcast address of adapter `adapterIndex`;
// 0 when that adapter has no socket.
int SendKXFind(int adapterIndex);
