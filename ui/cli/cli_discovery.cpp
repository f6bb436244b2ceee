#include "ui/cli/cli_discovery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/adapter_table.h"
#include "core/product_table.h"
#include "platform/net/inet.h"
#include "platform/net/winsock.h"
#include "session/session_texts.h"
#include "ui/cli/console_text.h"

namespace {

// The adapter list shows "name" or "name (alias)"; either is its name.
std::string InterfaceName(const std::string& description) {
  const std::size_t alias = description.find(" (");
  return alias == std::string::npos ? description : description.substr(0, alias);
}

std::string MacText(const std::uint8_t* mac) {
  static constexpr std::uint8_t kNone[6] = {};
  if (std::memcmp(mac, kNone, 6) == 0) return "";
  char text[18];
  std::snprintf(text, sizeof text, "%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

template <std::size_t N>
std::string FixedText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

}  // namespace

CliDiscovery::~CliDiscovery() {
  Close();
}

int CliDiscovery::Open(const std::string& adapter) {
  helper_ = services_.StartNetworkHelper();
  helperStarted_ = true;
  if (!helper_.restored.empty()) Status(helper_.restored);
  os::WSADATA data{};
  if (os::WSAStartup(0x0201, &data) != 0) {
    Status(kWsaStartupFailedText);
    return 1;
  }
  socketsStarted_ = true;
  services_.AttachLists(&products_, &routes_, &adapters_);
  services_.ShowIpAddrTable(&adapters_);
  const int rows = std::min(adapters_.GetItemCount(), MaxAdapters);
  if (rows == 0 && waitForPorts_) return 0;
  if (rows == 0) {
    Status(kNoAdapterText);
    return 1;
  }
  bool named = adapter.empty();
  std::string names;
  for (int i = 0; i < rows; ++i) {
    const std::string name = InterfaceName(adapters_.GetItemText(i, 0));
    if (names.find(name) == std::string::npos) names += (names.empty() ? "" : ", ") + name;
    if (adapter.empty() || name == adapter) {
      named = true;
      continue;
    }
    // No socket for another interface's address: nothing is sent or heard there.
    std::snprintf(AdapterTable[i].AdapterIp, AddressTextSize, "%s", "0.0.0.0");
  }
  if (!named && waitForPorts_) {
    Status("no adapter named '" + adapter + "' yet; watching for it");
    return 0;
  }
  if (!named) {
    Status("no adapter named '" + adapter + "'; the adapters are: " + names);
    return 2;
  }
  for (int i = 0; i < rows; ++i) {
    if (os::inet_addr(AdapterTable[i].AdapterIp) != 0) return 0;
  }
  if (waitForPorts_) return 0;
  Status(kZeroAddressText);
  return 1;
}

bool CliDiscovery::Begin() {
  // Once begun (a watch begins again when a port comes), it is ended at the close.
  begun_ = services_.BeginKXFind() != 0 || begun_;
  return begun_;
}

void CliDiscovery::Close() {
  // The receiver has ended once this returns; then the helper may go.
  if (begun_) services_.EndKXFind();
  begun_ = false;
  if (helperStarted_) services_.StopNetworkHelper();
  helperStarted_ = false;
  if (socketsStarted_) os::WSACleanup();
  socketsStarted_ = false;
}

ListedDevice CliDiscovery::Describe(int index) {
  const ProductRecord& record = ProductTable[index];
  ListedDevice device;
  device.model = FixedText(record.ProductModel);
  device.systemName = FixedText(record.SystemName);
  device.mac = MacText(record.Mac);
  device.ip = record.Ip.str();
  device.version = record.Version;
  device.sessionSupported = services_.CheckFirmware(index).empty();
  if (record.AdapterIndex >= 0 && record.AdapterIndex < MaxAdapters) {
    device.adapter = InterfaceName(adapters_.GetItemText(record.AdapterIndex, 0));
    device.adapterIp = AdapterTable[record.AdapterIndex].AdapterIp;
  }
  device.direct = services_.DoGetBestRoute(index) != 0;
  device.url = FixedText(record.UrlScheme) + device.ip;
  return device;
}

std::string CliDiscovery::NotFoundExplanation() {
  std::string text = kNotFoundText;
  if (!helper_.problem.empty()) text += "\n" + helper_.problem;
  const std::string dropped = services_.ExplainNotFound();
  if (!dropped.empty()) text += "\n" + dropped;
  return text;
}
