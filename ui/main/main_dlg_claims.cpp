// Link-local addresses for connected ports without IPv4: offered once the
// main window is up, claimed one port after another on a worker (each claim
// probes the link for several seconds), and each port listed, and discovered
// on, as soon as its claim ends.
#include <string>
#include <vector>

#include "platform/iphlp/iphlpapi.h"
#include "platform/ui/gui_thread.h"
#include "platform/ui/message_box.h"
#include "ui/main/main_dlg.h"
#include "ui/main/main_texts.h"

using namespace os;

namespace {

// A claim answers within the helper's own limit for it (30 s); Exit waits for
// the one in progress rather than leave a worker behind the window.
constexpr DWORD kClaimEndWaitMs = 31000;

}  // namespace

void CMainDlg::OfferLinkLocalAddresses() {
  std::string names;
  for (const UnaddressedPort& port : m_UnaddressedPorts) {
    names += (names.empty() ? "" : ", ") + port.name;
  }
  const bool one = m_UnaddressedPorts.size() == 1;
  const std::string question = std::string(one ? kUnaddressedPortOne : kUnaddressedPortMany) +
                               names + (one ? kUnaddressedQuestionOne : kUnaddressedQuestionMany);
  // Asked once; a No changes nothing and is not asked again in this run.
  if (AfxMessageBox(question, MB_YESNO | MB_ICONQUESTION) != IDYES || IsEnded()) {
    OnClaimsEnded();
    return;
  }
  m_ClaimThread = CreateThread(nullptr, 0, &CMainDlg::ClaimThread, this, 0, nullptr);
  if (m_ClaimThread == 0) OnClaimsEnded();
}

DWORD CMainDlg::ClaimThread(void* dialog) {
  auto* dlg = static_cast<CMainDlg*>(dialog);
  // The window's own list of ports: it is not changed while this thread runs.
  for (const UnaddressedPort& port : dlg->m_UnaddressedPorts) {
    std::string address;
    const DWORD result = dlg->m_Services.AddLinkLocalAddress(port.ifIndex, address);
    // Handed over while no claim holds the helper, so listing the port and
    // opening its socket do not wait for the next claim. False once the
    // window has stopped this thread: then nothing more is done.
    if (!RunOnGuiThread([&] { dlg->OnClaimEnded(port, result, address); })) return 0;
  }
  RunOnGuiThread([dlg] { dlg->OnClaimsEnded(); });
  return 0;
}

void CMainDlg::OnClaimEnded(const UnaddressedPort& port, DWORD result, const std::string& address) {
  if (result != NO_ERROR) {
    AfxMessageBox(
        kLinkLocalFailedStart + port.name + kLinkLocalFailedMiddle + FormatSystemMessage(result),
        MB_OK | MB_ICONWARNING);
    return;
  }
  if (!m_SocketsStarted) return;
  // Where the ports are followed, the follower lists it and searches it
  // within the running discovery, keeping what is listed.
  if (FollowClaimedAddress(port.ifIndex, address)) return;
  const int index = m_Services.ShowNewIpAddr(&m_AdapterList, port.ifIndex, address);
  if (index < 0) return;
  if (m_StartWaitsForClaims) {
    // The first usable adapter: the start-up goes on where it waited.
    m_StartWaitsForClaims = false;
    StartDiscovery();
    return;
  }
  // Discovery runs: the port gets its socket and a new run asks on every
  // port, this one included.
  if (m_DiscoveryStarted && m_Services.AddKXFindAdapter(index) != 0) OnRefresh();
}

void CMainDlg::OnClaimsEnded() {
  if (!m_StartWaitsForClaims) return;
  m_StartWaitsForClaims = false;
  // What steps 15 and 16 would have said at start-up, had nobody offered the
  // ports an address.
  m_OpenWebButton.EnableWindow(TRUE);
  m_RefreshButton.EnableWindow(TRUE);
  const bool noAdapter = m_AdapterList.GetItemCount() == 0;
  if (noAdapter) AfxMessageBox(kNoAdapterText, MB_OK | MB_ICONWARNING);
  AfxMessageBox(kZeroAddressText, MB_OK | MB_ICONWARNING);
  if (noAdapter) PostMessage(WM_CLOSE, 0, 0);
}

void CMainDlg::StopClaims() {
  if (m_ClaimThread == 0) return;
  TerminateThread(m_ClaimThread, 0, kClaimEndWaitMs);
  m_ClaimThread = 0;
}
