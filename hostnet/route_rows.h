// The route table as the route list shows it, kept compact for tables of
// hundreds of thousands of routes: a route is its numbers and the index of its
// interface's label, and a cell's text is made only when the list asks for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/iphlp/iphlpapi.h"
#include "platform/ui/list_view.h"

class RouteRows : public os::ListRows {
 public:
  // The columns: destination, netmask, gateway, interface, metric.
  static constexpr int kColumns = 5;

  void Reserve(std::size_t routes) { routes_.reserve(routes); }
  // A label the routes can name by the index this returns; routes through
  // one interface share one.
  std::uint32_t AddLabel(std::string text);
  const std::string& Label(std::uint32_t label) const { return labels_[label]; }
  void Add(const os::MIB_IPFORWARDROW& row, std::uint32_t label);

  int RowCount() const override { return static_cast<int>(routes_.size()); }
  int ColumnCount() const override { return kColumns; }
  std::string CellText(int item, int subItem) const override;

 private:
  struct Route {
    os::DWORD destination;
    os::DWORD mask;
    os::DWORD nextHop;
    os::DWORD metric;
    std::uint32_t label;
  };
  std::vector<Route> routes_;
  std::vector<std::string> labels_;
};
