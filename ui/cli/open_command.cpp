#include "ui/cli/open_command.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "core/product_table.h"
#include "core/session_state.h"
#include "platform/kernel/browser_launch.h"
#include "platform/kernel/privileges.h"
#include "platform/kernel/session_lock.h"
#include "platform/kernel/shell.h"
#include "platform/ui/console_loop.h"
#include "platform/ui/dialog_template.h"
#include "resources/resource.h"
#include "session/linked_services.h"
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

// The texts of a dialog of the window's resources, joined as lines: the
// command line asks and tells in the window's own words.
std::string DialogText(os::UINT id) {
  std::string text;
  const os::DialogTemplate* dialog = nullptr;
  for (const os::DialogTemplate& d : TivestaResources().dialogs) {
    if (d.id == id) dialog = &d;
  }
  if (dialog == nullptr) return text;
  for (const os::DialogItem& item : dialog->items) {
    if (item.kind != os::ControlKind::Static || item.text == nullptr) continue;
    if (!text.empty()) text += "\n";
    for (const char* c = item.text; *c != '\0'; ++c) text += *c == '\r' ? '\n' : *c;
  }
  return text;
}

bool HasDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && x[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

// The one-to-one question of the window's start, on the terminal.
bool ConfirmOneToOne() {
  std::string question = DialogText(IDD_PROCEED);
  while (!question.empty() && (question.back() == ' ' || question.back() == '\n')) {
    question.pop_back();
  }
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return answer == "y" || answer == "yes";
}

// The terminal as the session's face: status lines for boxes, the URL on
// standard output, the loop's timers.
class TerminalSessionFace : public SessionFace {
 public:
  TerminalSessionFace(os::ConsoleLoop& loop, CliDiscovery& discovery, bool browser)
      : loop_(loop), discovery_(discovery), browser_(browser) {}

  void Tell(const std::string& text, os::UINT) override { Status(text); }
  void TellMissingPrivileges() override {
    Status(WebSession::MissingPrivilegesText(discovery_.helper().problem));
  }
  bool BeforeHostChange() override {
    Status(DialogText(IDD_SUBNET_NOTICE));
    return true;
  }
  os::ListView* RouteList() override { return &discovery_.routes(); }
  os::UINT SetTimer(os::UINT id, os::UINT ms) override { return loop_.SetTimer(id, ms); }
  void KillTimer(os::UINT id) override { loop_.KillTimer(id); }
  void OpenUrl(const char* scheme, const char* ip) override {
    const std::string url = std::string(scheme) + ip;
    std::printf("%s\n", PrintableText(url).c_str());
    std::fflush(stdout);
    if (browser_ && HasDisplay()) {
      os::ShellExecuteA(nullptr, "Open", url.c_str(), nullptr, nullptr, os::SW_SHOWNORMAL);
    }
  }

 private:
  os::ConsoleLoop& loop_;
  CliDiscovery& discovery_;
  bool browser_;
};

// The helper's word while the session lives: a route that something else
// removed, put back or not, or its own end. False when the session is over.
bool TellHelperEvents(MainServices& services, WebSession& session) {
  for (const os::NetworkHelperEvent& event : services.TakeNetworkHelperEvents()) {
    switch (event.kind) {
      case os::NetworkHelperEvent::Kind::RoutePutBack:
        Status(kRouteLostStart + event.address + kRoutePutBackEnd);
        break;
      case os::NetworkHelperEvent::Kind::RouteNotPutBack:
        Status(kRouteLostStart + event.address + kRouteNotPutBackMiddle + event.detail);
        break;
      case os::NetworkHelperEvent::Kind::Ended:
        Status(session.OnHelperEnded(event.detail).text);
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

}  // namespace

int RunOpenCommand(const CliRequest& request) {
  const std::optional<DeviceTarget> target = ParseDeviceTarget(request.target);
  if (!target) {
    std::fprintf(stderr, "tivesta open: '%s' is neither a MAC nor an IPv4 address\n%s\n",
                 PrintableText(request.target).c_str(), CliUsage(CliCommand::Open));
    return kBadArguments;
  }
  if (!request.yes) {
    if (!os::StandardInputIsTerminal()) {
      Status("no terminal to ask whether this PC is connected one-to-one; add --yes");
      return kOpenRefused;
    }
    if (!ConfirmOneToOne()) return kOpenRefused;
  }
  os::SessionLock lock;
  if (lock.Take() == os::SessionLock::Result::Held) {
    Status(
        "another Tivesta session of yours is open in this network namespace (the window's or "
        "tivesta open's); end it first");
    return kOpenBusy;
  }

  MainServices& services = LinkedServices();
  CliDiscovery discovery(services);
  if (const int status = discovery.Open(""); status != 0) return status;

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

  // The device, once it has answered: the session is requested as Open Web
  // requests it for the selected row.
  const auto openWhenListed = [&] {
    const int count = std::min(ProductCount.load(std::memory_order_acquire), MaxProducts);
    for (int i = 0; i < count; ++i) {
      const ProductRecord& product = ProductTable[i];
      if (!MatchesTarget(*target, product.Mac, product.Ip.str().c_str())) continue;
      sessionBegun = true;
      loop.KillTimer(kFindTimerId);
      SelectedIndex.store(i);
      switch (session.OpenWeb()) {
        case SessionRequestResult::Direct:
          Status("the PC reaches " +
                 std::string(product.ProductModel,
                             strnlen(product.ProductModel, sizeof product.ProductModel)) +
                 " at " + product.Ip.str() + " directly; no session is needed");
          loop.Quit(0);
          break;
        case SessionRequestResult::Requested:
          Status("asking " + WebSession::DeviceName() + " at " + product.Ip.str() +
                 " for a session");
          break;
        default:
          loop.Quit(kOpenRefused);
          break;
      }
      return;
    }
  };
  handler = [&](os::UINT message, os::WPARAM wParam, os::LPARAM) -> os::LRESULT {
    switch (message) {
      case WM_DISCOVERY_RESULT:
        if (!sessionBegun) openWhenListed();
        if (!sessionBegun && wParam == 0) loop.Quit(kNotFound);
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
      case kHelperEvents:
        if (!TellHelperEvents(services, session)) loop.Quit(kOpenHelperEnded);
        break;
      case WM_SESSION_DENIED:
        if (const auto text = session.OnDenied()) {
          Status(*text);
          loop.Quit(kOpenDenied);
        }
        break;
      case os::WM_TIMER:
        if (wParam == kFindTimerId) {
          loop.Quit(kNotFound);
        } else if (wParam == ResponseTimerId) {
          if (const auto text = session.OnResponseTimer()) {
            Status(*text);
            loop.Quit(kOpenNoAnswer);
          }
        }
        break;
      case os::WM_CLOSE:
        // The device's close command posts 0; a signal its number.
        if (wParam == 0) {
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
  // The URL is on standard output already; the user opens it by hand.
  os::SetBrowserFailureHandler([](const std::string& url, const std::string& reason) {
    Status(kBrowserFailedStart + reason + kBrowserFailedEnd + url);
  });
  // The wake runs on the client's thread: a posted message, nothing more.
  services.SetNetworkHelperEventWake([&loop] { loop.PostMessage(kHelperEvents, 0, 0); });
  // What came before the wake was set (a helper that died at once).
  loop.PostMessage(kHelperEvents, 0, 0);
  if (discovery.Begin()) {
    loop.SetTimer(kFindTimerId, kFindMs);
    code = loop.Run();
  }
  services.SetNetworkHelperEventWake(nullptr);
  os::SetBrowserFailureHandler(nullptr);
  // Every ending goes the window's way out: the device is told, discovery
  // stops, the host is put back, then the helper (with its ledger) goes.
  session.ShutDown();
  discovery.Close();
  os::AfxSetMainWnd(nullptr);
  if (code == kNotFound) {
    Status("no device " + PrintableText(request.target) + " answered");
    if (ProductCount.load() == 0) Status(discovery.NotFoundExplanation());
  }
  return code;
}
