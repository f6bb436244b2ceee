// Modal dialogs built from the dialog templates of the program's resources.
//
// DoModal creates the window and its controls from the template (dialog units
// converted with the dialog font's average character width and height), runs
// OnInitDialog and, unless the dialog was ended there, shows it and runs its
// event loop until EndDialog. Ending destroys the window: OnDestroy runs
// before DoModal returns. Commands, notifications, timers and window messages
// reach the dialog by id through the virtual handlers below.
//
// Keys follow the platform's dialog rules: Enter is the command of the default
// push button (IDOK when there is none), Escape is the cancel command (id 2);
// each only when its control, if the dialog has one, is enabled.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/ui/dialog_template.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_window.h"
#include "platform/ui/wnd.h"

namespace os {

constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_SETICON = 0x0080;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT SC_CLOSE = 0xF060;
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr int ICON_SMALL = 0;
constexpr int ICON_BIG = 1;

class CDialog;

// A list's notification: which control, which code (NM_CLICK, NM_DBLCLK), the
// row under the pointer (-1 for none) and the handler's result.
struct NMITEM {
  int idFrom;
  UINT code;
  int iItem;
  LRESULT result;
};

struct CDataExchange {
  CDialog* m_pDlgWnd;
};
// Binds `control` to the dialog's control `id` (the data exchange of the design).
void DDX_Control(CDataExchange* dx, int id, CWnd& control);

// A window's system menu: the entries it adds to the platform's own.
class CMenu {
 public:
  BOOL AppendMenu(UINT flags, UINT id = 0, const char* text = nullptr);
  struct Entry {
    UINT flags;
    UINT id;
    std::string text;
  };
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

class CDialog : public CWnd, public MessageWindow {
 public:
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  ~CDialog() override;

  virtual int DoModal();
  void EndDialog(int result);
  bool IsEnded() const { return ended_; }

  LRESULT SendMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL PostMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  CWnd* GetDlgItem(int id);
  QWidget* GetDlgItemWidget(int id) const;
  // Starts or restarts timer `id`; returns `id` (non-zero) when it runs, 0 on failure.
  UINT SetTimer(UINT id, UINT elapseMs);
  BOOL KillTimer(UINT id);
  bool IsTimerRunning(UINT id) const;
  // The period timer `id` runs with, in milliseconds; 0 when it does not run.
  UINT GetTimerPeriod(UINT id) const;
  // nullptr when the dialog's frame has no system menu.
  CMenu* GetSystemMenu(BOOL revert);
  void SetIcon(HICON icon, BOOL big);
  UINT TemplateId() const { return templateId_; }
  // Window messages run here, on the GUI thread.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  // The base binds the members through DoDataExchange; returns TRUE to give the
  // focus to the first control that takes it.
  virtual BOOL OnInitDialog();
  virtual void DoDataExchange(CDataExchange*) {}
  virtual void OnOK();
  virtual void OnCancel();
  // Button and menu commands; the base sends IDOK and IDCANCEL to OnOK and OnCancel.
  virtual BOOL OnCommand(UINT id);
  // List notifications; `item` is the row under the pointer, -1 for none.
  virtual BOOL OnNotify(int id, UINT code, int item, LRESULT* result);
  virtual void OnSysCommand(UINT id, LPARAM lParam);
  virtual void OnTimer(UINT id);
  // A close request; the base is the cancel command.
  virtual void OnClose();
  void OnDestroy() override {}
  // Messages from WM_USER on.
  virtual LRESULT OnUserMessage(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  friend struct DialogAccess;
  void Build(const DialogTemplate& tmpl);
  void DestroyWindow();

  UINT templateId_;
  CWnd* parent_;
  bool ended_ = false;
  int result_ = 0;
  std::unique_ptr<CMenu> systemMenu_;
  std::map<int, std::unique_ptr<CWnd>> plainItems_;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Tests and the screenshot tool look at or answer a modal dialog without a
// person: the hook runs after OnInitDialog, before the dialog is shown. A value
// ends the dialog with it; nullopt lets the dialog run its event loop.
using ModalHook = std::function<std::optional<int>(CDialog&)>;
class ScopedModalHook {
 public:
  explicit ScopedModalHook(ModalHook hook);
  ~ScopedModalHook();
  ScopedModalHook(const ScopedModalHook&) = delete;
  ScopedModalHook& operator=(const ScopedModalHook&) = delete;

 private:
  ModalHook previous_;
};

}  // namespace os
