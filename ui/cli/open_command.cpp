#include "ui/cli/open_command.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/product_table.h"
#include "core/session_state.h"
#include "platform/kernel/browser_launch.h"
#include "platform/kernel/session_lock.h"
#include "platform/kernel/shell.h"
#include "platform/ui/console_loop.h"
#include "session/linked_services.h"
#include "session/port_follower.h"
#include "session/session_texts.h"
#include "session/web_session.h"
#include "ui/cli/cli_discovery.h"
#include "ui/cli/console_text.h"
#include "ui/cli/device_target.h"

namespace {

constexpr int kNotFound = 1;
constexpr int kBadArguments = 2;
// How long the device has to answer discovery; it answers in milliseconds.
constexpr os::UINT kFindTimerId = 10;
constexpr os::UINT kFindMs = 5000;
// Posted from the helper client's thread when the helper has something to say.
constexpr os::UINT kHelperEvents = os::WM_USER + 101;
// Sent by the link-local claims' worker.
constexpr os::UINT kClaimMessage = os::WM_USER + 102;
// Posted by the receiver's thread when a listed device's address changed.
constexpr os::UINT kAddressChanged = os::WM_USER + 103;
// Posted by the port watch's thread: changes wait in its queue.
constexpr os::UINT kPortEvents = os::WM_USER + 104;

constexpr const char* kOneToOneQuestion =
    "Tivesta routes the device's address to the port it answers on, for the session. Is this "
    "PC connected one-to-one with the device (nothing else on that cable or switch)?";

bool HasDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && x[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

// The terminal as the session's face: status lines for boxes, the URL on
// standard output, the loop's timers.
class TerminalSessionFace : public SessionFace {
 public:
  TerminalSessionFace(os::ConsoleLoop& loop, CliDiscovery& discovery, bool browser)
      : loop_(loop), discovery_(discovery), browser_(browser) {}

  // The device the session is about to be asked of: the last word before
  // the host changes names it.
  void SetDevice(const ListedDevice& device) { device_ = device; }
  // The address whose URL was printed last; empty before the first.
  const std::string& shownIp() const { return shownIp_; }

  void Tell(const std::string& text, os::UINT) override { Problem(text); }
  void TellMissingPrivileges() override {
    Problem(WebSession::MissingPrivilegesText(discovery_.helper().problem));
  }
  bool BeforeHostChange() override {
    Status(device_.ip + " is in another subnet: a host route to it on " + device_.adapter +
           " is added for the session");
    return true;
  }
  os::ListView* RouteList() override { return &discovery_.routes(); }
  os::UINT SetTimer(os::UINT id, os::UINT ms) override { return loop_.SetTimer(id, ms); }
  void KillTimer(os::UINT id) override { loop_.KillTimer(id); }
  void OpenUrl(const char* scheme, const char* ip) override {
    const std::string url = std::string(scheme) + ip;
    shownIp_ = ip;
    // A closed standard output fails here with EPIPE; the hang-up ends the session.
    std::printf("%s\n", PrintableText(url).c_str());
    std::fflush(stdout);
    if (browser_ && HasDisplay()) {
      os::ShellExecuteA(nullptr, "Open", url.c_str(), nullptr, nullptr, os::SW_SHOWNORMAL);
    }
  }
  // The device moved during its session: its new URL, without a browser
  // (the page the user has open follows the device's own redirect, or not).
  void ShowMove(const SessionDeviceRecord& device) {
    const std::string url = std::string(device.UrlScheme) + device.Ip;
    shownIp_ = device.Ip;
    std::printf("%s\n", PrintableText(url).c_str());
    std::fflush(stdout);
    Status(std::string(device.ProductModel) + " moved to " + device.Ip +
           "; the host route moved with it: " + url);
  }

 private:
  os::ConsoleLoop& loop_;
  CliDiscovery& discovery_;
  bool browser_;
  ListedDevice device_;
  std::string shownIp_;
};

// The ports as `open` follows them once the session is asked for: no port
// that comes later is searched or offered an address (the device has
// answered), but a session whose port goes away or loses its address ends at
// once, with the host put back, instead of holding a route that leads
// nowhere.
class OpenPortFace : public PortFace {
 public:
  OpenPortFace(CliDiscovery& discovery, os::ConsoleLoop& loop, WebSession& session)
      : discovery_(discovery), loop_(loop), session_(session) {}

  os::ListView* AdapterList() override { return &discovery_.adapters(); }
  bool Follows(const std::string&) override { return false; }
  void SearchEveryAdapter() override {}
  void PortChanged(const PortChange& change) override {
    const bool removed = change.kind == PortChange::Kind::Removed;
    if (!removed && change.kind != PortChange::Kind::AddressLost) return;
    const std::optional<std::string> text =
        session_.EndOnLostPort(change.index, change.port, removed, change.address);
    if (!text) return;
    Problem(*text);
    loop_.Quit(kOpenPortGone);
  }
  void SetTimer(os::UINT id, os::UINT ms) override { loop_.SetTimer(id, ms); }
  void KillTimer(os::UINT id) override { loop_.KillTimer(id); }

 private:
  CliDiscovery& discovery_;
  os::ConsoleLoop& loop_;
  WebSession& session_;
};

// The helper's word while the session lives: a route that something else
// removed, put back or not, or its own end. False when the session is over.
bool TellHelperEvents(MainServices& services, WebSession& session, PortFollower& ports) {
  for (const os::NetworkHelperEvent& event : services.TakeNetworkHelperEvents()) {
    // A route that went with its port: the port's end (already told by the
    // kernel) ends the session and says so, and the notice concerns nothing.
    if (event.kind == os::NetworkHelperEvent::Kind::RouteNotPutBack) ports.Follow();
    if (event.kind != os::NetworkHelperEvent::Kind::Ended && SessionState.load() == SessionIdle) {
      continue;
    }
    switch (event.kind) {
      case os::NetworkHelperEvent::Kind::RoutePutBack:
        Problem("the route to " + event.address +
                " was removed by something else (a link went down, or a network manager); it "
                "is back and the session goes on");
        break;
      case os::NetworkHelperEvent::Kind::RouteNotPutBack:
        Problem("the route to " + event.address +
                " was removed by something else (a link went down, or a network manager) and "
                "could not be put back: " +
                event.detail);
        break;
      case os::NetworkHelperEvent::Kind::Ended:
        Problem(session.OnHelperEnded(event.detail).text);
        return false;
    }
  }
  return true;
}

const char* SignalName(int signal) {
  switch (signal) {
    case 1:
      return "SIGHUP (the terminal closed)";
    case 2:
      return "Ctrl+C";
    case 15:
      return "SIGTERM";
    default:
      return "a signal";
  }
}

std::string DeviceAt(const std::string& model, const std::string& ip) {
  return (model.empty() ? std::string("the device") : model) + " at " + ip;
}

}  // namespace

int RunOpenCommand(const CliRequest& request) {
  const std::optional<DeviceTarget> target = ParseDeviceTarget(request.target);
  if (!target) {
    std::fprintf(stderr,
                 "tivesta open: '%s' is neither a MAC nor an IPv4 address\n"
                 "Try 'tivesta open --help'.\n",
                 PrintableText(request.target).c_str());
    return kBadArguments;
  }
  if (!request.yes) {
    if (!os::StandardInputIsTerminal()) {
      Problem("no terminal to ask whether this PC is connected one-to-one; add --yes");
      return kOpenRefused;
    }
    if (!AskYesNo(kOneToOneQuestion)) return kOpenRefused;
  }
  os::SessionLock lock;
  if (lock.Take() == os::SessionLock::Result::Held) {
    Problem(
        "another Tivesta session of yours is open in this network namespace (the window's or "
        "tivesta open's); end it first");
    return kOpenBusy;
  }

  MainServices& services = LinkedServices();
  CliDiscovery discovery(services);
  if (const int status = discovery.Open("", request.linkLocal); status != 0) return status;

  int code = kNotFound;
  bool sessionBegun = false;
  bool accepted = false;
  // The loop first: the face and the session keep its timers, and its handler
  // (set below) reaches them.
  os::ConsoleLoop::Handler handler;
  os::ConsoleLoop loop([&handler](os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
    return handler(message, wParam, lParam);
  });
  TerminalSessionFace face(loop, discovery, !request.noBrowser);
  WebSession session(services, face);
  OpenPortFace portFace(discovery, loop, session);
  PortFollower ports(services, portFace);

  // The device, once it has answered. One verdict, the one `list` prints: a
  // device the PC reaches as it stands is opened directly, whatever its
  // firmware; else the session is requested as Open Web requests it for the
  // selected row.
  const auto openWhenListed = [&] {
    const int count = std::min(ProductCount.load(std::memory_order_acquire), MaxProducts);
    for (int i = 0; i < count; ++i) {
      const ProductRecord& product = ProductTable[i];
      if (!MatchesTarget(*target, product.Mac, product.Ip.str().c_str())) continue;
      sessionBegun = true;
      loop.KillTimer(kFindTimerId);
      const ListedDevice device = discovery.Describe(i);
      if (device.direct) {
        face.OpenUrl(product.UrlScheme, device.ip.c_str());
        Status("the PC reaches " + DeviceAt(device.model, device.ip) +
               " directly; no session is needed");
        loop.Quit(0);
        return;
      }
      face.SetDevice(device);
      SelectedIndex.store(i);
      switch (session.OpenWeb()) {
        case SessionRequestResult::Direct:
          loop.Quit(0);
          break;
        case SessionRequestResult::Requested:
          Status("asking " + DeviceAt(device.model, device.ip) + " for a session");
          // Watched from here on: the claims of the start have listed their
          // ports by now. Its first picture is compared with the adapters
          // read at the start, so a port that went meanwhile is seen going.
          ports.Start([&loop] { loop.PostMessage(kPortEvents, 0, 0); });
          break;
        default:
          loop.Quit(kOpenRefused);
          break;
      }
      return;
    }
  };
  const auto begin = [&] {
    if (!discovery.Begin()) return false;
    Status("searching for " + PrintableText(request.target) + " on " + discovery.SearchedPorts());
    loop.SetTimer(kFindTimerId, kFindMs);
    return true;
  };
  bool findOver = false;
  bool nothingToSearch = false;
  std::string deviceName;
  handler = [&](os::UINT message, os::WPARAM wParam, os::LPARAM lParam) -> os::LRESULT {
    switch (message) {
      case WM_DISCOVERY_RESULT:
        if (!sessionBegun) openWhenListed();
        if (!sessionBegun && wParam == 0 && !discovery.ClaimsPending()) loop.Quit(kNotFound);
        break;
      case kClaimMessage:
        if (lParam != 0) {
          const auto step =
              discovery.OnClaimEnded(*reinterpret_cast<const LinkLocalClaim*>(lParam));
          // Once the device has answered, a new run would only list it again.
          if (step != CliDiscovery::ClaimStep::Nothing && !sessionBegun) {
            findOver = false;
            if (!begin()) loop.Quit(kNotFound);
          }
        } else if (discovery.OnClaimsEnded()) {
          nothingToSearch = true;
          loop.Quit(kNotFound);
        } else if (findOver && !sessionBegun) {
          loop.Quit(kNotFound);
        }
        break;
      case WM_SESSION_ACCEPTED:
        if (const auto device = session.AcceptedDevice()) {
          session.OpenPendingBrowser(*device);
          session.StartAcceptTimer();
          // The device accepts each repeated request; the user hears it once.
          if (!accepted) Status("the session is open; Ctrl+C ends it and puts the routes back");
          accepted = true;
        }
        break;
      case kAddressChanged:
        // Only an address already shown is news: before the acceptance the
        // URL printed then is the new one.
        if (const auto device = session.AcceptedDevice();
            device && !face.shownIp().empty() && face.shownIp() != device->Ip) {
          face.ShowMove(*device);
        }
        break;
      case kHelperEvents:
        if (!TellHelperEvents(services, session, ports)) loop.Quit(kOpenHelperEnded);
        break;
      case kPortEvents:
        ports.Follow();
        break;
      case WM_SESSION_DENIED:
        deviceName = WebSession::DeviceName();
        if (session.OnDenied()) {
          Problem((deviceName.empty() ? std::string("the device") : deviceName) +
                  " denied the session (is another Tivesta session open with it?)");
          loop.Quit(kOpenDenied);
        }
        break;
      case os::WM_TIMER:
        if (ports.OnTimer(static_cast<os::UINT>(wParam))) break;
        if (wParam == kFindTimerId) {
          loop.KillTimer(kFindTimerId);
          findOver = true;
          // A port still getting its address is waited for.
          if (!discovery.ClaimsPending()) loop.Quit(kNotFound);
        } else if (wParam == ResponseTimerId) {
          deviceName = WebSession::DeviceName();
          if (session.OnResponseTimer()) {
            Problem((deviceName.empty() ? std::string("the device") : deviceName) +
                    " did not answer the session request");
            loop.Quit(kOpenNoAnswer);
          }
        }
        break;
      case os::WM_CLOSE:
        // The device's close command posts 0; a signal its number; a hang-up
        // SIGHUP's, marked as one.
        if (lParam == os::kHangUp) {
          Status("ended: the terminal or the connection went away");
          loop.Quit(128 + static_cast<int>(os::kHangUpSignal));
        } else if (wParam == 0) {
          Status("the device closed the session");
          loop.Quit(kOpenDeviceClosed);
        } else {
          Status(std::string("ended by ") + SignalName(static_cast<int>(wParam)));
          loop.Quit(128 + static_cast<int>(wParam));
        }
        break;
      default:
        break;
    }
    return 0;
  };
  os::AfxSetMainWnd(&loop);
  loop.TakeCloseSignals();
  loop.WatchHangUps(os::ConsoleLoop::kInput | os::ConsoleLoop::kOutput | os::ConsoleLoop::kError);
  // The URL is on standard output already; the user opens it by hand.
  os::SetBrowserFailureHandler([](const std::string& url, const std::string& reason) {
    Problem(kBrowserFailedStart + reason + kBrowserFailedEnd + url);
  });
  // The wakes run on other threads: a posted message, nothing more.
  services.SetNetworkHelperEventWake([&loop] { loop.PostMessage(kHelperEvents, 0, 0); });
  discovery.SetAddressChanged([&loop] { loop.PostMessage(kAddressChanged, 0, 0); });
  // What came before the wake was set (a helper that died at once).
  loop.PostMessage(kHelperEvents, 0, 0);
  bool running = true;
  if (discovery.CanBegin()) running = begin();
  if (discovery.StartClaims(loop, kClaimMessage)) running = true;
  if (running) code = loop.Run();
  services.SetNetworkHelperEventWake(nullptr);
  os::SetBrowserFailureHandler(nullptr);
  ports.Stop();
  // Built while the run's sockets are still open: the reverse-path drops
  // are counted on them.
  const bool nothingAnswered = code == kNotFound && ProductCount.load() == 0;
  const std::string explanation = nothingAnswered ? discovery.NotFoundExplanation() : "";
  // A claim in progress holds the helper, which the undo needs.
  discovery.StopClaims();
  // Every ending goes the window's way out: the device is told, discovery
  // stops, the host is put back, then the helper (with its ledger) goes.
  session.ShutDown();
  discovery.SetAddressChanged(nullptr);
  discovery.Close();
  os::AfxSetMainWnd(nullptr);
  if (code == kNotFound && !nothingToSearch) {
    Problem("no device " + PrintableText(request.target) + " answered");
    if (!explanation.empty()) Problem(explanation);
  }
  return code;
}
