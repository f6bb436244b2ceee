/*
 * Defines the product globals.
 */
#include "core/product_table.h"

ProductRecord ProductTable[MaxProducts] = {};
std::atomic<std::int32_t> ProductCount{0};

void ClearProductTable() {
  // The count drops to 0 before the records are zeroed, so a later acquire load sees no record.
  ProductCount.store(0, std::memory_order_release);
  for (auto& record : ProductTable) record = ProductRecord{};
}
