// The receiver thread: clears the Product table, then every 400 ms drains each
// adapter's socket, hands every datagram to the reply or session handlers,
// repeats the discovery broadcast for the first seconds of the run and the
// session request while one is pending.
#pragma once

#include <cstddef>

#include "platform/types.h"

// Room for one Ethernet frame's payload; a longer datagram is dropped.
constexpr std::size_t ReceiveBufferSize = 1514;

// The thread procedure that BeginKXFind starts; ends with 0.
os::DWORD ReceiverThread(void* unused);
