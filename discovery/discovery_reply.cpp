#include "discovery/discovery_reply.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/product_table.h"
#include "discovery/datagram.h"
#include "discovery/kx_find.h"
#include "platform/kernel/cancellation.h"
#include "platform/net/inet.h"

namespace {

// Products list columns; the model goes into column 0 with the row.
constexpr int ColumnSystemName = 1;
constexpr int ColumnMac = 2;
constexpr int ColumnIp = 3;
constexpr int ColumnMemo = 4;

void FillRecord(ProductRecord& record, const FindReplyFields& reply, int adapterIndex) {
  record.Ip.Set(os::inet_ntoa(reply.DeviceIp));
  record.Version = reply.Version;
  std::memcpy(record.Mac, reply.Mac.data(), sizeof record.Mac);
  record.MemoFlag = reply.MemoFlag;
  static_assert(sizeof record.ProductModel == sizeof reply.ProductModel);
  static_assert(sizeof record.SystemName == sizeof reply.SystemName);
  std::memcpy(record.ProductModel, reply.ProductModel, sizeof record.ProductModel);
  std::memcpy(record.SystemName, reply.SystemName, sizeof record.SystemName);
  record.AdapterIndex = adapterIndex;
  std::snprintf(record.UrlScheme, sizeof record.UrlScheme, "%s",
                reply.Https ? "https://" : "http://");
}

// Adds the row of record `index`. Each list call waits for the GUI thread, so
// cancellation is checked before every one.
void AddRow(const ProductRecord& record) {
  os::ListView* list = ProductsListView;
  if (list == nullptr || os::CurrentThreadCancelled()) return;
  const int rows = list->GetItemCount();
  if (os::CurrentThreadCancelled()) return;
  const int row = list->InsertItem(rows, record.ProductModel);
  if (row < 0) return;

  char mac[18] = "";
  if (record.Version >= 2) {
    const std::uint8_t* m = record.Mac;
    std::snprintf(mac, sizeof mac, "%02x-%02x-%02x-%02x-%02x-%02x", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
  }
  const auto ip = record.Ip.Get();
  // The memo column follows the record just added (the row index could differ
  // from the record index if the list held a row of its own).
  const char* cells[] = {record.SystemName, mac, ip.data(), record.MemoFlag != 0 ? "*" : ""};
  const int columns[] = {ColumnSystemName, ColumnMac, ColumnIp, ColumnMemo};
  for (int i = 0; i < 4; ++i) {
    if (os::CurrentThreadCancelled()) return;
    list->SetItemText(row, columns[i], cells[i]);
  }
}

// A reply is known by the MAC its record would hold: a version-1 reply's
// record holds none (all zero) whatever bytes it carries at the MAC field,
// so such a record is matched by its address as well. Comparing the raw
// bytes instead listed a version-1 device again on every reply.
bool IsListed(const FindReplyFields& reply) {
  static constexpr std::uint8_t kNoMac[6] = {};
  if (std::memcmp(reply.Mac.data(), kNoMac, sizeof kNoMac) != 0) {
    return IsKnownProduct(reply.Mac.data());
  }
  const std::string ip = os::inet_ntoa(reply.DeviceIp);
  const int count = ProductCount.load(std::memory_order_acquire);
  for (int i = 0; i < count && i < MaxProducts; ++i) {
    if (std::memcmp(ProductTable[i].Mac, kNoMac, sizeof kNoMac) == 0 &&
        ProductTable[i].Ip.str() == ip) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsKnownProduct(const std::uint8_t* mac) {
  const int count = ProductCount.load(std::memory_order_acquire);
  for (int i = 0; i < count && i < MaxProducts; ++i) {
    if (std::memcmp(ProductTable[i].Mac, mac, sizeof ProductTable[i].Mac) == 0) return true;
  }
  return false;
}

int HandleDiscoveryReply(std::span<const std::uint8_t> buffer, int adapterIndex) {
  const DatagramReader reader(buffer);
  if (!reader.IsDeviceDatagram()) return ReplyIgnored;
  const std::uint32_t type = reader.Command();
  if (type == FindRequest) return ReplyIgnored;
  // A datagram whose type is one of our result numbers would read as that
  // result: a forged 203 as a newly listed product ("Not Found!" while
  // discovery runs, and every row off by one).
  if (type == ReplyIgnored || type == ReplyNewProduct || type == ReplyKnownProduct) {
    return ReplyIgnored;
  }
  if (type != FindReply) return static_cast<int>(type);

  const auto reply = ReadFindReply(buffer);
  if (!reply) return ReplyIgnored;
  if (IsListed(*reply)) return ReplyKnownProduct;

  const int n = ProductCount.load(std::memory_order_relaxed);
  // The table is full: a 101st device is not listed.
  if (n >= MaxProducts) return ReplyIgnored;
  // A replaced receiver leaves the table to its successor.
  if (os::CurrentThreadCancelled()) return ReplyIgnored;
  ProductRecord& record = ProductTable[n];
  FillRecord(record, *reply, adapterIndex);
  ProductCount.store(n + 1, std::memory_order_release);
  AddRow(record);
  return ReplyNewProduct;
}
