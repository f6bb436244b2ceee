// The fixed dialogs of the utility: the start-up warning, the different-subnet
// notice, the About window with its credits panel and the Network Information
// window.
#pragma once

#include <functional>

#include "platform/ui/dialog.h"
#include "ui/widgets/credits_ctrl.h"

// The start-up warning: 1 for "&Yes", 2 for "&No", Escape or closing it.
class CProceedDlg : public os::CDialog {
 public:
  CProceedDlg();
};

// Shown before Open Web changes the host's routing; any answer goes on.
class CSubnetNoticeDlg : public os::CDialog {
 public:
  CSubnetNoticeDlg();
};

class CAboutDlg : public os::CDialog {
 public:
  CAboutDlg();
  CCreditsCtrl& Credits() { return m_Credits; }

 protected:
  os::BOOL OnInitDialog() override;

 private:
  CCreditsCtrl m_Credits;
};

// Shows the host's network parameters, queried anew at every opening by
// `query`, which writes the report into the text control (or shows its own
// message and leaves the template's text).
class CNetInfoDlg : public os::CDialog {
 public:
  using Query = std::function<int(os::CStatic& text)>;
  explicit CNetInfoDlg(Query query);
  os::CStatic& Text() { return m_Text; }

 protected:
  os::BOOL OnInitDialog() override;
  void DoDataExchange(os::CDataExchange* dx) override;

 private:
  Query m_Query;
  os::CStatic m_Text;
};
