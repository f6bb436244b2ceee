// The main window's handling of the receiver's notifications, of clicks on the
// products list and of Refresh.
#include <cstdio>
#include <string>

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
  if (FirstProductFlag != 0) return;
  // The first product of this run.
  FirstProductFlag = 1;
  m_ProductList.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
  m_OpenWebButton.EnableWindow(TRUE);
  SetProductCaption();
  const std::string memo = m_Services.GetProductMark(SelectedIndex) + kSelectionMarker;
  m_ProductList.SetItemText(static_cast<int>(rows) - 1, 4, memo.c_str());
}

LRESULT CMainDlg::OnProductClick(int row) {
  if (row < 0 || row >= m_ProductList.GetItemCount()) {
    // A click beside the rows may clear the highlight; the selected product
    // has not changed, so its row shows highlighted again.
    if (SelectedIndex < m_ProductList.GetItemCount()) {
      m_ProductList.SetItemState(SelectedIndex, LVIS_SELECTED, LVIS_SELECTED);
    }
    return -1;
  }
  if (SessionState != SessionIdle) {
    // The highlight stays on the session's product.
    m_ProductList.SetItemState(SelectedIndex, LVIS_SELECTED, LVIS_SELECTED);
    return -1;
  }
  const std::string oldMark = m_Services.GetProductMark(SelectedIndex);
  m_ProductList.SetItemText(SelectedIndex, 4, oldMark.c_str());
  SelectedIndex = row;
  const std::string newMark = m_Services.GetProductMark(row) + kSelectionMarker;
  m_ProductList.SetItemText(row, 4, newMark.c_str());
  m_ProductList.SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
  SetProductCaption();
  return 0;
}

BOOL CMainDlg::OnNotify(int id, UINT code, int item, LRESULT* result) {
  // The row the user highlights, by mouse or keyboard, is the product Open
  // Web acts on: a right click or an arrow key moves the highlight as a
  // click does, so they move the selection too.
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

void CMainDlg::OnRefresh() {
  m_ProductList.DeleteAllItems();
  m_OpenWebButton.EnableWindow(FALSE);
  m_RefreshButton.EnableWindow(FALSE);
  if (m_Services.BeginKXFind() != 0) ShowSearchStarted();
}
