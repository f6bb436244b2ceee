/*
 * Turns a Product table record into the texts the main window shows. CheckFirmware checks the
 * index against ProductCount and builds any refusal in one static buffer; the name and mark
 * readers index the table unchecked.
 */
#include "discovery/product_labels.h"

#include <cstdio>

#include "core/product_table.h"
#include "core/session_state.h"

namespace {

constexpr char kBadSelection[] = "Selected Ostrel Device Error, Please Select Again!";
constexpr char kRefusalHead[] = "The firmware in the selected ";
constexpr char kRefusalTail[] =
    " does not support this Tivesta v2.2 or higher. Please use the earlier Tivesta v1.22. Pls "
    "upgrade to a newer firmware to use Tivesta v2.2!";
constexpr unsigned kMinimumSessionVersion = 3;

// The longest refusal: a model text of 31 characters between the two parts.
char firmwareText[sizeof kRefusalHead - 1 + 31 + sizeof kRefusalTail];

}  // namespace

const char* CheckFirmware(int index) {
  if (index < 0 || index >= ProductCount.load(std::memory_order_acquire)) return kBadSelection;
  const ProductRecord& record = ProductTable[index];
  // Versions 3 and up pass; a version-2 record gets the refusal text.
  if (record.Version >= kMinimumSessionVersion) return nullptr;
  // The %.31s cap keeps a model of any length within the buffer sized for 31 characters.
  std::snprintf(firmwareText, sizeof firmwareText, "%s%.31s%s", kRefusalHead, record.ProductModel,
                kRefusalTail);
  return firmwareText;
}

const char* GetProductName(int index) {
  return ProductTable[index].ProductModel;
}

void GetProductMark(int index, char* buffer) {
  // An accepted session marks every product, not only the one whose flag is set.
  const bool marked =
      ProductTable[index].MemoFlag == 1 || SessionState.load() == SessionAcceptedState;
  std::snprintf(buffer, 3, "%s", marked ? "* " : "");
}
