#include "session/web_session.h"

#include <algorithm>
#include <cstdio>

#include "core/adapter_table.h"
#include "discovery/datagram.h"
#include "platform/iphlp/address_policy.h"
#include "platform/iphlp/iphlpapi.h"
#include "platform/iphlp/route_command.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/privileges.h"
#include "platform/kernel/shell.h"
#include "platform/kernel/version.h"
#include "platform/ui/message_box.h"
#include "session/session_texts.h"

using namespace os;

namespace {

constexpr const char* kHostMask = "255.255.255.255";
constexpr UINT kResponseMs = 5000;
constexpr UINT kAcceptMs = 4000;
constexpr int kSessionCloseCount = 10;
constexpr DWORD kSessionCloseGapMs = 3;

const AdapterRecord& AdapterOf(std::int32_t index) {
  return AdapterTable[index >= 0 && index < MaxAdapters ? index : 0];
}

void LaunchRouteCommand(const std::string& parameters) {
  ShellExecuteA(nullptr, "Open", "route.exe", parameters.c_str(), nullptr, SW_HIDE);
}

}  // namespace

std::string WebSession::DeviceName() {
  const std::optional<SessionDeviceRecord> device = SessionDevice.Get();
  return device ? device->ProductModel : "";
}

std::string WebSession::MissingPrivilegesText(const std::string& helperProblem) {
  return std::string(kNoPrivilegeText) +
         (helperProblem.empty() ? std::string(kNoPrivilegeHowTo) : helperProblem);
}

bool WebSession::RefuseDeviceAddress(const std::string& ip) {
  const DeviceAddressKind kind = services_.JudgeDeviceAddress(ip.c_str());
  if (kind == DeviceAddressKind::Usable) return false;
  face_.Tell(kUnusableAddressStart + ip + kUnusableAddressMiddle + DeviceAddressKindText(kind) +
                 kUnusableAddressEnd,
             MB_OK | MB_ICONWARNING);
  return true;
}

bool WebSession::StillPicked(int row, const ProductRecord& picked) {
  if (SelectedIndex.load() != row || row >= ProductCount.load(std::memory_order_acquire)) {
    return false;
  }
  const ProductRecord& listed = ProductTable[row];
  return std::equal(picked.Mac, picked.Mac + 6, listed.Mac) && picked.Ip.str() == listed.Ip.str() &&
         picked.AdapterIndex == listed.AdapterIndex;
}

SessionRequestResult WebSession::OpenWeb() {
  BrowserPending = 1;
  const std::int32_t state = SessionState.load();
  if (state == SessionIdle) return RequestSession();
  if (state == SessionAcceptedState) {
    if (const auto device = SessionDevice.Get()) face_.OpenUrl(device->UrlScheme, device->Ip);
  }
  return SessionRequestResult::Busy;
}

