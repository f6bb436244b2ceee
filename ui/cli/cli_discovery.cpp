#include "ui/cli/cli_discovery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/adapter_table.h"
#include "core/product_table.h"
#include "platform/iphlp/iphlpapi.h"
#include "platform/net/inet.h"
#include "platform/net/winsock.h"
#include "platform/ui/console_loop.h"
#include "session/session_texts.h"
#include "ui/cli/console_text.h"

namespace {

// The adapter list shows "name" or "name (alias)"; either is its name.
std::string InterfaceName(const std::string& description) {
  // Example: "eth0 (Wired)" gives "eth0"; a description without " (" is returned whole.
  const std::size_t alias = description.find(" (");
  return alias == std::string::npos ? description : description.substr(0, alias);
}

template <std::size_t N>
std::string FixedText(const char (&field)[N]) {
  // strnlen stops at N, so a field without a NUL yields exactly N characters and nothing past it
  // is read.
  return std::string(field, strnlen(field, N));
}

int AdapterRows(os::ListView& adapters) {
  // Caps the rows at MaxAdapters, so the AdapterTable indexes used with these rows stay below it.
  return std::min(adapters.GetItemCount(), MaxAdapters);
}

}  // namespace

CliDiscovery::~CliDiscovery() {
  Close();
}

int CliDiscovery::Open(const std::string& adapter, bool linkLocal) {
  // The flag is set at once, so Close stops the helper even when a later step of Open returns
  // early.
  helper_ = services_.StartNetworkHelper();
  helperStarted_ = true;
  if (!helper_.restored.empty()) Problem(helper_.restored);
  os::WSADATA data{};
  if (os::WSAStartup(0x0201, &data) != 0) {
    Problem(kWsaStartupFailedText);
    // socketsStarted_ is still false here, so Close skips WSACleanup.
    return 1;
  }
  socketsStarted_ = true;
  services_.AttachLists(&products_, &routes_, &adapters_);
  services_.ShowIpAddrTable(&adapters_);
  std::vector<os::UnaddressedPort> ports = services_.FindUnaddressedPorts();
  const int rows = AdapterRows(adapters_);
  // With no name given, any adapter will do.
  bool named = adapter.empty();
  std::string names;
  const auto addName = [&](const std::string& name) {
    // Builds the comma-separated list shown in the error. A name is skipped when it already occurs
    // anywhere in `names`.
    if (names.find(name) == std::string::npos) names += (names.empty() ? "" : ", ") + name;
  };
  for (int i = 0; i < rows; ++i) {
    const std::string name = InterfaceName(adapters_.GetItemText(i, 0));
    addName(name);
    if (adapter.empty() || name == adapter) {
      named = true;
      continue;
    }
    // No socket for another interface's address: nothing is sent or heard there.
    std::snprintf(AdapterTable[i].AdapterIp, AddressTextSize, "%s", "0.0.0.0");
  }
  for (const os::UnaddressedPort& port : ports) addName(port.name);
  if (!adapter.empty()) {
    // With a name given, only bare ports of that name are kept, and such a port also counts as
    // naming it.
    std::erase_if(ports, [&](const os::UnaddressedPort& port) { return port.name != adapter; });
    named = named || !ports.empty();
  }
  // Under a watch an unknown name is not an error; Open returns 0 with no claims chosen.
  if (!named && waitForPorts_) {
    Status("no adapter named '" + adapter + "' yet; watching for it");
    return 0;
  }
  if (!named) {
    Problem("no adapter named '" + adapter + "'" +
            (names.empty() ? std::string(" (none has an IPv4 address or a link)")
                           : "; the adapters are: " + names));
    return 2;
  }
  barePorts_ = ports;
  toClaim_ = ChooseLinkLocalPorts(ports, linkLocal, os::StandardInputIsTerminal(), helper_);
  // Ports that get no claim are remembered so NotFoundExplanation can say they were not searched.
  if (toClaim_.empty() && !ports.empty()) unaddressed_ = PortNames(ports);
  // Returns 0 when some row already has an address, a claim is to run, or a watch may wait for
  // ports.
  if (CanBegin() || !toClaim_.empty() || waitForPorts_) return 0;
  // The lines above named a port without an address and what to do about it.
  if (!ports.empty()) return 1;
  Problem(rows == 0 ? "no network port has an IPv4 address or a link: plug the cable in (ip -br "
                      "link shows the port UP, not NO-CARRIER)"
                    : "no adapter has a usable IPv4 address: check the port's address (ip -4 -br "
                      "addr) and that no other host uses it");
  return 1;
}

bool CliDiscovery::CanBegin() const {
  const int rows = AdapterRows(adapters_);
  for (int i = 0; i < rows; ++i) {
    if (os::inet_addr(AdapterTable[i].AdapterIp) != 0) return true;
  }
  return false;
}

