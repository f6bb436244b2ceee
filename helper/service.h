// The helper's work: sessions with devices it heard, each of them exactly one
// on-link host route that the helper derives itself, entered in the ledger
// (and the journal) before it is made; the run's link-local addresses; and
// the undo, on request and at the end. A change the journal cannot record
// first is not made. (A killed helper's journal is dealt with at the next
// start: recovery.h.)
//
// A run holds at most one session at a time, plus at most one claimed
// address per port: whatever a member of the group asks, the helper holds no
// more than that.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "helper/heard_answers.h"
#include "helper/journal.h"
#include "helper/ledger.h"
#include "helper/listeners.h"
#include "helper/policy.h"
#include "platform/iphlp/helper_protocol.h"

namespace helper {

class Service {
 public:
  // The metric of a session's route: the lowest, so that it comes before
  // any other route to the device (one with its very key refuses the session).
  static constexpr std::uint32_t kSessionMetric = 0;
  // Link-local addresses a run may hold: one per port, this many ports.
  static constexpr std::size_t kMaxClaimedPorts = 10;

  // `privileged` only with an open journal. Without `listeners` a request to
  // listen is refused; `answers` are the device answers the listeners heard.
  // `mark` is the run's mark on its kernel objects (run_name.h).
  Service(Journal& journal, bool privileged, std::string problem, Listeners* listeners,
          const HeardAnswers& answers, std::uint16_t mark);

  os::helper_protocol::Reply Handle(const os::helper_protocol::Request& request);

  // The socket requests come on: a link-local claim (seconds long) is
  // abandoned when it hangs up.
  void SetRequester(int fd) { requester_ = fd; }

  // Ends the session (its route goes) or with `wholeRun` also what was made
  // for the run (the link-local addresses): at the helper's end. The first
  // failure, or NO_ERROR.
  os::helper_protocol::Reply RestoreAll(bool wholeRun = true);

  // Makes the session's route again when someone else removed it (a link
  // that went down, a network manager's flush), as soon as its port is up
  // with an address again, and only while the session's own conditions hold:
  // the same port (index and name), the device's address still off the
  // port's subnets. One notice when it is put back, one (told once) when it
  // is not, with the reason.
  std::vector<os::helper_protocol::Notice> PutBackLost();

 private:
  os::helper_protocol::Reply OpenSession(std::uint32_t answerId);
  os::helper_protocol::Reply FollowDevice(std::uint32_t answerId);
  os::helper_protocol::Reply RenewDeviceNeighbour();
  os::helper_protocol::Reply AddLinkLocal(os::DWORD ifIndex);

  // Enters the route in the ledger and journal, then makes it.
  os::helper_protocol::Reply MakeRoute(const RouteRecord& route);
  // False when the journal could not be written.
  bool SaveJournal();
  const Change* SessionRoute() const;

  Journal& journal_;
  bool privileged_;
  std::string problem_;
  Listeners* listeners_;
  const HeardAnswers& answers_;
  std::uint16_t mark_;
  int requester_ = -1;
  std::optional<SessionDevice> session_;
  std::vector<Change> changes_;
  // The session's route lost for good, already told about.
  bool toldLost_ = false;
};

}  // namespace helper
