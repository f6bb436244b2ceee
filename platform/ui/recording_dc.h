// A device context for tests: it draws nothing and records every call with its
// geometry and the colour state at that moment, so drawing code can be checked
// step by step. Text is measured as `charWidth` pixels per character and
// `lineHeight` pixels high, or by a function the test sets.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/gdi.h"

namespace os {

struct DrawCall {
  enum Kind { Fill, Text, Icon, Blit, Edge, Focus } kind;
  RECT rect;  // Fill, Text, Edge, Focus: the rectangle; Icon, Blit: x, y, x + cx, y + cy
  std::string text;
  COLORREF color;  // Fill: the fill colour; Text: the text colour
  HICON icon = nullptr;
  UINT flags = 0;                            // Text: the format; Edge: edge << 16 | flags
  std::optional<CFont> font = std::nullopt;  // Text: the selected font, none for the default
};

class RecordingDC : public CDC {
 public:
  explicit RecordingDC(int charWidth = 6, int lineHeight = 13)
      : charWidth_(charWidth), lineHeight_(lineHeight) {}

  void SetMeasure(std::function<SIZE(const std::string&, const CFont*)> measure) {
    measure_ = std::move(measure);
  }

  void FillSolidRect(const RECT& rect, COLORREF color) override;
  SIZE GetTextExtent(const std::string& text) override;
  int DrawText(const std::string& text, const RECT& rect, UINT format) override;
  void DrawIcon(int x, int y, HICON icon, int cx, int cy) override;
  BOOL BitBlt(int x, int y, int cx, int cy, const CBitmap& bitmap, int srcX, int srcY) override;
  BOOL TransparentBlt(int x, int y, const CBitmap& bitmap, COLORREF transparent) override;
  void DrawEdge(const RECT& rect, UINT edge, UINT flags) override;
  void DrawFocusRect(const RECT& rect) override;
  const CFont* SelectFont(const CFont* font) override;

  const std::vector<DrawCall>& Calls() const { return calls_; }
  std::vector<DrawCall> CallsOf(DrawCall::Kind kind) const;

 private:
  int charWidth_;
  int lineHeight_;
  std::function<SIZE(const std::string&, const CFont*)> measure_;
  const CFont* font_ = nullptr;
  std::vector<DrawCall> calls_;
};

}  // namespace os