SessionRequestResult WebSession::RequestSession() {
  const DWORD major = GetVersion() & 0xFF;
  if (SessionState.load() != SessionIdle) return SessionRequestResult::Busy;
  const int selected = SelectedIndex.load();
  const std::string refusal = services_.CheckFirmware(selected);
  if (!refusal.empty()) {
    face_.Tell(refusal, MB_OK | MB_ICONWARNING);
    return SessionRequestResult::Refused;
  }
  // The device the user picked, copied: the notice below runs the event loop,
  // and the list may change behind it.
  const ProductRecord product = ProductTable[selected];
  if (services_.DoGetBestRoute(selected)) {
    // Reachable as the host stands: no change, no session.
    face_.OpenUrl(product.UrlScheme, product.Ip.str().c_str());
    return SessionRequestResult::Direct;
  }
  // From here on the host's tables would change. Whatever cannot be done
  // safely, or at all, is said now, while nothing has changed yet.
  if (RefuseDeviceAddress(product.Ip.str())) return SessionRequestResult::Refused;
  if (!CanChangeNetworkTables()) {
    face_.TellMissingPrivileges();
    return SessionRequestResult::Refused;
  }
  if (const std::string unheard = services_.WhyNoSessionWith(selected); !unheard.empty()) {
    face_.Tell(unheard, MB_OK | MB_ICONWARNING);
    return SessionRequestResult::Refused;
  }
  if (!face_.BeforeHostChange()) return SessionRequestResult::Refused;
  if (!StillPicked(selected, product)) {
    face_.Tell(kPickChangedText, MB_OK | MB_ICONWARNING);
    return SessionRequestResult::Refused;
  }
  // Taken where it can be; held elsewhere (by the command line that runs
  // this session, or by another one), this session goes on all the same.
  lock_.Take();
  // The saved route and the next hop are this session's own before the
  // receiver can act for it: a later session never touches an earlier
  // device's route or neighbour entry.
  SavedRoute = SavedRouteRecord{};
  const AdapterRecord& adapter = AdapterOf(product.AdapterIndex);
  services_.ShowIpForwardTable(face_.RouteList(), 1);
  NextHop.Set(services_.DoGetNextHop(adapter.AdapterIp, adapter.AdapterMask).c_str());
  SessionDevice.Pin(product);
  SessionState.store(SessionRequested);
  const SessionDeviceRecord device = *SessionDevice.Get();
  if (SavedRoute.Destination[0] != '\0') services_.DoDeleteIpForwardEntry(SavedRoute.Destination);

  const std::string ip = device.Ip;
  const std::string nextHop = NextHop.str();
  bool routeCommands = major >= 6;
  if (!routeCommands) {
    services_.IpRoute(ip.c_str(), kHostMask, nextHop.c_str(), adapter.AdapterIp, 1);
    routeCommands = services_.DoSetIpNetEntry(nextHop.c_str(), device.Mac, adapter.IfIndex) == 0;
  }
  if (routeCommands) {
    LaunchRouteCommand("delete " + ip);
    LaunchRouteCommand("add " + ip + " mask " + kHostMask + " " + adapter.AdapterIp);
  }
  for (int i = 0; i < 2; ++i) {
    Sleep(10);
    services_.SendDatagram(SessionRequest, ip.c_str(), device.Mac, device.AdapterIndex);
    Sleep(10);
  }
  if (ResponseTimerMark != 0) {
    face_.KillTimer(ResponseTimerId);
    ResponseTimerMark = 0;
  }
  ResponseTimerMark = face_.SetTimer(ResponseTimerId, kResponseMs);
  return SessionRequestResult::Requested;
}

void WebSession::EndSessionOnHost(bool shuttingDown) {
  face_.SessionEnding();
  // Un-pinned under the lock the receiver holds while a command of the device
  // changes the host: one in progress finishes first, and none starts after,
  // so nothing the receiver does lands after the restore.
  SessionDevice.Clear();
  // A route command of this session may still be queued; its "add" must not
  // land after the tables are put back.
  WaitForRouteCommands();
  // One exact restore instead of deleting the host route, the neighbour entry
  // of NextHop and putting SavedRoute back piece by piece: that could neither
  // bring back an on-link saved route nor its own protocol and metric, and it
  // deleted a neighbour entry (the router's) that the session never made.
  const DWORD result = services_.RestoreHostTables();
  SessionState.store(SessionIdle);
  SavedRoute = SavedRouteRecord{};
  lock_.Release();
  face_.SessionEnded(shuttingDown);
  if (result == NO_ERROR) return;
  if (shuttingDown) {
    std::fprintf(stderr, "Tivesta: %s\n", FormatSystemMessage(result).c_str());
  } else {
    face_.Tell(FormatSystemMessage(result), MB_OK | MB_ICONWARNING);
  }
}

std::optional<std::string> WebSession::OnResponseTimer() {
  if (ResponseTimerMark != 0) {
    face_.KillTimer(ResponseTimerId);
    ResponseTimerMark = 0;
  }
  // Only a request still unanswered ends here. Once it has begun to end, an
  // answer that arrives meanwhile finds the session idle and changes nothing.
  if (SessionState.load() != SessionRequested) return std::nullopt;
  // Idle sessions are not cleaned up at exit, so the host changes of an
  // unanswered request go now, as they do for a denial.
  const std::string text = kNoResponseText + DeviceName();
  EndSessionOnHost();
  return text;
}

