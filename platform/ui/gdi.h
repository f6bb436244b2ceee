// Drawing as the window code sees it: rectangles, colours, fonts, bitmaps,
// icons and a device context with the handful of operations the owner-drawn
// controls use. No Qt here: the window library paints through a QPainter
// behind CDC, and tests record the calls with RecordingDC to check geometry
// without painting.
#pragma once

#include <memory>
#include <string>

#include "platform/types.h"

namespace os {

using COLORREF = DWORD;
constexpr COLORREF RGB(int r, int g, int b) {
  return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(COLORREF c) {
  return static_cast<int>(c & 0xFF);
}
constexpr int GetGValue(COLORREF c) {
  return static_cast<int>((c >> 8) & 0xFF);
}
constexpr int GetBValue(COLORREF c) {
  return static_cast<int>((c >> 16) & 0xFF);
}

struct POINT {
  int x = 0;
  int y = 0;
  bool operator==(const POINT&) const = default;
};

struct SIZE {
  int cx = 0;
  int cy = 0;
  bool operator==(const SIZE&) const = default;
};

struct RECT {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  void OffsetRect(int dx, int dy) {
    left += dx;
    right += dx;
    top += dy;
    bottom += dy;
  }
  bool PtInRect(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  bool operator==(const RECT&) const = default;
};

// System colour indexes the controls read.
constexpr int COLOR_WINDOWFRAME = 6;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_BTNHIGHLIGHT = 20;
constexpr int COLOR_3DLIGHT = 22;
// The colour of a system colour index, taken from the application's palette.
COLORREF GetSysColor(int index);

// DrawText formats.
constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_SINGLELINE = 0x0020;
constexpr UINT DT_EXPANDTABS = 0x0040;
constexpr UINT DT_NOPREFIX = 0x0800;

// DrawEdge edges and borders.
constexpr UINT BDR_RAISEDOUTER = 0x0001;
constexpr UINT BDR_RAISEDINNER = 0x0004;
constexpr UINT EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
constexpr UINT BF_RECT = 0x000F;

// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// Font weights.
constexpr int FW_THIN = 100;
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;

// A logical font: face, character-cell height in pixels and weight. The face
// names of the design are mapped to fonts present on Linux by the window library.
class CFont {
 public:
  // The arguments the design passes to CreateFontA that matter here; the
  // others (escapement, charset, precision, quality, pitch) are the defaults.
  BOOL CreateFont(int height, int weight, const char* face);
  bool IsCreated() const { return height_ != 0; }
  int Height() const { return height_; }
  int Weight() const { return weight_; }
  const std::string& Face() const { return face_; }
  void DeleteObject() { height_ = 0; }

 private:
  int height_ = 0;
  int weight_ = FW_NORMAL;
  std::string face_;
};

// A bitmap: loaded from the program's resources, or made as an off-screen frame.
class CBitmap {
 public:
  CBitmap();
  ~CBitmap();
  CBitmap(const CBitmap&) = delete;
  CBitmap& operator=(const CBitmap&) = delete;

  // From the resource with this number or name; FALSE when there is none.
  BOOL LoadBitmap(UINT id);
  BOOL LoadBitmap(const char* name);
  // An empty frame of this size for drawing into with a memory DC.
  BOOL CreateBitmap(int width, int height);
  bool IsLoaded() const;
  // Width and height in pixels; {0, 0} when empty.
  SIZE GetSize() const;
  void DeleteObject();

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

// An icon image at one size. Owned by whoever loaded it: DestroyIcon releases it.
struct IconImage;
using HICON = IconImage*;
// Loads icon resource `id` at cx by cy pixels; nullptr when there is none.
HICON LoadIconImage(UINT id, int cx, int cy);
BOOL DestroyIcon(HICON icon);

// A device context: the drawing operations the controls use. Colours and the
// background mode are state, as on the original platform; SaveDC/RestoreDC
// keep and put back that state.
class CDC {
 public:
  virtual ~CDC() = default;

  virtual void FillSolidRect(const RECT& rect, COLORREF color) = 0;
  // Width and height of `text` in the current font, every character counted.
  virtual SIZE GetTextExtent(const std::string& text) = 0;
  // Draws `text` in `rect` with DT_ flags; without DT_NOPREFIX an "&" underlines
  // the next letter. Returns the height of the text drawn.
  virtual int DrawText(const std::string& text, const RECT& rect, UINT format) = 0;
  virtual void DrawIcon(int x, int y, HICON icon, int cx, int cy) = 0;
  // Copies a cx by cy area of `bitmap` from (srcX, srcY) to (x, y); the part that
  // lies outside the bitmap is left alone. FALSE when the bitmap is empty.
  virtual BOOL BitBlt(int x, int y, int cx, int cy, const CBitmap& bitmap, int srcX, int srcY) = 0;
  // The same, but pixels of colour `transparent` are not drawn.
  virtual BOOL TransparentBlt(int x, int y, const CBitmap& bitmap, COLORREF transparent) = 0;
  virtual void DrawEdge(const RECT& rect, UINT edge, UINT flags) = 0;
  // The keyboard focus mark just inside `rect`: a two-pixel frame in the
  // theme's highlight colour, drawn to stand out from the control's face.
  virtual void DrawFocusRect(const RECT& rect) = 0;
  // Selects a font for text; nullptr selects the DC's default font. Returns the previous one.
  virtual const CFont* SelectFont(const CFont* font) = 0;

  COLORREF SetTextColor(COLORREF color) {
    const COLORREF old = textColor_;
    textColor_ = color;
    return old;
  }
  COLORREF GetTextColor() const { return textColor_; }
  int SetBkMode(int mode) {
    const int old = bkMode_;
    bkMode_ = mode;
    return old;
  }
  int GetBkMode() const { return bkMode_; }
  int SaveDC() {
    saved_ = {textColor_, bkMode_, true};
    return 1;
  }
  BOOL RestoreDC(int) {
    if (!saved_.valid) return FALSE;
    textColor_ = saved_.textColor;
    bkMode_ = saved_.bkMode;
    return TRUE;
  }

 protected:
  COLORREF textColor_ = RGB(0, 0, 0);
  int bkMode_ = OPAQUE;

 private:
  struct Saved {
    COLORREF textColor = 0;
    int bkMode = OPAQUE;
    bool valid = false;
  } saved_;
};

// Makes a DC that draws into `frame` (which must have been created); the frame
// is complete when the DC is destroyed.
std::unique_ptr<CDC> CreateMemoryDC(CBitmap& frame);

}  // namespace os
