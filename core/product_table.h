// The devices that answered the current discovery run, in the order of their
// first answers. Record i is row i of the products list. The receiver thread is
// the only writer; a record is complete before ProductCount counts it
// (release store), so the GUI thread may read any record below ProductCount
// (acquire load).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/adapter_table.h"
#include "core/shared_text.h"

constexpr int MaxProducts = 100;

struct ProductRecord {
  std::uint32_t Version;
  char ProductModel[32];
  char SystemName[64];
  // Rewritten by the receiver when the selected device moves to another address
  // while the GUI thread may be reading it.
  SharedText<AddressTextSize> Ip;
  std::uint8_t Mac[6];
  std::int32_t AdapterIndex;
  std::uint32_t MemoFlag;
  char UrlScheme[16];
};

extern ProductRecord ProductTable[MaxProducts];
extern std::atomic<std::int32_t> ProductCount;

// Empties every record and sets ProductCount to 0 (start of a receiver run).
void ClearProductTable();
