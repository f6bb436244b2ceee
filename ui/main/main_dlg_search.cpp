// A sign of life while discovery runs: the line under the products says that
// the window is searching and how many devices have answered so far, and when
// the search is over. The lists' own texts ("Not Found!") stay as they are.
#include <string>

#include "core/product_table.h"
#include "core/session_state.h"
#include "resources/resource.h"
#include "ui/main/main_dlg.h"
#include "ui/main/main_texts.h"

using namespace os;

namespace {

constexpr UINT kSearchTimerId = 6;
constexpr int kSearchTickMs = 500;
// The receiver's first-answer window, and one pass of it more: by then it has
// stopped asking, and a run without answers has shown "Not Found!".
constexpr int kSearchMs = static_cast<int>((FirstAnswerSeconds + 1) * 1000 + 400);
constexpr int kSearchTicks = (kSearchMs + kSearchTickMs - 1) / kSearchTickMs;

std::string Answered(int count) {
  if (count == 0) return kNoDeviceAnswered;
  if (count == 1) return kOneDeviceAnswered;
  return std::to_string(count) + kDevicesAnswered;
}

}  // namespace

void CMainDlg::ShowSearchStarted() {
  m_SearchTicks = 0;
  SetTimer(kSearchTimerId, static_cast<UINT>(kSearchTickMs));
  ShowSearchProgress();
}

void CMainDlg::ShowSearchProgress() {
  CWnd* line = GetDlgItem(IDC_SEARCH_STATUS);
  if (line == nullptr) return;
  const int count = ProductCount.load(std::memory_order_acquire);
  if (m_SearchTicks < kSearchTicks) {
    const int seconds = m_SearchTicks * kSearchTickMs / 1000;
    const std::string answered = count == 0 ? "" : Answered(count) + " so far ";
    line->SetWindowText(
        (kSearchingText + answered + "(" + std::to_string(seconds) + " s)").c_str());
    return;
  }
  KillTimer(kSearchTimerId);
  line->SetWindowText((kSearchDoneText + Answered(count) + ".").c_str());
}

bool CMainDlg::OnSearchTimer(UINT id) {
  if (id != kSearchTimerId) return false;
  ++m_SearchTicks;
  ShowSearchProgress();
  return true;
}
