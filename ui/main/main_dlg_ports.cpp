// Ports that come and go while the window runs: a cable plugged in, a USB
// adapter added or pulled, an address from DHCP seconds after the start. The
// session piece's follower (session/port_follower.h) keeps the adapter list,
// the sockets and discovery in line with the host; the window searches,
// offers link-local addresses as at start-up, and ends a session whose port
// went away, saying why in one sentence.
#include <memory>
#include <string>
#include <vector>

#include "platform/iphlp/iphlpapi.h"
#include "platform/kernel/thread.h"
#include "platform/ui/gui_thread.h"
#include "platform/ui/message_box.h"
#include "ui/main/main_dlg.h"
#include "ui/main/main_texts.h"

using namespace os;

namespace {

// As for the start-up's claims: the helper's own limit for one, and a little.
constexpr DWORD kPortClaimEndWaitMs = 31000;

struct PortClaims {
  CMainDlg* dlg;
  std::vector<UnaddressedPort> ports;
};

}  // namespace

class CMainDlg::WindowPortFace : public PortFace {
 public:
  explicit WindowPortFace(CMainDlg& dlg) : dlg_(dlg) {}
  ListView* AdapterList() override { return &dlg_.m_AdapterList; }
  void SearchEveryAdapter() override { dlg_.SearchEveryAdapter(); }
  void PortChanged(const PortChange& change) override { dlg_.OnPortChanged(change); }
  void OfferLinkLocal(const std::vector<UnaddressedPort>& ports) override {
    dlg_.OfferPortsLinkLocal(ports);
  }
  void SetTimer(UINT id, UINT ms) override { dlg_.SetTimer(id, ms); }
  void KillTimer(UINT id) override { dlg_.KillTimer(id); }

 private:
  CMainDlg& dlg_;
};

void CMainDlg::FollowPorts() {
  m_PortFace = std::make_unique<WindowPortFace>(*this);
  m_Ports = std::make_unique<PortFollower>(m_Services, *m_PortFace);
  // Asked at start-up already: once per port and run.
  for (const UnaddressedPort& port : m_UnaddressedPorts) m_Ports->MarkOffered(port.name);
  // The wake runs on the watch's thread: a posted message, nothing more. The
  // first batch (everything as it stands) arrives once the window is up.
  m_Ports->Start([this] { PostMessage(WM_PORT_EVENTS, 0, 0); });
}

void CMainDlg::StopFollowingPorts() {
  if (m_Ports) m_Ports->Stop();
  // A claim in progress ends first, as the start-up's do.
  for (const ThreadHandle claim : m_PortClaimThreads)
    TerminateThread(claim, 0, kPortClaimEndWaitMs);
  m_PortClaimThreads.clear();
}

void CMainDlg::OnPortEvents() {
  if (!m_Ports || IsEnded()) return;
  m_Ports->Follow();
  TellPortNotices();
}

bool CMainDlg::OnPortTimer(UINT id) {
  return m_Ports && m_Ports->OnTimer(id);
}

bool CMainDlg::FollowClaimedAddress(DWORD ifIndex, const std::string& address) {
  if (!m_Ports) return false;
  const bool followed = m_Ports->FollowAddress(ifIndex, address);
  TellPortNotices();
  return followed;
}

void CMainDlg::SearchEveryAdapter() {
  if (!m_SocketsStarted || IsEnded()) return;
  if (m_StartWaitsForClaims) {
    // The first usable adapter: the start-up goes on where it waited.
    m_StartWaitsForClaims = false;
    StartDiscovery();
  } else if (!m_DiscoveryStarted) {
    // Started without a usable adapter: discovery begins now.
    StartDiscovery();
  } else {
    // No run has listed anything: a new one loses nothing.
    OnRefresh();
  }
}

void CMainDlg::OnPortChanged(const PortChange& change) {
  switch (change.kind) {
    case PortChange::Kind::Listed:
    case PortChange::Kind::Readdressed:
    case PortChange::Kind::Connected:
      // Searched within the running discovery: the line says so again.
      if (m_DiscoveryStarted && change.index >= 0) ShowSearchStarted();
      return;
    case PortChange::Kind::AddressLost:
    case PortChange::Kind::Removed: {
      const bool removed = change.kind == PortChange::Kind::Removed;
      const auto text = m_Session.EndOnLostPort(change.index, change.port, removed, change.address);
      if (!text) return;
      m_Indicator.ShowWindow(SW_HIDE);
      m_OpenWebButton.EnableWindow(TRUE);
      // Told once the adapters are in line: a box lets other messages in.
      m_PortNotices.push_back(*text);
      return;
    }
  }
}

void CMainDlg::TellPortNotices() {
  if (m_TellingPortNotices) return;
  m_TellingPortNotices = true;
  while (!m_PortNotices.empty() && !IsEnded()) {
    const std::string text = m_PortNotices.front();
    m_PortNotices.erase(m_PortNotices.begin());
    AfxMessageBox(text, MB_OK | MB_ICONWARNING);
  }
  m_TellingPortNotices = false;
}

void CMainDlg::OfferPortsLinkLocal(const std::vector<UnaddressedPort>& ports) {
  // Offered where it can be claimed, as at start-up.
  const NetworkHelperState helper = m_Services.CurrentNetworkHelperState();
  if (!helper.running || !helper.privileged || !m_SocketsStarted || IsEnded()) return;
  std::string names;
  for (const UnaddressedPort& port : ports) names += (names.empty() ? "" : ", ") + port.name;
  const bool one = ports.size() == 1;
  const std::string question = std::string(one ? kUnaddressedPortOne : kUnaddressedPortMany) +
                               names + (one ? kUnaddressedQuestionOne : kUnaddressedQuestionMany);
  if (AfxMessageBox(question, MB_YESNO | MB_ICONQUESTION) != IDYES || IsEnded()) return;
  auto claims = std::make_unique<PortClaims>(PortClaims{this, {}});
  // One that got an address, or lost its cable, while the question was open needs none.
  for (const UnaddressedPort& port : ports) {
    if (m_Ports && m_Ports->StillUnaddressed(port.ifIndex)) claims->ports.push_back(port);
  }
  if (claims->ports.empty()) return;
  const ThreadHandle thread =
      CreateThread(nullptr, 0, &CMainDlg::PortClaimThread, claims.get(), 0, nullptr);
  if (thread == 0) return;
  static_cast<void>(claims.release());  // the thread's now
  m_PortClaimThreads.push_back(thread);
}

DWORD CMainDlg::PortClaimThread(void* parameter) {
  const std::unique_ptr<PortClaims> claims(static_cast<PortClaims*>(parameter));
  for (const UnaddressedPort& port : claims->ports) {
    std::string address;
    const DWORD result = claims->dlg->m_Services.AddLinkLocalAddress(port.ifIndex, address);
    // False once the window has stopped this thread: nothing more is done.
    if (!RunOnGuiThread([&] { claims->dlg->OnClaimEnded(port, result, address); })) return 0;
  }
  return 0;
}
