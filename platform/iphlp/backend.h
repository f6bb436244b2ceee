// The backend the IP Helper calls dispatch to, chosen at run time.
//
// The Linux backend (rtnetlink) is used unless a test or tool installs another
// one with ScopedIpHelperBackend, for example the in-memory FakeIpHelper. One
// virtual per call, with the call's own shape, so a backend decides how it
// answers a sizing call (the Linux one keeps the rows it read for the call that
// follows; the fake can grow its table in between).
#pragma once

#include <string>

#include "platform/iphlp/iphlpapi.h"

namespace os {

class PortEventSource;

class IpHelperBackend {
 public:
  virtual ~IpHelperBackend() = default;

  virtual DWORD GetIpAddrTable(MIB_IPADDRTABLE* table, ULONG* size, BOOL order) = 0;
  virtual DWORD GetIfEntry(MIB_IFROW* row) = 0;
  virtual DWORD GetIpForwardTable(MIB_IPFORWARDTABLE* table, ULONG* size, BOOL order) = 0;
  virtual DWORD SetIpForwardEntry(const MIB_IPFORWARDROW& row) = 0;
  virtual DWORD DeleteIpForwardEntry(const MIB_IPFORWARDROW& row) = 0;
  virtual DWORD SetIpNetEntry(const MIB_IPNETROW& row) = 0;
  virtual DWORD DeleteIpNetEntry(const MIB_IPNETROW& row) = 0;
  virtual DWORD RestoreIpTables() = 0;
  virtual DWORD GetBestRoute(DWORD dest, DWORD source, MIB_IPFORWARDROW* row) = 0;
  virtual DWORD GetNetworkParams(FIXED_INFO* info, ULONG* size) = 0;
  // Where the host's ports are told to come and go (port_watch.h); null: the
  // kernel's own notifications.
  virtual PortEventSource* PortEvents() { return nullptr; }
};

// The backend in use: the installed one, else the process's Linux backend.
IpHelperBackend& CurrentIpHelperBackend();

// Installs `backend` for every thread while the object lives (tests, tools).
class ScopedIpHelperBackend {
 public:
  explicit ScopedIpHelperBackend(IpHelperBackend& backend);
  ~ScopedIpHelperBackend();
  ScopedIpHelperBackend(const ScopedIpHelperBackend&) = delete;
  ScopedIpHelperBackend& operator=(const ScopedIpHelperBackend&) = delete;

 private:
  IpHelperBackend* previous_;
};

// Remembers a detail (e.g. the kernel's error text) for the calling thread's
// last failure with `code`; FormatSystemMessage shows it with that code.
void SetLastErrorDetail(DWORD code, std::string detail);
void ClearLastErrorDetail();

}  // namespace os
