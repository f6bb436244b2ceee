// Link-local addresses for connected ports without IPv4: offered once the
// main window is up, claimed one port after another on a worker (each claim
// probes the link for several seconds), and each port listed, and searched
// within the running discovery run, as soon as its claim ends.
#include <string>
#include <vector>

#include "platform/iphlp/iphlpapi.h"
#include "platform/ui/gui_thread.h"
#include "platform/ui/message_box.h"
#include "ui/main/main_dlg.h"
#include "ui/main/main_texts.h"

using namespace os;

namespace {

// A claim thread between two claims ends at once when it is stopped; one
// inside a claim waits for the helper's answer (seconds), and is left to it.
constexpr DWORD kClaimEndWaitMs = 200;

// What the claim thread works on: its own copies, so that a thread left to
// finish a claim after the window has gone touches nothing of the window's.
// The window itself is reached only through RunOnGuiThread, whose calls do not
// run once the thread has been stopped.
struct ClaimWork {
  MainServices& services;
  std::vector<UnaddressedPort> ports;
  CMainDlg* dialog;
};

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
  auto* work = new ClaimWork{m_Services, m_UnaddressedPorts, this};
  m_ClaimThread = CreateThread(nullptr, 0, &CMainDlg::ClaimThread, work, 0, nullptr);
  if (m_ClaimThread == 0) {
    delete work;
    OnClaimsEnded();
  }
}

DWORD CMainDlg::ClaimThread(void* parameter) {
  auto* work = static_cast<ClaimWork*>(parameter);
  bool handedOver = true;
  for (const UnaddressedPort& port : work->ports) {
    std::string address;
    const DWORD result = work->services.AddLinkLocalAddress(port.ifIndex, address);
    // Handed over while no claim holds the helper, so listing the port and
    // opening its socket do not wait for the next claim. False once the
    // window has stopped this thread: then nothing more is done.
    CMainDlg* dlg = work->dialog;
    handedOver = RunOnGuiThread([&] { dlg->OnClaimEnded(port, result, address); });
    if (!handedOver) break;
  }
  if (handedOver) {
    CMainDlg* dlg = work->dialog;
    RunOnGuiThread([dlg] { dlg->OnClaimsEnded(); });
  }
  delete work;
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
  if (!m_DiscoveryStarted || m_Services.AddKXFindAdapter(index) == 0) return;
  // The port is searched within the run that goes on: the products listed,
  // the user's pick among them and a notice open over the window all stay
  // as they are. Only a run that has ended unanswered (nothing is listed
  // but "Not Found!") gives way to a new one.
  if (m_Services.SearchKXFindAdapter(index) != 0) {
    ShowSearchStarted();
  } else {
    OnRefresh();
  }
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

bool CMainDlg::StopClaims() {
  if (m_ClaimThread == 0) return true;
  // Abandoned, not waited for: a claim the helper is still probing for ends
  // in the helper, whose ledger takes the address and removes it when the
  // helper stops.
  const bool ended = TerminateThread(m_ClaimThread, 0, kClaimEndWaitMs) != FALSE;
  m_ClaimThread = 0;
  return ended;
}
