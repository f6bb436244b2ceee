/*
 * Defines the adapter globals; ResetAdapterTable zeroes all ten records and the count.
 */
#include "core/adapter_table.h"

AdapterRecord AdapterTable[MaxAdapters] = {};
std::atomic<std::int32_t> AdapterCount{0};
os::ListView* AdapterListView = nullptr;

void ResetAdapterTable() {
  for (auto& record : AdapterTable) record = AdapterRecord{};
  AdapterCount = 0;
}
