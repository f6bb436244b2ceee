// The session with a product, one piece for both faces: the window's Open Web
// and `tivesta open`. It runs the session request (the checks, the saved
// route, the next hop, the pinned device, the host route, the requests and
// the response timer), the answers to the product's decision and the timeout,
// the word to the device at the end and the exact undo. It works on the
// session state of core/session_state.h and reaches the layers below through
// MainServices; what only a face can do (show a text, ask, keep timers, open
// a browser) it asks of its SessionFace.
#pragma once

#include <optional>
#include <string>

#include "core/session_state.h"
#include "platform/kernel/session_lock.h"
#include "platform/types.h"
#include "platform/ui/list_view.h"
#include "session/session_services.h"

class SessionFace {
 public:
  virtual ~SessionFace() = default;
  // A text the user must see: the window's box (`type` as AfxMessageBox
  // takes it), a status line on the command line.
  virtual void Tell(const std::string& text, os::UINT type) = 0;
  // Why no change of the host's tables can succeed (no helper, no privilege).
  virtual void TellMissingPrivileges() = 0;
  // The last word before the host changes: the window's different-subnet
  // notice, then its Open Web button goes grey. False when the face ended
  // meanwhile (a close request arrived while the notice was open).
  virtual bool BeforeHostChange() = 0;
  // The list the route listing shows the host's routes in (and fills
  // SavedRoute from).
  virtual os::ListView* RouteList() = 0;
  // Timers by id, ticks handed back to the session's timer handling.
  virtual os::UINT SetTimer(os::UINT id, os::UINT ms) = 0;
  virtual void KillTimer(os::UINT id) = 0;
  // The product's web address (scheme followed by the address).
  virtual void OpenUrl(const char* scheme, const char* ip) = 0;
  // The end of a session on the host: before the device is forgotten, and
  // once the host is put back and the state is idle.
  virtual void SessionEnding() {}
  virtual void SessionEnded(bool /*shuttingDown*/) {}
};

enum class SessionRequestResult {
  Refused,    // nothing changed; the face has been told why
  Direct,     // the host reaches the product as it stands: its URL was opened, no session
  Requested,  // the host route is made and the request is out; the response timer runs
  Busy,       // a session already runs: nothing to do
};

class WebSession {
 public:
  WebSession(MainServices& services, SessionFace& face) : services_(services), face_(face) {}

  // The Open Web command: the browser is wanted; an idle session is
  // requested, an accepted one opens the URL again.
  SessionRequestResult OpenWeb();
  // The session request for the product at SelectedIndex.
  SessionRequestResult RequestSession();

  // The product accepted: its device, when the session still holds it (a late
  // acceptance after the undo changes nothing).
  std::optional<SessionDeviceRecord> AcceptedDevice() const;
  // Opens the device's URL once, when Open Web asked for it since.
  void OpenPendingBrowser(const SessionDeviceRecord& device);
  // The accept timer, when it is not running yet.
  void StartAcceptTimer();
  // The product denied: the undo is done and the text to tell is returned;
  // nullopt for a denial of a session that has ended meanwhile.
  std::optional<std::string> OnDenied();
  // A tick of the response timer: the timer stops; a request still unanswered
  // ends here (the undo, as for a denial), and the text to tell is returned.
  std::optional<std::string> OnResponseTimer();

  // The response, accept and blink timers, each stopped if it runs.
  void StopTimers();
  // The session as it stands ends without the helper (it died): the timers
  // stop, the device is told and un-pinned, the state goes idle, and the
  // face's end hooks run as for every other end. What the session changed is
  // undone by the next helper's start, from the journal.
  void DropWithoutHelper();

  // What the death of the helper meant, once it is dealt with.
  struct HelperLoss {
    bool sessionEnded = false;      // a session lived, and ended without it
    os::NetworkHelperState helper;  // the new helper's
    // What happened and what the new helper put back; where no new helper
    // could start, why. A face adds what the user may do next.
    std::string text;
  };
  // The helper died: a session that lived ends without it, and a new helper
  // starts, whose start undoes what the dead one's journal names.
  HelperLoss OnHelperEnded(const std::string& how);

  // Adapter `adapterIndex` is losing its address, with its port (`removed`)
  // or not: a session with a device on it ends with the exact undo (its
  // route has gone, or goes nowhere). The one sentence that says why, or
  // nullopt when no session was on it.
  std::optional<std::string> EndOnLostPort(int adapterIndex, const std::string& port, bool removed,
                                           const std::string& address);

  // The end of the program's run: the timers stop, the device's commands are
  // no longer acted on, the device is told (ten SessionClose), discovery
  // stops, and the host is put back. Any session that changed the host ends
  // here.
  void ShutDown();

  // Ends the session on the host: the device is forgotten (its commands are
  // no longer acted on), the host's tables are put back, and only then does
  // the state go idle. A failed restore is told with the system's text; at
  // the shut-down it goes to the error output: a box there would hold the exit
  // (and a signal's ending) until someone answers it.
  void EndSessionOnHost(bool shuttingDown = false);

  // The model of the session's device, for the session's texts; empty when none.
  static std::string DeviceName();
  // Why no host change can succeed, and how to enable it: the helper's own
  // words for this installation (`helperProblem`), or the source tree's way.
  static std::string MissingPrivilegesText(const std::string& helperProblem);

 private:
  // True, after telling the face why, when no session may route to the address.
  bool RefuseDeviceAddress(const std::string& ip);
  // Whether the selection is still `row` and that row still lists `picked`
  // (its MAC, address and port), as when Open Web was pressed.
  static bool StillPicked(int row, const ProductRecord& picked);
  void SendSessionCloses();

  MainServices& services_;
  SessionFace& face_;
  // Held while this session has changed the host, so that `tivesta open`
  // refuses to start a second one beside it.
  os::SessionLock lock_;
};