std::string CliDiscovery::SearchedPorts() const {
  std::string ports;
  const int rows = AdapterRows(adapters_);
  for (int i = 0; i < rows; ++i) {
    const char* ip = AdapterTable[i].AdapterIp;
    if (os::inet_addr(ip) == 0) continue;
    ports +=
        (ports.empty() ? "" : ", ") + InterfaceName(adapters_.GetItemText(i, 0)) + " (" + ip + ")";
  }
  return ports;
}

bool CliDiscovery::Begin() {
  const bool started = services_.BeginKXFind() != 0;
  // Sticky: once any Begin succeeds, begun_ stays true, so Close always ends that discovery.
  begun_ = begun_ || started;
  return started;
}

bool CliDiscovery::StartClaims(os::MessageWindow& window, os::UINT message) {
  return claims_.Start(toClaim_, window, message);
}

CliDiscovery::ClaimStep CliDiscovery::OnClaimEnded(const LinkLocalClaim& claim) {
  if (claim.result != os::NO_ERROR) {
    Problem("could not give " + claim.port.name +
            " a link-local address: " + os::FormatSystemMessage(claim.result));
    return ClaimStep::Nothing;
  }
  Status(claim.port.name + " has the link-local address " + claim.address + " until tivesta ends");
  // A follower that returns true has listed and searched the port itself, so nothing more is done
  // here.
  if (followClaim_ && followClaim_(claim)) return ClaimStep::Nothing;
  const int index = services_.ShowNewIpAddr(&adapters_, claim.port.ifIndex, claim.address);
  // A negative index means the address got no row in the adapter list.
  if (index < 0) {
    Problem(claim.port.name + " got " + claim.address +
            ", but it cannot be searched on (ten adapters at most)");
    return ClaimStep::Nothing;
  }
  // The first usable address: the caller starts discovery. Afterwards each new address is added to
  // the running one, which gives NewRun when AddKXFindAdapter succeeds.
  if (!begun_) return ClaimStep::Begin;
  return services_.AddKXFindAdapter(index) != 0 ? ClaimStep::NewRun : ClaimStep::Nothing;
}

bool CliDiscovery::ClaimMore(std::vector<os::UnaddressedPort> ports, os::MessageWindow& window,
                             os::UINT message) {
  // While a claim is pending the ports are not taken; the caller has to offer them again later.
  if (claims_.Pending()) return false;
  // The last claims' worker has ended: its handle goes before the next.
  claims_.Stop();
  toClaim_ = std::move(ports);
  return claims_.Start(toClaim_, window, message);
}

bool CliDiscovery::OnClaimsEnded() {
  claims_.Ended();
  // A watch goes on: a port may still come with an address.
  if (begun_ || CanBegin() || waitForPorts_) return false;
  // PortNames(toClaim_) names the ports whose claims were tried.
  Problem("nothing to search on: " + PortNames(toClaim_) +
          " got no address; give the port an address (ip addr add ... dev PORT) and try again");
  return true;
}

void CliDiscovery::Close() {
  // A claim holds the helper until it ends; then nothing more is claimed.
  claims_.Stop();
  // The receiver has ended once this returns; then the helper may go.
  if (begun_) services_.EndKXFind();
  // Each flag is cleared after its step, so a second Close, such as the destructor's after an
  // explicit call, does nothing.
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
  // An empty answer from CheckFirmware marks the firmware as supporting a session.
  device.sessionSupported = services_.CheckFirmware(index).empty();
  // An index outside 0 to MaxAdapters-1 leaves `adapter` and `adapterIp` empty.
  if (record.AdapterIndex >= 0 && record.AdapterIndex < MaxAdapters) {
    device.adapter = InterfaceName(adapters_.GetItemText(record.AdapterIndex, 0));
    device.adapterIp = AdapterTable[record.AdapterIndex].AdapterIp;
  }
  device.direct = services_.DoGetBestRoute(index) != 0;
  // The record's scheme text is followed directly by the dotted address.
  device.url = FixedText(record.UrlScheme) + device.ip;
  return device;
}

std::string CliDiscovery::NotFoundExplanation() {
  std::string text = "no device answered";
  const std::string ports = SearchedPorts();
  if (!ports.empty()) text += " on " + ports;
  if (!unaddressed_.empty())
    text += "; " + unaddressed_ + " without an IPv4 address was not searched";
  // The helper's problem and the dropped-packet explanation each go on a line of their own.
  if (!helper_.problem.empty()) text += "\n" + helper_.problem;
  const std::string dropped = services_.ExplainNotFound();
  if (!dropped.empty()) text += "\n" + dropped;
  return text;
}
