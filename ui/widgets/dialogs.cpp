/*
 * Binds each fixed dialog to its resource template; the About window hooks up and fills its
 * credits panel on initialisation, and the Network Information window runs its query each time it
 * opens.
 */
#include "ui/widgets/dialogs.h"

#include "resources/resource.h"

using namespace os;

CProceedDlg::CProceedDlg() : CDialog(IDD_PROCEED) {}

CSubnetNoticeDlg::CSubnetNoticeDlg() : CDialog(IDD_SUBNET_NOTICE) {}

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

BOOL CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_Credits.SubclassDlgItem(IDC_CREDITS, this);
  m_Credits.SetCreditText(AboutCreditText, '|');
  m_Credits.SetPanelColor(CCreditsCtrl::Background, RGB(0, 0, 255));
  m_Credits.SetTransparentBitmaps(1);
  return TRUE;
}

CNetInfoDlg::CNetInfoDlg(Query query) : CDialog(IDD_NETINFO), m_Query(std::move(query)) {}

void CNetInfoDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, IDC_NETINFO_TEXT, m_Text);
}

BOOL CNetInfoDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // Without a query the template's own text stays.
  if (m_Query) m_Query(m_Text);
  return TRUE;
}
