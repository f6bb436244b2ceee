// A page of credit lines on a solid background, centred, each line styled by
// the marker character at its end: tab a title, line feed a heading, carriage
// return a subheading, "^" a bitmap named by the line; anything else is body
// text. A line's colour is drawn as given where it reads on the background,
// else in the same hue made readable (platform/ui/contrast.h). The page is rendered once, at the
// first paint, into a frame of the panel's size; later paints copy the frame.
// Assistive technology reads the panel as its text: the lines that show
// text, without their markers, one to a line.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/wnd.h"

class CCreditsCtrl : public os::CStatic {
 public:
  enum Slot {
    Background = 0,
    TitleColor = 1,
    HeadingColor = 2,
    SubheadingColor = 3,
    BodyColor = 4
  };

  // Replaces the lines with the parts of `text` between separators, empty
  // parts included; the frame is not touched.
  void SetCreditText(const char* text, char separator);
  // Slots outside 0 to 4 are ignored.
  void SetPanelColor(int slot, os::COLORREF color);
  void SetTransparentBitmaps(os::BOOL transparent);

  // Draws the page into `dc` over `rect` (top 0): what the first paint puts in the frame.
  void RenderPage(os::CDC& dc, const os::RECT& rect);

  const std::vector<std::string>& Lines() const { return m_Lines; }
  // What a reader hears of the panel.
  std::string ReadableText() const;
  bool HasFrame() const { return m_Frame.IsLoaded(); }

 protected:
  void PreSubclassWindow() override;
  void OnPaint(os::CDC& dc) override;
  void OnDestroy() override;

 private:
  std::array<os::COLORREF, 5> m_Colors = {os::RGB(0, 0, 0), os::RGB(255, 0, 0),
                                          os::RGB(255, 255, 0), os::RGB(0, 255, 255),
                                          os::RGB(255, 255, 255)};
  std::array<int, 4> m_TextHeights = {21, 19, 17, 15};
  std::array<char, 4> m_Markers = {'\t', '\n', '\r', '^'};
  std::vector<std::string> m_Lines;
  os::CBitmap m_Frame;
  os::BOOL m_TransparentBitmaps = 0;
};
