// The calls the main window makes into the layers below it (discovery and the
// host network), gathered in one interface so the window can run on in-memory
// stand-ins in tests. The program itself uses LinkedServices(), which forwards
// each call to the function of the same name.
#pragma once

#include <string>

#include "platform/ui/list_view.h"
#include "platform/ui/wnd.h"

class MainServices {
 public:
  virtual ~MainServices() = default;
  // Hands the three lists to discovery: products, routes, adapters.
  virtual void AttachLists(os::ListView* products, os::ListView* routes,
                           os::ListView* adapters) = 0;
  // Fills the Adapter table and the adapter list.
  virtual void ShowIpAddrTable(os::ListView* adapters) = 0;
  virtual void ShowIpForwardTable(os::ListView* routes, int capture) = 0;
  // 0 when discovery could not start (it has shown its own message).
  virtual int BeginKXFind() = 0;
  virtual void EndKXFind() = 0;
  // "* " or empty: the mark a product carries in the Memo column.
  virtual std::string GetProductMark(int index) = 0;
  // Writes the network parameters report into `text`.
  virtual void DoGetNetworkParams(os::CStatic& text) = 0;
};

MainServices& LinkedServices();
