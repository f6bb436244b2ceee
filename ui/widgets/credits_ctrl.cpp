/*
 * Splits one text into credit lines, keeps them as the control's accessible name, and paints them
 * into a frame bitmap at the first paint. SetCreditText fills the lines; RenderPage reads each
 * line's last character against the four markers to pick font, colour or bitmap; OnPaint calls
 * RenderPage only while the frame is unloaded, so lines or colours set after the first paint never
 * reach the screen. Every later paint only copies the frame.
 */
#include "ui/widgets/credits_ctrl.h"

#include <new>

#include "platform/ui/contrast.h"

using namespace os;

namespace {

constexpr const char* kFace = "Arial";
constexpr UINT kLineFormat = DT_SINGLELINE | DT_CENTER | DT_NOPREFIX;  // 2081
// Pixels of this colour in a credit bitmap are left out when transparent bitmaps are on.
constexpr COLORREF kBitmapTransparent = RGB(192, 192, 192);

enum Kind { Title = 0, Heading = 1, Subheading = 2, Bitmap = 3, Body = 4, Empty = 5 };

}  // namespace

// Empty parts are kept: "A|B||" with '|' yields "A", "B", "" and "", four lines, the empty ones
// drawn as blank lines.
void CCreditsCtrl::SetCreditText(const char* text, char separator) {
  if (text == nullptr) return;
  std::vector<std::string> lines;
  try {
    const std::string copy(text);
    std::size_t start = 0;
    for (;;) {
      const std::size_t cut = copy.find(separator, start);
      lines.push_back(
          copy.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
      if (cut == std::string::npos) break;
      start = cut + 1;
    }
  } catch (const std::bad_alloc&) {
    return;  // without memory for the copy the lines stay as they were
  }
  m_Lines = std::move(lines);
  SetAccessibleName(ReadableText().c_str());
}

std::string CCreditsCtrl::ReadableText() const {
  std::string text;
  for (const std::string& line : m_Lines) {
    // Empty lines, bitmap lines and a line that is only a marker add nothing, so the reader hears
    // no blank lines.
    if (line.empty()) continue;
    const char last = line.back();
    if (last == m_Markers[3]) continue;  // a bitmap
    const bool marked = last == m_Markers[0] || last == m_Markers[1] || last == m_Markers[2];
    const std::string shown = marked ? line.substr(0, line.size() - 1) : line;
    if (shown.empty()) continue;
    if (!text.empty()) text += '\n';
    text += shown;
  }
  return text;
}

void CCreditsCtrl::PreSubclassWindow() {
  CStatic::PreSubclassWindow();
  // Set once the control exists, whichever came first.
  if (!m_Lines.empty()) SetAccessibleName(ReadableText().c_str());
}

void CCreditsCtrl::SetPanelColor(int slot, COLORREF color) {
  if (slot < 0 || slot >= static_cast<int>(m_Colors.size())) return;
  m_Colors[static_cast<std::size_t>(slot)] = color;
}

void CCreditsCtrl::SetTransparentBitmaps(BOOL transparent) {
  m_TransparentBitmaps = transparent;
}

void CCreditsCtrl::RenderPage(CDC& dc, const RECT& r) {
  // The page starts at y 0 rather than at the rectangle's top, and drawing stops once y passes its
  // height, leaving the remaining lines undrawn.
  dc.FillSolidRect(r, m_Colors[Background]);
  int y = 0;
  for (const std::string& line : m_Lines) {
    if (y > r.Height()) break;
    Kind kind = Empty;
    if (!line.empty()) {
      const char last = line.back();
      kind = last == m_Markers[0]   ? Title
             : last == m_Markers[1] ? Heading
             : last == m_Markers[2] ? Subheading
             : last == m_Markers[3] ? Bitmap
                                    : Body;
    }
    CFont font;
    const CFont* previous = nullptr;
    bool selected = false;
    if (kind == Title || kind == Heading || kind == Subheading || kind == Body) {
      // Body takes the last height slot (15) and thin weight; a marked kind indexes the heights by
      // its own value, a title getting 21, and takes its colour from slot kind + 1, the title's
      // being TitleColor.
      const int index = kind == Body ? 3 : static_cast<int>(kind);
      font.CreateFont(m_TextHeights[static_cast<std::size_t>(index)],
                      kind == Body ? FW_THIN : FW_BOLD, kFace);
      // The design's red title reads at only about 2:1 on the About panel's
      // blue; each kind keeps its hue at a readable contrast to the background.
      dc.SetTextColor(
          ReadableOn(m_Colors[static_cast<std::size_t>(kind == Body ? BodyColor : kind + 1)],
                     m_Colors[Background]));
      previous = dc.SelectFont(&font);
      selected = true;
    }
    dc.SetBkMode(TRANSPARENT);

    int height = 0;
    auto drawText = [&](std::size_t n) {
      if (n > 0) {
        const std::string shown = line.substr(0, n);
        dc.DrawText(shown, RECT{r.left, y, r.right, r.bottom}, kLineFormat);
        height = dc.GetTextExtent(shown).cy;
      } else {
        // An empty line still moves y down by the height of one "W" in the font in effect.
        height = dc.GetTextExtent("W").cy;
      }
    };
    if (kind == Bitmap) {
      CBitmap bitmap;
      if (bitmap.LoadBitmap(line.substr(0, line.size() - 1).c_str())) {
        const SIZE size = bitmap.GetSize();
        // Centres the bitmap horizontally: a 40-pixel-wide bitmap in a rectangle from 0 to 200
        // lands at x 80.
        const int x = r.right - (r.right - r.left) / 2 - size.cx / 2;
        if (m_TransparentBitmaps) {
          dc.TransparentBlt(x, y, bitmap, kBitmapTransparent);
        } else {
          dc.BitBlt(x, y, size.cx, size.cy, bitmap, 0, 0);
        }
        height = size.cy;
      } else {
        // A missing bitmap shows its own name, "^" included, in the current font.
        drawText(line.size());
      }
    } else {
      const bool marked = kind == Title || kind == Heading || kind == Subheading;
      drawText(marked ? line.size() - 1 : line.size());
    }
    y += height;
    // The previous font goes back before `font` is destroyed at the end of the iteration, so the
    // device context is never left holding a deleted font.
    if (selected) dc.SelectFont(previous);
  }
}

void CCreditsCtrl::OnPaint(CDC& dc) {
  RECT client;
  GetClientRect(&client);
  // A failed CreateBitmap leaves the frame unloaded, so the next paint tries to render again.
  if (!m_Frame.IsLoaded() && m_Frame.CreateBitmap(client.Width(), client.Height())) {
    if (auto memory = CreateMemoryDC(m_Frame)) RenderPage(*memory, client);
  }
  dc.BitBlt(0, 0, client.Width(), client.Height(), m_Frame, 0, 0);
}

void CCreditsCtrl::OnDestroy() {
  CStatic::OnDestroy();
  m_Lines.clear();
}
