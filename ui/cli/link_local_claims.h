// Link-local addresses from the command line, for connected wired ports that
// have no IPv4 address (a cable straight to a device, no DHCP on it): which
// ports get one, and the claims themselves. The window offers the same in its
// start-up question and asks the helper the same way; the helper probes each
// address for a few seconds and takes it away when it stops, however the run
// ends.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/iphlp/helper_client.h"
#include "platform/iphlp/link_local.h"
#include "platform/kernel/thread.h"
#include "platform/ui/message_window.h"
#include "session/session_services.h"

// Which of `ports` get an address: all of them with --link-local
// (`linkLocal`), or when the user says yes at the terminal (`askable`; an
// empty answer is no); else none, after one line that names the ports and
// the option. None either when the helper cannot change the host (said, with
// its reason).
std::vector<os::UnaddressedPort> ChooseLinkLocalPorts(const std::vector<os::UnaddressedPort>& ports,
                                                      bool linkLocal, bool askable,
                                                      const os::NetworkHelperState& helper);

// "tv-pc" or "tv-pc, tv-pc2".
std::string PortNames(const std::vector<os::UnaddressedPort>& ports);

// One port's claim, handed to the loop's thread.
struct LinkLocalClaim {
  os::UnaddressedPort port;
  os::DWORD result = 0;  // NO_ERROR, or the failure's code
  std::string address;   // dotted, on success
};

// The claims, one port after another on a worker of their own: each one
// takes seconds, and discovery on the other ports goes on meanwhile.
class LinkLocalClaims {
 public:
  explicit LinkLocalClaims(MainServices& services) : services_(services) {}
  ~LinkLocalClaims() { Stop(); }
  LinkLocalClaims(const LinkLocalClaims&) = delete;
  LinkLocalClaims& operator=(const LinkLocalClaims&) = delete;

  // Each claim's end reaches `window` as a sent `message` whose lParam points
  // at the LinkLocalClaim (valid while it is handled); after the last one a
  // posted `message` with lParam 0. The next claim starts once the window has
  // handled the last: the helper answers one request at a time, and the new
  // address's socket is a request too. False when no worker could start.
  bool Start(std::vector<os::UnaddressedPort> ports, os::MessageWindow& window, os::UINT message);
  // True from Start until the window has handled the message with lParam 0.
  bool Pending() const { return pending_; }
  void Ended() { pending_ = false; }
  // Waits for the claim in progress to end (the helper answers it within
  // its own limit) and starts no other.
  void Stop();

 private:
  static os::DWORD Run(void* self);

  MainServices& services_;
  std::vector<os::UnaddressedPort> ports_;
  os::MessageWindow* window_ = nullptr;
  os::UINT message_ = 0;
  os::ThreadHandle thread_ = 0;
  bool pending_ = false;
  std::atomic<bool> claiming_{false};  // the helper is probing for one
};
