// Fuzz target: every handler that reads a received datagram. The receiver
// hands them its whole buffer; here they get exactly the bytes of the input,
// so a read past the datagram's end is caught.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/product_table.h"
#include "discovery/datagram.h"
#include "discovery/discovery_reply.h"
#include "discovery/kx_find.h"
#include "platform/ui/memory_list_view.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static os::MemoryListView products, routes, adapters;
  static const bool attached = [] {
    AttachLists(&products, &routes, &adapters);
    return true;
  }();
  (void)attached;

  const std::span<const std::uint8_t> bytes(data, size);
  const DatagramReader reader(bytes);
  (void)reader.IsDeviceDatagram();
  (void)ReadFindReply(bytes);
  HandleDiscoveryReply(bytes, 0);
  // Keep room in the table so that new replies keep reaching the list code.
  if (ProductCount.load() >= MaxProducts) {
    ClearProductTable();
    products.DeleteAllItems();
  }
  return 0;
}
