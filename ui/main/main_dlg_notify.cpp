// The main window's handling of the receiver's notifications, of clicks on the
// products list and of Refresh.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "core/product_table.h"
#include "core/session_state.h"
#include "resources/resource.h"
#include "ui/main/main_dlg.h"
#include "ui/main/main_texts.h"

using namespace os;

void CMainDlg::SetProductCaption() {
  char caption[64];
  std::snprintf(caption, sizeof caption, "%s %d", kProductsCaption, SelectedIndex.load() + 1);
  m_ProductGroup.SetWindowText(caption);
}

int CMainDlg::SessionDeviceRow() const {
  const std::optional<SessionDeviceRecord> device = SessionDevice.Get();
  if (!device) return -1;
  const int count = ProductCount.load(std::memory_order_acquire);
  for (int row = 0; row < count && row < MaxProducts; ++row) {
    if (std::equal(device->Mac, device->Mac + 6, ProductTable[row].Mac)) return row;
  }
  return -1;
}

// SelectedIndex, the marker, the highlight and the caption move together and
// only here, so Open Web always acts on the row the user sees highlighted.
void CMainDlg::SelectProductRow(int row) {
  const int previous = SelectedIndex.load();
  if (previous != row && previous >= 0 && previous < m_ProductList.GetItemCount()) {
    m_ProductList.SetItemText(previous, 4, m_Services.GetProductMark(previous).c_str());
  }
  SelectedIndex = row;
  const std::string memo = m_Services.GetProductMark(row) + kSelectionMarker;
  m_ProductList.SetItemText(row, 4, memo.c_str());
  // Focused as well, so the arrow keys move on from the highlighted row.
  m_ProductList.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  SetProductCaption();
}

void CMainDlg::RestoreHighlight(int movedTo) {
  // Idle, the selected product keeps it; during a session its device does,
  // wherever a Refresh has listed it, and no row does while it is not listed.
  const int keep = SessionState.load() == SessionIdle ? SelectedIndex.load() : SessionDeviceRow();
  if (keep >= 0 && keep < m_ProductList.GetItemCount()) {
    m_ProductList.SetItemState(keep, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  } else if (movedTo >= 0) {
    m_ProductList.SetItemState(movedTo, 0, LVIS_SELECTED);
  }
}

void CMainDlg::OnDiscoveryResult(WPARAM rows) {
  m_RefreshButton.EnableWindow(TRUE);
  if (rows == 0) {
    // The run ended without any product.
    FirstProductFlag = 0;
    m_ProductList.InsertItem(0, kNotFoundText);
    m_ProductList.SetItemText(0, 1, kNotFoundText);
    m_ProductList.SetItemText(0, 2, kNotFoundText);
    // When the kernel dropped the replies, say so and what to change: the
    // device may be right there on the cable.
    const std::string why = m_Services.ExplainNotFound();
    if (!why.empty()) AfxMessageBox(why, MB_OK | MB_ICONINFORMATION);
    return;
  }
  // The line under the list counts every answer, one that comes after the
  // search is done as well.
  ShowSearchProgress();
  const int row = static_cast<int>(rows) - 1;
  if (SessionState.load() != SessionIdle) {
    // During a session the selection stays with the session's device: its
    // row is highlighted when this run lists it, whichever row that is.
    if (FirstProductFlag == 0) {
      FirstProductFlag = 1;
      m_OpenWebButton.EnableWindow(TRUE);
    }
    if (row == SessionDeviceRow()) SelectProductRow(row);
    return;
  }
  if (FirstProductFlag != 0) {
    // The reply handler writes a row's cells after inserting it, so a gesture
    // may pick the row before its memo cell is written over the marker; this
    // result comes after the last cell and puts the marker back.
    if (row == SelectedIndex.load()) SelectProductRow(row);
    return;
  }
  // The first product of this run is the selected one: row 0 is highlighted,
  // so SelectedIndex follows, or Open Web would act on an unseen row.
  FirstProductFlag = 1;
  m_OpenWebButton.EnableWindow(TRUE);
  SelectProductRow(0);
}

LRESULT CMainDlg::OnProductClick(int row) {
  if (row < 0 || row >= m_ProductList.GetItemCount() || SessionState.load() != SessionIdle) {
    // A click beside the rows, or any gesture during a session, leaves the
    // selection where it is; the highlight shows there again.
    RestoreHighlight(row);
    return -1;
  }
  SelectProductRow(row);
  return 0;
}

BOOL CMainDlg::OnNotify(int id, UINT code, int item, LRESULT* result) {
  // The row the user highlights, by any mouse button or key, is the product
  // Open Web acts on: every gesture that moves the highlight is a selection.
  if (id == IDC_PRODUCT_LIST &&
      (code == NM_CLICK || code == NM_RCLICK || code == LVN_ITEMCHANGED)) {
    const LRESULT handled = OnProductClick(item);
    if (handled == 0 && result) *result = 0;
    return TRUE;
  }
  if (id == IDC_ROUTE_LIST && code == NM_DBLCLK) {
    if (OnRouteDoubleClick() == 0 && result) *result = 0;
    return TRUE;
  }
  return CDialog::OnNotify(id, code, item, result);
}

void CMainDlg::DisableKeepingFocus(CWnd& button) {
  if (CWnd::GetFocus() == &button) m_ProductList.SetFocus();
  button.EnableWindow(FALSE);
}

void CMainDlg::OnRefresh() {
  m_ProductList.DeleteAllItems();
  DisableKeepingFocus(m_OpenWebButton);
  DisableKeepingFocus(m_RefreshButton);
  if (m_Services.BeginKXFind() != 0) ShowSearchStarted();
}
