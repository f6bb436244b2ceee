// The session's and the faces' calls forwarded to discovery and the host network, each to
// the function of the same name. Tests derive from it to replace a few calls
// (discovery's thread, the sends) and keep the rest real, on the fake host.
#pragma once

#include <cstdint>

#include "platform/net/send_refusals.h"
#include "session/session_services.h"

class LinkedMainServices : public MainServices {
 public:
  void AttachLists(os::ListView* products, os::ListView* routes, os::ListView* adapters) override;
  void ShowIpAddrTable(os::ListView* adapters) override;
  int ShowNewIpAddr(os::ListView* adapters, os::DWORD ifIndex, const std::string& address) override;
  int AddKXFindAdapter(int index) override;
  int SearchKXFindAdapter(int index) override;
  void ShowIpForwardTable(os::ListView* routes, int capture) override;
  int BeginKXFind() override;
  void EndKXFind() override;
  std::string GetProductMark(int index) override;
  void DoGetNetworkParams(os::CStatic& text) override;
  std::string CheckFirmware(int index) override;
  std::string GetProductName(int index) override;
  int DoGetBestRoute(int index) override;
  std::string DoGetNextHop(const char* adapterIp, const char* adapterMask) override;
  int DoDeleteIpForwardEntry(const char* destination) override;
  int IpRoute(const char* destination, const char* mask, const char* gateway,
              const char* interfaceIp, os::DWORD metric) override;
  int DoSetIpNetEntry(const char* address, const std::uint8_t* mac, os::DWORD ifIndex) override;
  int SendDatagram(std::uint32_t command, const char* ip, const std::uint8_t* mac,
                   int adapterIndex) override;
  os::DeviceAddressKind JudgeDeviceAddress(const char* ip) override;
  std::string WhyNoSessionWith(int index) override;
  os::DWORD RestoreHostTables() override;
  std::string ExplainNotFound() override;
  std::vector<os::UnaddressedPort> FindUnaddressedPorts() override;
  os::DWORD AddLinkLocalAddress(os::DWORD ifIndex, std::string& address) override;
  os::NetworkHelperState StartNetworkHelper() override;
  void LaunchNetworkHelper() override;
  os::NetworkHelperState CurrentNetworkHelperState() override;
  void StopNetworkHelper() override;
  os::NetworkHelperState RestartNetworkHelper() override;
  void SetNetworkHelperEventWake(std::function<void()> wake) override;
  std::vector<os::NetworkHelperEvent> TakeNetworkHelperEvents() override;
  // Ports that come and go (linked_services_ports.cpp).
  bool StartPortWatch(std::function<void()> wake) override;
  std::vector<os::PortEvent> TakePortEvents() override;
  void StopPortWatch() override;
  int ShowChangedIpAddr(os::ListView* adapters, int index, os::DWORD ifIndex,
                        const std::string& address) override;
  void ShowLostIpAddr(os::ListView* adapters, int index, const std::string& mark,
                      const std::string& earlierMark) override;
  int DropKXFindAdapter(int index) override;
  int ReopenKXFindAdapter(int index) override;

 private:
  // The kernel's reverse-path drops when the latest run began.
  std::uint64_t dropsAtRunStart_ = 0;
  // The sends so far when the latest run began.
  os::SendTally sendsAtRunStart_;
};
