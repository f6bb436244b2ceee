// The lower layers as the main window tests see them: adapters and routes are
// written into the lists from tables the test sets, and every call is counted.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/adapter_table.h"
#include "platform/iphlp/iphlpapi.h"
#include "ui/main/main_services.h"

namespace uitest {

// Rows of texts for an owner-data list.
class TextRows : public os::ListRows {
 public:
  explicit TextRows(std::vector<std::vector<std::string>> rows) : rows_(std::move(rows)) {}
  int RowCount() const override { return static_cast<int>(rows_.size()); }
  int ColumnCount() const override { return 5; }
  std::string CellText(int item, int subItem) const override {
    const auto& cells = rows_.at(static_cast<std::size_t>(item));
    return static_cast<std::size_t>(subItem) < cells.size() ? cells[subItem] : std::string();
  }

 private:
  std::vector<std::vector<std::string>> rows_;
};

class FakeServices : public MainServices {
 public:
  struct Adapter {
    std::string description;
    std::string ip;
  };
  std::vector<Adapter> adapters;
  std::vector<std::vector<std::string>> routes;
  std::vector<std::string> marks;
  std::string networkReport = "Host Name:\ttest-host";
  int beginResult = 1;

  int attachCalls = 0;
  int beginCalls = 0;
  int endCalls = 0;
  int routeCalls = 0;
  int networkCalls = 0;
  os::ListView* attachedProducts = nullptr;

  void AttachLists(os::ListView* products, os::ListView*, os::ListView*) override {
    ++attachCalls;
    attachedProducts = products;
  }
  void ShowIpAddrTable(os::ListView* list) override {
    calls.push_back("read addresses");
    ResetAdapterTable();
    for (std::size_t i = 0; i < adapters.size() && i < MaxAdapters; ++i) {
      std::strncpy(AdapterTable[i].AdapterIp, adapters[i].ip.c_str(), AddressTextSize - 1);
      const int row = list->InsertItem(static_cast<int>(i), adapters[i].description.c_str());
      list->SetItemText(row, 2, adapters[i].ip.c_str());
    }
  }
  // A claimed address is listed as the next row; discovery takes it in.
  std::vector<int> addedToDiscovery;
  int ShowNewIpAddr(os::ListView* list, os::DWORD ifIndex, const std::string& address) override {
    calls.push_back("list " + address);
    const int row = list->GetItemCount();
    if (row >= MaxAdapters) return -1;
    std::strncpy(AdapterTable[row].AdapterIp, address.c_str(), AddressTextSize - 1);
    AdapterTable[row].IfIndex = ifIndex;
    list->InsertItem(row, ("port " + std::to_string(ifIndex)).c_str());
    list->SetItemText(row, 2, address.c_str());
    return row;
  }
  int AddKXFindAdapter(int index) override {
    addedToDiscovery.push_back(index);
    return 1;
  }
  // Ports searched within the running run; 0 answers that the run has ended.
  std::vector<int> searched;
  int searchResult = 1;
  int SearchKXFindAdapter(int index) override {
    searched.push_back(index);
    return searchResult;
  }
  void ShowIpForwardTable(os::ListView* list, int) override {
    ++routeCalls;
    list->SetOwnerData(std::make_shared<TextRows>(routes));
  }
  int BeginKXFind() override {
    ++beginCalls;
    return beginResult;
  }
  void EndKXFind() override {
    ++endCalls;
    calls.push_back("end discovery");
  }
  std::string GetProductMark(int index) override {
    return index >= 0 && static_cast<std::size_t>(index) < marks.size() ? marks[index] : "";
  }
  void DoGetNetworkParams(os::CStatic& text) override {
    ++networkCalls;
    text.SetWindowText(networkReport.c_str());
  }
  // The session calls are not used by these tests (session_test.cpp runs them
  // on the fake host); they refuse or do nothing.
  std::string CheckFirmware(int) override { return "no session in this test"; }
  std::string GetProductName(int) override { return ""; }
  int DoGetBestRoute(int) override { return 0; }
  std::string DoGetNextHop(const char*, const char*) override { return ""; }
  int DoDeleteIpForwardEntry(const char*) override { return 0; }
  int IpRoute(const char*, const char*, const char*, const char*, os::DWORD) override { return 0; }
  int DoSetIpNetEntry(const char*, const std::uint8_t*, os::DWORD) override { return 0; }
  int SendDatagram(std::uint32_t, const char*, const std::uint8_t*, int) override { return 0; }
  os::DeviceAddressKind JudgeDeviceAddress(const char*) override {
    return os::DeviceAddressKind::Usable;
  }
  os::DWORD RestoreHostTables() override {
    calls.push_back("restore");
    return os::NO_ERROR;
  }
  std::string notFoundExplanation;
  std::string ExplainNotFound() override { return notFoundExplanation; }
  // Wired ports without an address, and the link-local claims asked for.
  std::vector<os::UnaddressedPort> unaddressed;
  std::vector<os::DWORD> claims;
  os::DWORD claimResult = os::NO_ERROR;
  std::vector<os::UnaddressedPort> FindUnaddressedPorts() override { return unaddressed; }
  // Runs on the window's claim thread before each claim answers.
  std::function<void()> onClaim;
  os::DWORD AddLinkLocalAddress(os::DWORD ifIndex, std::string& address) override {
    if (onClaim) onClaim();
    std::lock_guard lock(claimsMutex);
    claims.push_back(ifIndex);
    address = claimResult == os::NO_ERROR ? "169.254.7." + std::to_string(ifIndex) : "";
    return claimResult;
  }

  // The helper: the state its start reports, and the order of the calls that
  // start and stop it, stop discovery and restore the host.
  os::NetworkHelperState helper = [] {
    os::NetworkHelperState running;
    running.running = running.privileged = true;
    return running;
  }();
  std::vector<std::string> calls;
  std::mutex claimsMutex;
  os::NetworkHelperState StartNetworkHelper() override {
    calls.push_back("start helper");
    return helper;
  }
  os::NetworkHelperState CurrentNetworkHelperState() override { return helper; }
  void StopNetworkHelper() override { calls.push_back("stop helper"); }
  // The helper's events as a test queues them, the wake the window set, and
  // the state a restart reports.
  os::NetworkHelperState restarted = helper;
  std::vector<os::NetworkHelperEvent> events;
  std::function<void()> wake;
  os::NetworkHelperState RestartNetworkHelper() override {
    calls.push_back("restart helper");
    return restarted;
  }
  void SetNetworkHelperEventWake(std::function<void()> w) override { wake = std::move(w); }
  std::vector<os::NetworkHelperEvent> TakeNetworkHelperEvents() override {
    return std::exchange(events, {});
  }
  // Queues an event and wakes the window, as the helper client's thread does.
  void Tell(os::NetworkHelperEvent event) {
    events.push_back(std::move(event));
    if (wake) wake();
  }
};

}  // namespace uitest
