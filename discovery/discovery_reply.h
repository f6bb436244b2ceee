// What the receiver does with each datagram first: a FindReply from a device not
// yet known becomes a Product table record and a products list row.
#pragma once

#include <cstdint>
#include <span>

// Result codes of HandleDiscoveryReply; any other value is the datagram's type.
constexpr int ReplyIgnored = 200;     // not a device datagram, a FindRequest, or no room left
constexpr int ReplyNewProduct = 203;  // a record and a row were added
constexpr int ReplyKnownProduct = 204;

// `buffer` is the receive buffer; bytes beyond it read as zero.
int HandleDiscoveryReply(std::span<const std::uint8_t> buffer, int adapterIndex);

// True when one of the records below ProductCount has exactly these 6 MAC bytes.
bool IsKnownProduct(const std::uint8_t* mac);
