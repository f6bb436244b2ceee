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
  if (row < 0 || row >= m_ProductList.GetItemCount()) return -1;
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
  if (id == IDC_PRODUCT_LIST && code == NM_CLICK) {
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
  m_Services.BeginKXFind();
}
