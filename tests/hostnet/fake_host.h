// A fake host installed as the IP Helper backend, with message boxes recorded
// and the shared tables back at their start values.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/adapter_table.h"
#include "core/product_table.h"
#include "core/session_state.h"
#include "platform/iphlp/fake/fake_ip_helper.h"
#include "platform/net/inet.h"
#include "platform/ui/message_box.h"

class FakeHostTest : public ::testing::Test {
 protected:
  FakeHostTest() {
    ResetAdapterTable();
    ClearProductTable();
    ResetSessionState();
  }

  // The product at `index` that answered on adapter `adapter`.
  void AddProduct(int index, const char* ip, int adapter) {
    ProductTable[index].Ip.Set(ip);
    ProductTable[index].AdapterIndex = adapter;
    if (ProductCount <= index) ProductCount = index + 1;
  }
  void SetAdapter(int i, const char* ip, const char* mask, os::DWORD ifIndex) {
    std::snprintf(AdapterTable[i].AdapterIp, AddressTextSize, "%s", ip);
    std::snprintf(AdapterTable[i].AdapterMask, AddressTextSize, "%s", mask);
    AdapterTable[i].IfIndex = ifIndex;
  }
  std::vector<std::string> Messages() { return boxes.Texts(); }

  os::FakeIpHelper host;
  os::ScopedIpHelperBackend scope{host};
  os::RecordingMessageBoxes boxes;
};

inline std::string Dotted(os::DWORD address) {
  return os::inet_ntoa(address);
}
