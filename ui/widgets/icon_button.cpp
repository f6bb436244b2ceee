/*
 * Draws an owner-drawn button as a centred icon and caption in one of three states, disabled,
 * pushed or normal, with system colours read at construction. The button owns both icons: a new
 * one destroys the one it replaces, and the destructor destroys what remains.
 */
#include "ui/widgets/icon_button.h"

#include "platform/ui/dialog_template.h"

using namespace os;

namespace {
constexpr UINT kCaptionFormat = DT_CENTER | DT_VCENTER | DT_SINGLELINE;  // 37
constexpr int kFocusInset = 3;
}  // namespace

CIconButton::CIconButton()
    : m_LightColor(GetSysColor(COLOR_3DLIGHT)),
      m_FaceColor(GetSysColor(COLOR_BTNFACE)),
      m_TextColor(GetSysColor(COLOR_BTNTEXT)),
      m_GreyColor(GetSysColor(COLOR_GRAYTEXT)) {}

CIconButton::~CIconButton() {
  if (m_NormalIcon) DestroyIcon(m_NormalIcon);
  if (m_DisabledIcon) DestroyIcon(m_DisabledIcon);
}

// Both icon setters share these sizes, so the last call sets them for both icons; zero or negative
// values fall back to 32 and 2.
void CIconButton::StoreSizes(int size, int gap) {
  m_IconSize = size > 0 ? size : 32;
  m_Gap = gap > 0 ? gap : 2;
}

void CIconButton::SetNormalIcon(UINT id, int size, int gap) {
  StoreSizes(size, gap);
  if (m_NormalIcon) DestroyIcon(m_NormalIcon);
  m_NormalIcon = LoadIconImage(id, m_IconSize, m_IconSize);
}

void CIconButton::SetDisabledIcon(UINT id, int size, int gap) {
  StoreSizes(size, gap);
  if (m_DisabledIcon) DestroyIcon(m_DisabledIcon);
  m_DisabledIcon = LoadIconImage(id, m_IconSize, m_IconSize);
}

void CIconButton::PreSubclassWindow() {
  // Without the owner-draw style the button would not be sent to DrawItem for painting.
  ModifyStyle(0, BS_OWNERDRAW);
}

void CIconButton::DrawItem(DRAWITEMSTRUCT* dis) {
  DrawFace(*dis->hDC, dis->rcItem, dis->itemState, GetWindowText());
}

void CIconButton::DrawFace(CDC& dc, RECT r, UINT itemState, const std::string& caption) {
  const int s = m_IconSize;
  const int g = m_Gap;
  dc.FillSolidRect(r, m_FaceColor);
  const int cx = dc.GetTextExtent(caption).cx;
  // The icon's left edge is half the width left over after icon, gap and caption: a 100-pixel
  // face, 32-pixel icon, gap 2 and 40-pixel caption give x 13.
  const int x = (r.right - s - g - cx - r.left) / 2;
  const int y = (r.bottom - s - r.top) / 2;
  dc.SetBkMode(TRANSPARENT);

  // Disabled text is drawn twice, light one pixel right and grey on top, for an etched look; each
  // branch undoes its offsets so the edge below frames the original rectangle.
  if (itemState & ODS_DISABLED) {
    if (m_DisabledIcon) {
      dc.SetTextColor(m_LightColor);
      r.OffsetRect(s / 2 + g + 1, 0);
      dc.DrawText(caption, r, kCaptionFormat);
      r.OffsetRect(-1, 0);
      dc.SetTextColor(m_GreyColor);
      dc.DrawText(caption, r, kCaptionFormat);
      dc.DrawIcon(x, y, m_DisabledIcon, s, s);
      r.OffsetRect(-(s / 2 + g), 0);
    } else {
      dc.SetTextColor(m_LightColor);
      r.OffsetRect(1, 0);
      dc.DrawText(caption, r, kCaptionFormat);
      r.OffsetRect(-1, 0);
      dc.SetTextColor(m_GreyColor);
      dc.DrawText(caption, r, kCaptionFormat);
    }
  } else if (itemState & ODS_SELECTED) {
    // Pushed: the content moves one pixel right and down; the text colour is
    // whatever the device context has.
    if (m_NormalIcon) {
      r.OffsetRect(s / 2 + g + 1, 1);
      dc.DrawText(caption, r, kCaptionFormat);
      dc.DrawIcon(x + 1, y + 1, m_NormalIcon, s, s);
      r.OffsetRect(-(s / 2 + g + 1), -1);
    } else {
      r.OffsetRect(1, 1);
      dc.DrawText(caption, r, kCaptionFormat);
      r.OffsetRect(-1, -1);
    }
  } else {
    dc.SetTextColor(m_TextColor);
    if (m_NormalIcon) {
      // The caption's rectangle moves right by half the icon plus the gap, so the centred text
      // sits beside the icon instead of over it.
      r.OffsetRect(s / 2 + g, 0);
      dc.DrawText(caption, r, kCaptionFormat);
      dc.DrawIcon(x, y, m_NormalIcon, s, s);
      r.OffsetRect(-(s / 2 + g), 0);
    } else {
      dc.DrawText(caption, r, kCaptionFormat);
    }
  }
  dc.DrawEdge(r, EDGE_RAISED, BF_RECT);
  // The focus mark inside the raised edge, clear of the icon (6 pixels down
  // on the main window's 44-pixel faces).
  if (itemState & ODS_FOCUS) {
    RECT focus = r;
    focus.left += kFocusInset;
    focus.top += kFocusInset;
    focus.right -= kFocusInset;
    focus.bottom -= kFocusInset;
    dc.DrawFocusRect(focus);
  }
}
