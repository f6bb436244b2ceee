// A device's commands during a configuration session (accept, deny, new
// address, ARP refresh, close, notices). The receiver hands every datagram
// whose type is not a discovery type here while a session is not idle.
#pragma once

#include <cstdint>

// `buffer` holds at least 152 bytes, zero beyond the received length.
// Returns 200 or the datagram's type; the receiver ignores the result.
int HandleSessionCommand(const std::uint8_t* buffer);
