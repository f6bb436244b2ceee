/*
 * Implements the IP Helper calls by forwarding each one to the current backend. That is the one a
 * ScopedIpHelperBackend installed, or the Linux backend otherwise. Row pointers are checked for
 * null first and give ERROR_INVALID_PARAMETER. A per-thread error detail, set through
 * SetLastErrorDetail, is appended by FormatSystemMessage to the fixed text of the matching code.
 */
#include "platform/iphlp/iphlpapi.h"

#include <atomic>
#include <utility>

#include "platform/iphlp/backend.h"
#include "platform/iphlp/linux/linux_backend.h"

namespace os {

namespace {

// Null means no override, and CurrentIpHelperBackend falls back to the Linux backend.
std::atomic<IpHelperBackend*> installed{nullptr};

struct ErrorDetail {
  DWORD code = NO_ERROR;
  std::string text;
};
// Per thread, so one thread's detail never appears in another thread's message.
thread_local ErrorDetail lastDetail;

struct CodeText {
  DWORD code;
  const char* text;
};

// Texts in the system's own manner: one sentence, ending with a full stop and CR LF.
constexpr CodeText kTexts[] = {
    {NO_ERROR, "The operation completed successfully."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    // The helper's reason (its policy, or the missing privilege) follows.
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_GEN_FAILURE, "The host's network stack refused the request."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_DEV_NOT_EXIST, "The specified network interface does not exist."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BUFFER_OVERFLOW, "The buffer is too small for the data."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_NO_DATA, "The table has no entries."},
    {ERROR_CAN_NOT_COMPLETE, "Cannot complete this function."},
    {ERROR_NOT_FOUND, "Element not found."},
    {ERROR_NETWORK_UNREACHABLE, "The network is unreachable."},
    {ERROR_HOST_UNREACHABLE, "The host is unreachable."},
    {ERROR_OBJECT_ALREADY_EXISTS, "The object already exists."},
};

}  // namespace

IpHelperBackend& CurrentIpHelperBackend() {
  if (IpHelperBackend* backend = installed.load()) return *backend;
  return LinuxIpHelperBackend::Instance();
}

// The backend it replaced is restored by the destructor, so nested scopes must end in reverse
// order of creation.
ScopedIpHelperBackend::ScopedIpHelperBackend(IpHelperBackend& backend)
    : previous_(installed.exchange(&backend)) {}

ScopedIpHelperBackend::~ScopedIpHelperBackend() {
  installed.store(previous_);
}

void SetLastErrorDetail(DWORD code, std::string detail) {
  lastDetail = ErrorDetail{code, std::move(detail)};
}

void ClearLastErrorDetail() {
  lastDetail = ErrorDetail{};
}

std::string FormatSystemMessage(DWORD code) {
  std::string text;
  for (const auto& entry : kTexts) {
    // Each code appears in the table once, so at most one entry matches.
    if (entry.code == code) text = entry.text;
  }
  // A code missing from the table gives, for example, "Unknown error 1234.".
  if (text.empty()) text = "Unknown error " + std::to_string(code) + ".";
  // The detail is added only when it was stored under this same code, and NO_ERROR is never
  // decorated. Example: after Refuse(ERROR_ACCESS_DENIED, "x"), code 5 yields "Access is denied.
  // (x)\r\n".
  if (code != NO_ERROR && lastDetail.code == code && !lastDetail.text.empty()) {
    text += " (" + lastDetail.text + ")";
  }
  return text + "\r\n";
}

DWORD GetIpAddrTable(MIB_IPADDRTABLE* table, ULONG* size, BOOL order) {
  // Table and size pass through unchecked; the Linux backend rejects a null size itself.
  return CurrentIpHelperBackend().GetIpAddrTable(table, size, order);
}

DWORD GetIfEntry(MIB_IFROW* row) {
  if (row == nullptr) return ERROR_INVALID_PARAMETER;
  return CurrentIpHelperBackend().GetIfEntry(row);
}

DWORD GetIpForwardTable(MIB_IPFORWARDTABLE* table, ULONG* size, BOOL order) {
  return CurrentIpHelperBackend().GetIpForwardTable(table, size, order);
}

DWORD SetIpForwardEntry(const MIB_IPFORWARDROW* row) {
  if (row == nullptr) return ERROR_INVALID_PARAMETER;
  return CurrentIpHelperBackend().SetIpForwardEntry(*row);
}

DWORD DeleteIpForwardEntry(const MIB_IPFORWARDROW* row) {
  if (row == nullptr) return ERROR_INVALID_PARAMETER;
  return CurrentIpHelperBackend().DeleteIpForwardEntry(*row);
}

DWORD SetIpNetEntry(const MIB_IPNETROW* row) {
  if (row == nullptr) return ERROR_INVALID_PARAMETER;
  return CurrentIpHelperBackend().SetIpNetEntry(*row);
}

DWORD DeleteIpNetEntry(const MIB_IPNETROW* row) {
  if (row == nullptr) return ERROR_INVALID_PARAMETER;
  return CurrentIpHelperBackend().DeleteIpNetEntry(*row);
}

DWORD RestoreIpTables() {
  return CurrentIpHelperBackend().RestoreIpTables();
}

DWORD GetBestRoute(DWORD dest, DWORD source, MIB_IPFORWARDROW* row) {
  if (row == nullptr) return ERROR_INVALID_PARAMETER;
  return CurrentIpHelperBackend().GetBestRoute(dest, source, row);
}

DWORD GetNetworkParams(FIXED_INFO* info, ULONG* size) {
  // Only the size is required here; a null info is the sizing form of the call.
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  return CurrentIpHelperBackend().GetNetworkParams(info, size);
}

}  // namespace os
