#include "platform/iphlp/route_command.h"

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/inet.h"

namespace os {

namespace {

constexpr DWORD HostMask = 0xFFFFFFFFu;

// Four decimal parts of at most three digits without a leading zero, each
// below 256: the only form inet_ntoa writes. inet_addr alone would also take
// "10.1", octal ("010" is eight) and hex.
bool PlainDottedAddress(const std::string& text, DWORD& address) {
  int parts = 0;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t digits = 0;
    unsigned value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    if (digits > 1 && text[i - digits] == '0') return false;
    ++parts;
    if (i == text.size()) break;
    if (text[i] != '.' || parts == 4) return false;
    ++i;
  }
  if (parts != 4) return false;
  address = inet_addr(text.c_str());
  return address != INADDR_NONE;
}

std::vector<std::string> Words(const char* text) {
  std::vector<std::string> words;
  std::string word;
  for (const char* p = text;; ++p) {
    if (*p == ' ' || *p == '\0') {
      words.push_back(word);
      word.clear();
      if (*p == '\0') break;
    } else {
      word += *p;
    }
  }
  return words;
}

// A sized read of one table, into a buffer of its own.
template <class Table, class Read>
DWORD ReadTable(std::vector<std::byte>& buffer, Read read) {
  ULONG size = 0;
  DWORD result = read(nullptr, &size);
  for (int attempt = 0; attempt < 3 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    buffer.assign(size, std::byte{0});
    result = read(reinterpret_cast<Table*>(buffer.data()), &size);
  }
  return result;
}

DWORD DeleteRoutesTo(DWORD destination) {
  std::vector<std::byte> buffer;
  const DWORD read = ReadTable<MIB_IPFORWARDTABLE>(
      buffer, [](MIB_IPFORWARDTABLE* t, ULONG* s) { return GetIpForwardTable(t, s, FALSE); });
  if (read == ERROR_NO_DATA) return ERROR_NOT_FOUND;
  if (read != NO_ERROR) return read;
  const auto* table = reinterpret_cast<const MIB_IPFORWARDTABLE*>(buffer.data());
  int deleted = 0;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    MIB_IPFORWARDROW row;
    std::memcpy(&row, &table->table[i], sizeof row);
    if (row.dwForwardDest != destination) continue;
    const DWORD result = DeleteIpForwardEntry(&row);
    // A route the host may not have us remove (Linux: one Tivesta did not
    // make) stays; the host route added next comes before it.
    if (result == ERROR_ACCESS_DENIED) continue;
    if (result != NO_ERROR) return result;
    ++deleted;
  }
  return deleted > 0 ? NO_ERROR : ERROR_NOT_FOUND;
}

DWORD AddHostRoute(const RouteCommand& command) {
  std::vector<std::byte> buffer;
  const DWORD read = ReadTable<MIB_IPADDRTABLE>(
      buffer, [](MIB_IPADDRTABLE* t, ULONG* s) { return GetIpAddrTable(t, s, FALSE); });
  if (read != NO_ERROR) return read;
  const auto* table = reinterpret_cast<const MIB_IPADDRTABLE*>(buffer.data());
  // The interface that owns the gateway first; else one whose subnet holds it.
  const MIB_IPADDRROW* chosen = nullptr;
  for (DWORD i = 0; i < table->dwNumEntries && chosen == nullptr; ++i) {
    if (table->table[i].dwAddr == command.gateway) chosen = &table->table[i];
  }
  for (DWORD i = 0; i < table->dwNumEntries && chosen == nullptr; ++i) {
    const MIB_IPADDRROW& row = table->table[i];
    if ((row.dwAddr & row.dwMask) == (command.gateway & row.dwMask)) chosen = &row;
  }
  if (chosen == nullptr) return ERROR_NETWORK_UNREACHABLE;
  MIB_IPFORWARDROW route{};
  route.dwForwardDest = command.destination;
  route.dwForwardMask = command.mask;
  route.dwForwardNextHop = command.gateway;
  route.dwForwardIfIndex = chosen->dwIndex;
  route.dwForwardType = MIB_IPROUTE_TYPE_DIRECT;
  route.dwForwardProto = MIB_IPPROTO_NETMGMT;
  route.dwForwardAge = 0xFFFFFFFFu;
  route.dwForwardMetric1 = 1;
  route.dwForwardMetric2 = route.dwForwardMetric3 = route.dwForwardMetric4 =
      route.dwForwardMetric5 = 0xFFFFFFFFu;
  return SetIpForwardEntry(&route);
}

