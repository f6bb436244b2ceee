// The session lamp left of Open Web: a small owner-drawn button showing one of
// four bitmaps by its state, lit while a session blinks, highlighted while the
// pointer hovers over it. Assistive technology reads it as what it shows,
// "Session active" (it is shown only while a session is).
#pragma once

#include <array>

#include "platform/ui/gdi.h"
#include "platform/ui/wnd.h"

class CIndicatorButton : public os::CBitmapButton {
 public:
  enum State { Normal = 0, Pressed = 1, Hover = 2, Disabled = 3 };

  // Resource ids of the four state bitmaps (0 = none for the last three).
  // FALSE when the normal bitmap or any requested one does not load; the
  // ones after the first failure stay empty.
  os::BOOL LoadStateBitmaps(os::UINT normal, os::UINT pressed = 0, os::UINT hover = 0,
                            os::UINT disabled = 0);
  void SetIndicatorState(int state);

  // The face in `rect`: the state's bitmap, then the caption, then the focus
  // mark around it when `focused`.
  void DrawLamp(os::CDC& dc, const os::RECT& rect, const std::string& caption,
                bool focused = false);

  int GetIndicatorState() const { return m_State; }
  bool IsTracking() const { return m_Tracking != 0; }

 protected:
  void PreSubclassWindow() override;
  void DrawItem(os::DRAWITEMSTRUCT* dis) override;
  void OnMouseMove(os::UINT flags, os::POINT point) override;
  void OnLButtonUp(os::UINT flags, os::POINT point) override;

 private:
  enum Slot { SlotPressed = 0, SlotHover = 1, SlotNormal = 2, SlotDisabled = 3 };
  void DeleteBitmaps();
  const os::CBitmap& BitmapOf(int state) const;
  void Redraw();

  int m_Tracking = 0;
  int m_State = Normal;
  std::array<os::CBitmap, 4> m_Bitmaps;
};
