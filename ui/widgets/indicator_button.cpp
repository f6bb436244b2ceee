/*
 * Owner-draws the lamp from its own state, m_State, rather than the button's. DrawItem hands the
 * request to DrawLamp, which picks the bitmap for that state through BitmapOf. SetIndicatorState
 * is the outside entry point, and it also sets the window's enabled and pushed state. Mouse moves
 * switch between Normal and Hover under pointer capture, and a left-button release sets Pressed.
 */
#include "ui/widgets/indicator_button.h"

using namespace os;

namespace {
constexpr const char* kLampName = "Session active";
}  // namespace

void CIndicatorButton::DeleteBitmaps() {
  for (auto& bitmap : m_Bitmaps) bitmap.DeleteObject();
}

BOOL CIndicatorButton::LoadStateBitmaps(UINT normal, UINT pressed, UINT hover, UINT disabled) {
  // Clearing first means a repeated load drops the previous set instead of mixing it with the new
  // one.
  DeleteBitmaps();
  if (!m_Bitmaps[SlotNormal].LoadBitmap(normal)) return FALSE;
  const std::array<std::pair<Slot, UINT>, 3> rest = {
      {{SlotPressed, pressed}, {SlotHover, hover}, {SlotDisabled, disabled}}};
  for (const auto& [slot, id] : rest) {
    // An id of 0 leaves its slot empty, so DrawLamp draws only the caption for that state.
    if (id != 0 && !m_Bitmaps[slot].LoadBitmap(id)) return FALSE;
  }
  return TRUE;
}

void CIndicatorButton::SetIndicatorState(int state) {
  // The blink changes the state every 500 ms. A hover in progress ends with it:
  // otherwise the lamp would keep the pointer capture and swallow every click
  // elsewhere until the user happened to press and release on it.
  if (m_Tracking) {
    m_Tracking = 0;
    if (HasCapture()) ReleaseCapture();
  }
  m_State = state;
  switch (state) {
    case Pressed:
    case Hover:
      EnableWindow(TRUE);
      SetState(TRUE);
      break;
    case Disabled:
      EnableWindow(FALSE);
      break;
    // Any other value, such as 7, is stored as Normal.
    default:
      EnableWindow(TRUE);
      SetState(FALSE);
      m_State = Normal;
      break;
  }
  Invalidate(TRUE);
}

const CBitmap& CIndicatorButton::BitmapOf(int state) const {
  switch (state) {
    case Pressed:
      return m_Bitmaps[SlotPressed];
    case Hover:
      return m_Bitmaps[SlotHover];
    case Disabled:
      return m_Bitmaps[SlotDisabled];
    default:
      return m_Bitmaps[SlotNormal];
  }
}

void CIndicatorButton::PreSubclassWindow() {
  SetAccessibleName(kLampName);
}

void CIndicatorButton::DrawItem(DRAWITEMSTRUCT* dis) {
  DrawLamp(*dis->hDC, dis->rcItem, GetWindowText(), (dis->itemState & ODS_FOCUS) != 0);
}

void CIndicatorButton::DrawLamp(CDC& dc, const RECT& r, const std::string& caption, bool focused) {
  const int saved = dc.SaveDC();
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(GetSysColor(COLOR_WINDOWFRAME));
  const CBitmap& bitmap = BitmapOf(m_State);
  if (bitmap.IsLoaded()) {
    // If the blit fails, nothing else is drawn, and the DC is restored before returning.
    if (!dc.BitBlt(r.left, r.top, r.Width(), r.Height(), bitmap, 0, 0)) {
      dc.RestoreDC(saved);
      return;
    }
  }
  // The disabled caption is drawn twice: once in highlight one pixel down and right, then in
  // shadow over it.
  if (m_State == Disabled) {
    RECT shifted = r;
    shifted.OffsetRect(1, 1);
    dc.SetTextColor(GetSysColor(COLOR_BTNHIGHLIGHT));
    dc.DrawText(caption, shifted, DT_CENTER);
    dc.SetTextColor(GetSysColor(COLOR_BTNSHADOW));
  }
  dc.DrawText(caption, r, DT_CENTER);
  if (focused) dc.DrawFocusRect(r);
  dc.RestoreDC(saved);
}

void CIndicatorButton::Redraw() {
  Invalidate(TRUE);
  UpdateWindow();
}

void CIndicatorButton::OnMouseMove(UINT flags, POINT point) {
  CBitmapButton::OnMouseMove(flags, point);
  // Hover starts only from Normal, so Pressed and Disabled are kept.
  if (!(m_Tracking && HasCapture()) && m_State == Normal) {
    m_Tracking = 1;
    m_State = Hover;
    SetCapture();
    Redraw();
    return;
  }
  RECT client;
  GetClientRect(&client);
  // Under capture, moves keep arriving after the pointer leaves, so a point outside the client
  // area ends the hover.
  if (m_State == Hover && !client.PtInRect(point)) {
    m_State = Normal;
    m_Tracking = 0;
    Redraw();
    ReleaseCapture();
  }
}

void CIndicatorButton::OnLButtonUp(UINT flags, POINT point) {
  SetIndicatorState(Pressed);
  CBitmapButton::OnLButtonUp(flags, point);
}
