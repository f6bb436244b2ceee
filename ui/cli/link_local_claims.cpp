/*
 * ChooseLinkLocalPorts decides which unaddressed ports get a link-local address, from the helper's
 * state, --link-local and the user's answer. LinkLocalClaims::Start keeps the ports, window and
 * message, then runs Run on a worker thread. Run asks the services for one address per port, sends
 * each result to the window and posts a final message with lParam 0. Stop ends the worker, and
 * pending_ tracks the span from Start until Ended or Stop.
 */
#include "ui/cli/link_local_claims.h"

#include "platform/iphlp/iphlpapi.h"
#include "platform/kernel/cancellation.h"
#include "ui/cli/console_text.h"

namespace {

// A claim answers within the helper's own limit for it (30 s).
constexpr os::DWORD kClaimEndWaitMs = 31000;

}  // namespace

// Joined with ", "; no ports give "".
std::string PortNames(const std::vector<os::UnaddressedPort>& ports) {
  std::string names;
  for (const os::UnaddressedPort& port : ports) names += (names.empty() ? "" : ", ") + port.name;
  return names;
}

std::vector<os::UnaddressedPort> ChooseLinkLocalPorts(const std::vector<os::UnaddressedPort>& ports,
                                                      bool linkLocal, bool askable,
                                                      const os::NetworkHelperState& helper) {
  if (ports.empty()) return {};
  const bool one = ports.size() == 1;
  const std::string names = PortNames(ports);
  const std::string lack = names + (one ? " is connected but has no IPv4 address"
                                        : " are connected but have no IPv4 address");
  // When the helper cannot change the host, no ports are chosen even with --link-local, and the
  // helper's reason is shown.
  if (!helper.running || !helper.privileged) {
    Problem(lack + ", and tivesta's helper cannot give " + (one ? "it one" : "them any") + ":\n" +
            helper.problem);
    return {};
  }
  // --link-local skips the question.
  if (linkLocal) return ports;
  // On a terminal the answer decides; an empty line counts as no.
  if (askable) {
    if (AskYesNo(lack + ". Give " +
                 (one ? "it a link-local address" : "them link-local addresses") +
                 " (169.254.x.x) until tivesta ends?")) {
      return ports;
    }
    return {};
  }
  // Neither the option nor a terminal: the ports are named along with the option that would serve
  // them.
  Problem(lack + "; --link-local gives " +
          (one ? "it a link-local address" : "them link-local addresses") +
          " (169.254.x.x) until tivesta ends");
  return {};
}

bool LinkLocalClaims::Start(std::vector<os::UnaddressedPort> ports, os::MessageWindow& window,
                            os::UINT message) {
  if (ports.empty()) return false;
  // Stored before the thread starts, since Run reads these members from the worker.
  ports_ = std::move(ports);
  window_ = &window;
  message_ = message;
  Status("giving " + PortNames(ports_) +
         " a link-local address (probing the cable takes a few seconds)");
  // `this` is handed to the worker; the destructor calls Stop so the worker cannot outlive the
  // object.
  thread_ = os::CreateThread(nullptr, 0, &LinkLocalClaims::Run, this, 0, nullptr);
  // A failed thread start leaves nothing pending, and Start returns false.
  pending_ = thread_ != 0;
  return pending_;
}

os::DWORD LinkLocalClaims::Run(void* self) {
  auto* claims = static_cast<LinkLocalClaims*>(self);
  for (const os::UnaddressedPort& port : claims->ports_) {
    // Checked between ports so a stop starts no further claim.
    if (os::CurrentThreadCancelled()) return 0;
    LinkLocalClaim claim;
    claim.port = port;
    claims->claiming_ = true;
    // claiming_ marks the blocking helper call so Stop can say what it is waiting for.
    claim.result = claims->services_.AddLinkLocalAddress(port.ifIndex, claim.address);
    claims->claiming_ = false;
    // Once stopped, the window handles nothing more of this: the address is
    // in the helper's ledger and goes when the helper stops.
    if (os::CurrentThreadCancelled()) return 0;
    // SendMessage waits until the window has handled the message, so the pointer to this
    // stack-held claim stays valid throughout, and the next claim waits for it.
    claims->window_->SendMessage(claims->message_, 0, reinterpret_cast<os::LPARAM>(&claim));
  }
  // The lParam-0 message tells the window that all claims are done; a stopped worker sends none.
  if (!os::CurrentThreadCancelled()) claims->window_->PostMessage(claims->message_, 0, 0);
  return 0;
}

void LinkLocalClaims::Stop() {
  if (thread_ == 0) return;
  if (claiming_) Status("waiting for the link-local address probe to end");
  // Waits up to 31000 ms, one second past the helper's 30 s limit for a claim.
  os::TerminateThread(thread_, 0, kClaimEndWaitMs);
  // Clearing the handle makes a second Stop, such as the destructor's, return at once.
  thread_ = 0;
  pending_ = false;
}
