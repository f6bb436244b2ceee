/*
 * Stands in for a CDC by drawing nothing and appending one DrawCall per drawing call to calls_, in
 * call order; tests read the list whole through Calls or filtered through CallsOf. The font from
 * SelectFont is the state shared between calls: DrawText copies it into its record and
 * GetTextExtent hands it to the measure function.
 */
#include "platform/ui/recording_dc.h"

namespace os {

void RecordingDC::FillSolidRect(const RECT& rect, COLORREF color) {
  calls_.push_back({DrawCall::Fill, rect, {}, color});
}

SIZE RecordingDC::GetTextExtent(const std::string& text) {
  if (measure_) return measure_(text, font_);
  // Without a measure function every character is charWidth_ wide and the height is one line:
  // "hello" with the defaults 6 and 13 gives 30 x 13, and a newline counts as a character.
  return {static_cast<int>(text.size()) * charWidth_, lineHeight_};
}

int RecordingDC::DrawText(const std::string& text, const RECT& rect, UINT format) {
  DrawCall call{DrawCall::Text, rect, text, textColor_};
  call.flags = format;
  if (font_) call.font = *font_;
  calls_.push_back(call);
  return GetTextExtent(text).cy;
}

void RecordingDC::DrawIcon(int x, int y, HICON icon, int cx, int cy) {
  DrawCall call{DrawCall::Icon, {x, y, x + cx, y + cy}, {}, 0};
  call.icon = icon;
  calls_.push_back(call);
}

BOOL RecordingDC::BitBlt(int x, int y, int cx, int cy, const CBitmap& bitmap, int, int) {
  // An unloaded bitmap leaves no record and reports FALSE.
  if (!bitmap.IsLoaded()) return FALSE;
  calls_.push_back({DrawCall::Blit, {x, y, x + cx, y + cy}, {}, 0});
  return TRUE;
}

BOOL RecordingDC::TransparentBlt(int x, int y, const CBitmap& bitmap, COLORREF transparent) {
  if (!bitmap.IsLoaded()) return FALSE;
  const SIZE size = bitmap.GetSize();
  calls_.push_back({DrawCall::Blit, {x, y, x + size.cx, y + size.cy}, {}, transparent});
  return TRUE;
}

void RecordingDC::DrawEdge(const RECT& rect, UINT edge, UINT flags) {
  DrawCall call{DrawCall::Edge, rect, {}, 0};
  // The edge takes the upper 16 bits: edge 0x000A with flags 0x000F is stored as 0x000A000F.
  call.flags = (edge << 16) | flags;
  calls_.push_back(call);
}

void RecordingDC::DrawFocusRect(const RECT& rect) {
  calls_.push_back({DrawCall::Focus, rect, {}, 0});
}

const CFont* RecordingDC::SelectFont(const CFont* font) {
  const CFont* old = font_;
  font_ = font;
  return old;
}

std::vector<DrawCall> RecordingDC::CallsOf(DrawCall::Kind kind) const {
  std::vector<DrawCall> out;
  for (const auto& c : calls_) {
    if (c.kind == kind) out.push_back(c);
  }
  return out;
}

}  // namespace os
