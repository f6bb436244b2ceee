// The helper's work: each request judged by the policy, carried out on the
// kernel's tables and entered in the ledger (and the journal) with the exact
// state it replaced; the whole ledger undone on request and at the end. A
// change the journal cannot record first is not made. (A killed helper's
// journal is undone at the next start: recovery.h.)
#pragma once

#include <string>
#include <vector>

#include "helper/answered_devices.h"
#include "helper/journal.h"
#include "helper/ledger.h"
#include "helper/listeners.h"
#include "platform/iphlp/helper_protocol.h"

namespace helper {

class Service {
 public:
  // `privileged` only with an open journal. Without `listeners` a request to
  // listen is refused; `answered` are the devices the listeners heard.
  Service(Journal& journal, bool privileged, std::string problem, Listeners* listeners,
          const AnsweredDevices& answered);

  os::helper_protocol::Reply Handle(const os::helper_protocol::Request& request);

  // Undoes every change of the session, newest first, or with `wholeRun` also
  // what was made for the run (a link-local address): at the helper's end.
  // The first failure, or NO_ERROR.
  os::helper_protocol::Reply RestoreAll(bool wholeRun = true);

  // Makes again each route and neighbour entry of the session that someone
  // else removed (a link that went down, a network manager's flush), as soon
  // as its interface is up with an address. The ledger keeps them as made,
  // so the undo stays exact whether or not one was lost meanwhile. One notice
  // per entry put back, and one per entry that cannot be (told once).
  std::vector<os::helper_protocol::Notice> PutBackLost();

 private:
  os::helper_protocol::Reply SetRoute(const os::MIB_IPFORWARDROW& row);
  os::helper_protocol::Reply DeleteRoute(const os::MIB_IPFORWARDROW& row);
  os::helper_protocol::Reply SetNeighbour(const os::MIB_IPNETROW& row);
  os::helper_protocol::Reply DeleteNeighbour(const os::MIB_IPNETROW& row);
  os::helper_protocol::Reply AddLinkLocal(os::DWORD ifIndex);

  // False when the journal could not be written.
  bool SaveJournal();
  // The routes this session made, for the neighbour judgement.
  std::vector<RouteRecord> OurRoutes() const;

  Journal& journal_;
  bool privileged_;
  std::string problem_;
  Listeners* listeners_;
  const AnsweredDevices& answered_;
  std::vector<Change> changes_;
  // The requests of the entries lost for good, already told about.
  std::vector<std::vector<std::uint8_t>> toldLost_;
};

}  // namespace helper
