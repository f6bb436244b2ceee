// The host's IPv4 addresses as the utility knows them: one record per address
// (127.0.0.1 excluded), filled once at start-up and never changed afterwards.
// Record i is row i of the adapter list, entry i of the socket array and the
// adapter a product's AdapterIndex names.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/ui/list_view.h"

constexpr int MaxAdapters = 10;
constexpr std::size_t AddressTextSize = 20;

struct AdapterRecord {
  char AdapterIp[AddressTextSize];
  char AdapterMask[AddressTextSize];
  std::uint8_t AdapterMac[6];
  std::uint32_t IfIndex;
};

extern AdapterRecord AdapterTable[MaxAdapters];

// Records discovery uses; taken once from the adapter list's row count by the
// first BeginKXFind. Atomic because the receiver reads it on every step.
extern std::atomic<std::int32_t> AdapterCount;

// The adapter list: filled by the enumeration, registered with discovery, whose
// row count becomes AdapterCount. One variable, so both sides mean the same list.
extern os::ListView* AdapterListView;

// Back to the all-zero start state; for tests that build several tables in one process.
void ResetAdapterTable();
