// A push button that draws its caption and a square icon on a raised face:
// Open Web, Refresh and Exit of the main window.
#pragma once

#include <string>

#include "platform/ui/gdi.h"
#include "platform/ui/wnd.h"

class CIconButton : public os::CButton {
 public:
  CIconButton();
  ~CIconButton() override;

  // Each loads icon resource `id` at size x size pixels (32 when size <= 0)
  // and sets the gap between icon and caption (2 when gap <= 0); the last call
  // decides the size and the gap for both icons.
  void SetNormalIcon(os::UINT id, int size, int gap);
  void SetDisabledIcon(os::UINT id, int size, int gap);

  // The face for item state `itemState` (ODS_ flags) in `rect`; with the
  // focus, the focus mark inside its edge.
  void DrawFace(os::CDC& dc, os::RECT rect, os::UINT itemState, const std::string& caption);

  os::HICON NormalIcon() const { return m_NormalIcon; }
  os::HICON DisabledIcon() const { return m_DisabledIcon; }
  int IconSize() const { return m_IconSize; }
  int Gap() const { return m_Gap; }

 protected:
  void PreSubclassWindow() override;
  void DrawItem(os::DRAWITEMSTRUCT* dis) override;

 private:
  void StoreSizes(int size, int gap);

  int m_IconSize = 32;
  int m_Gap = 2;
  os::HICON m_NormalIcon = nullptr;
  os::HICON m_DisabledIcon = nullptr;
  os::COLORREF m_LightColor;
  os::COLORREF m_FaceColor;
  os::COLORREF m_TextColor;
  os::COLORREF m_GreyColor;
};
