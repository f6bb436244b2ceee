// Windows and controls of the window library. A CWnd is bound to a control of
// a dialog (by its id, the way the original platform subclasses a dialog item)
// and from then on receives that control's painting, pointer and destroy
// events through the handlers below. Handlers that do not call the base class
// replace the control's default handling; calling the base class runs it.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/gdi.h"
#include "platform/ui/text_control.h"

class QWidget;

namespace os {

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;

// Owner-draw item states.
constexpr UINT ODS_SELECTED = 0x0001;
constexpr UINT ODS_DISABLED = 0x0004;
constexpr UINT ODS_FOCUS = 0x0010;

// Pointer key flags.
constexpr UINT MK_LBUTTON = 0x0001;

struct DRAWITEMSTRUCT {
  UINT CtlID;
  UINT itemState;
  CDC* hDC;
  RECT rcItem;
};

class CDialog;

class CWnd {
 public:
  CWnd() = default;
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // Takes over control `id` of `parent`; FALSE when there is no such control.
  BOOL SubclassDlgItem(UINT id, CDialog* parent);
  QWidget* GetSafeHwnd() const { return m_hWnd; }
  int GetDlgCtrlID() const;

  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const;
  BOOL ShowWindow(int cmd);
  // The control's own visibility flag (WS_VISIBLE), also while its dialog is hidden.
  BOOL IsWindowVisible() const;
  void SetWindowText(const char* text);
  std::string GetWindowText() const;
  // What assistive technology reads for the control instead of its own text:
  // for a control that paints its text itself, or shows a state by a picture.
  void SetAccessibleName(const char* name);

  // The keyboard focus: this control takes it; the control that has it, when
  // a CWnd is bound to it (nullptr otherwise), asked on the GUI thread.
  void SetFocus();
  static CWnd* GetFocus();
  void GetClientRect(RECT* rect) const;
  void Invalidate(BOOL erase = TRUE);
  void UpdateWindow();
  DWORD GetStyle() const;
  BOOL ModifyStyle(DWORD remove, DWORD add);

  // The pointer capture: all pointer input goes to this window until released.
  CWnd* SetCapture();
  bool HasCapture() const;
  static void ReleaseCapture();

 protected:
  // Runs before the control is taken over.
  virtual void PreSubclassWindow() {}
  // Owner-drawn buttons: draw the whole face.
  virtual void DrawItem(DRAWITEMSTRUCT* dis);
  // Paint request; the base runs the control's own painting.
  virtual void OnPaint(CDC& dc);
  virtual void OnMouseMove(UINT flags, POINT point);
  virtual void OnLButtonUp(UINT flags, POINT point);
  // After the control's window is gone.
  virtual void OnDestroy() {}

  // Runs the control's default handling of the event being handled.
  void Default();

  QWidget* m_hWnd = nullptr;

 private:
  friend struct WndAccess;
  std::function<void()> default_;
};

class CButton : public CWnd {
 public:
  // BM_SETSTATE: the pushed highlight. It is kept while the button is
  // disabled, as on the original platform (Qt itself drops it then).
  void SetState(BOOL highlight);
  // BST_PUSHED while the highlight is on.
  UINT GetState() const;

 private:
  bool highlight_ = false;
};

constexpr UINT BST_PUSHED = 0x0004;

class CBitmapButton : public CButton {};

// A static text; it is also the text control the host-network report writes to.
class CStatic : public CWnd, public TextControl {
 public:
  void SetWindowText(const char* text) override { CWnd::SetWindowText(text); }
};

}  // namespace os