// A worker runs while commands are queued and ends when none is left; the
// next launch starts a new one. So the worker always runs in the network
// namespace of the thread that launched the command, and nothing is left
// running between sessions.
class RouteCommandQueue {
 public:
  static RouteCommandQueue& Instance() {
    // Never destroyed: a worker may still be finishing while the process exits.
    static RouteCommandQueue* queue = new RouteCommandQueue;
    return *queue;
  }

  void SetFailureHandler(RouteCommandFailureHandler handler) {
    std::lock_guard lock(mutex_);
    failed_ = std::move(handler);
  }

  void Push(const RouteCommand& command) {
    std::lock_guard lock(mutex_);
    pending_.push_back(command);
    if (!running_) {
      running_ = true;
      std::thread([this] { Run(); }).detach();
    }
  }

  void WaitIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !running_; });
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (!pending_.empty()) {
      const RouteCommand command = pending_.front();
      pending_.pop_front();
      lock.unlock();
      const DWORD result = RunRouteCommand(command);
      const bool nothingToDelete =
          command.kind == RouteCommand::Kind::Delete && result == ERROR_NOT_FOUND;
      if (result != NO_ERROR && !nothingToDelete) Report(command, result);
      lock.lock();
    }
    running_ = false;
    changed_.notify_all();
  }

  // On the worker, right after the failure, while its kernel text is the thread's.
  void Report(const RouteCommand& command, DWORD result) {
    const std::string text = FormatSystemMessage(result);
    std::string parameters = command.kind == RouteCommand::Kind::Delete ? "delete " : "add ";
    parameters += inet_ntoa(command.destination);
    if (command.kind == RouteCommand::Kind::Add) {
      parameters += " mask 255.255.255.255 ";
      parameters += inet_ntoa(command.gateway);
    }
    RouteCommandFailureHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = failed_;
    }
    if (handler) {
      handler(parameters, text);
    } else {
      std::fprintf(stderr, "route %s: %s", parameters.c_str(), text.c_str());
    }
  }

  std::mutex mutex_;
  RouteCommandFailureHandler failed_;
  std::condition_variable changed_;
  std::deque<RouteCommand> pending_;
  bool running_ = false;
};

}  // namespace

std::optional<RouteCommand> ParseRouteCommand(const char* parameters) {
  if (parameters == nullptr) return std::nullopt;
  const std::vector<std::string> words = Words(parameters);
  RouteCommand command{};
  if (words.size() == 2 && words[0] == "delete") {
    command.kind = RouteCommand::Kind::Delete;
    if (!PlainDottedAddress(words[1], command.destination)) return std::nullopt;
    return command;
  }
  if (words.size() == 5 && words[0] == "add" && words[2] == "mask" &&
      words[3] == "255.255.255.255") {
    command.kind = RouteCommand::Kind::Add;
    command.mask = HostMask;
    if (!PlainDottedAddress(words[1], command.destination)) return std::nullopt;
    if (!PlainDottedAddress(words[4], command.gateway)) return std::nullopt;
    return command;
  }
  return std::nullopt;
}

DWORD RunRouteCommand(const RouteCommand& command) {
  return command.kind == RouteCommand::Kind::Delete ? DeleteRoutesTo(command.destination)
                                                    : AddHostRoute(command);
}

bool QueueRouteCommand(const char* parameters) {
  const std::optional<RouteCommand> command = ParseRouteCommand(parameters);
  if (!command) return false;
  RouteCommandQueue::Instance().Push(*command);
  return true;
}

void WaitForRouteCommands() {
  RouteCommandQueue::Instance().WaitIdle();
}

void SetRouteCommandFailureHandler(RouteCommandFailureHandler handler) {
  RouteCommandQueue::Instance().SetFailureHandler(std::move(handler));
}

}  // namespace os