std::optional<std::string> WebSession::OnDenied() {
  // A denial for a session that has ended meanwhile (no answer in time) is late.
  if (SessionState.load() != SessionDeniedState) return std::nullopt;
  const std::string text = kDeniedTextStart + DeviceName() + kDeniedTextEnd;
  EndSessionOnHost();
  return text;
}

std::optional<SessionDeviceRecord> WebSession::AcceptedDevice() const {
  const std::optional<SessionDeviceRecord> device = SessionDevice.Get();
  // So is an acceptance: the host was put back, nothing opens.
  if (SessionState.load() != SessionAcceptedState || !device) return std::nullopt;
  return device;
}

void WebSession::OpenPendingBrowser(const SessionDeviceRecord& device) {
  if (BrowserPending != 1) return;
  BrowserPending = 0;
  face_.OpenUrl(device.UrlScheme, device.Ip);
}

void WebSession::StartAcceptTimer() {
  if (AcceptTimerMark == 0) AcceptTimerMark = face_.SetTimer(AcceptTimerId, kAcceptMs);
}

void WebSession::SendSessionCloses() {
  const std::optional<SessionDeviceRecord> device = SessionDevice.Get();
  if (!device) return;
  for (int i = 0; i < kSessionCloseCount; ++i) {
    services_.SendDatagram(SessionClose, device->Ip, device->Mac, device->AdapterIndex);
    Sleep(kSessionCloseGapMs);
  }
}

void WebSession::StopTimers() {
  if (ResponseTimerMark != 0) face_.KillTimer(ResponseTimerId);
  ResponseTimerMark = 0;
  if (AcceptTimerMark != 0) face_.KillTimer(AcceptTimerId);
  AcceptTimerMark = 0;
  if (BlinkTimerMark != 0) face_.KillTimer(BlinkTimerId);
  BlinkTimerMark = 0;
}

void WebSession::DropWithoutHelper() {
  StopTimers();
  // The same end as every other one for the face: its selection and
  // highlight go where they go after a denial or a timeout.
  face_.SessionEnding();
  // The route still stands until the next helper's start, so the device
  // hears that the session is over.
  SendSessionCloses();
  SessionDevice.Clear();
  // A queued route command went to the dead helper and failed; none may
  // reach the next one.
  WaitForRouteCommands();
  SessionState.store(SessionIdle);
  SavedRoute = SavedRouteRecord{};
  lock_.Release();
  face_.SessionEnded(false);
}

WebSession::HelperLoss WebSession::OnHelperEnded(const std::string& how) {
  HelperLoss loss;
  const std::string device = DeviceName();
  loss.sessionEnded = SessionState.load() != SessionIdle;
  if (loss.sessionEnded) DropWithoutHelper();
  loss.helper = services_.RestartNetworkHelper();
  loss.text = kHelperEndedStart + how;
  loss.text += loss.sessionEnded ? kHelperEndedSession + device + kHelperEndedSessionEnd
                                 : std::string(kHelperEndedIdle);
  if (!loss.helper.restored.empty()) loss.text += "\r\n\r\n" + loss.helper.restored;
  if (!loss.helper.running) loss.text += kHelperNotRestarted + loss.helper.problem;
  return loss;
}

void WebSession::ShutDown() {
  StopTimers();
  // The device's commands first stop being acted on: a refresh or an address
  // change that arrived while the host is being put back would make entries
  // that outlive the process.
  SessionCommandsStopped.store(1);
  // Every session that changed the host ends here, also one whose product has
  // not answered a Refresh yet: the device is pinned, not taken from a row.
  const bool inSession = SessionState.load() != SessionIdle;
  if (inSession) SendSessionCloses();
  // The receiver has ended once this returns; nothing of it runs during the undo.
  services_.EndKXFind();
  if (inSession) EndSessionOnHost(true);
}
