// Resource shapes: dialog templates (window style, caption, font, size and
// controls in dialog units), menus, strings and images, looked up by number.
// The program's resources are plain tables handed to the window library once
// at start-up with AfxSetResourceModule.
#pragma once

#include <span>
#include <string>

#include "platform/types.h"

namespace os {

// Window styles.
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD DS_SYSMODAL = 0x0002;
constexpr DWORD DS_MODALFRAME = 0x0080;
constexpr DWORD DS_SETFONT = 0x0040;
// Extended window styles.
constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
constexpr DWORD WS_EX_STATICEDGE = 0x00020000;
constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
// Button styles.
constexpr DWORD BS_PUSHBUTTON = 0x0000;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
constexpr DWORD BS_GROUPBOX = 0x0007;
constexpr DWORD BS_OWNERDRAW = 0x000B;
constexpr DWORD BS_TYPEMASK = 0x000F;
constexpr DWORD BS_CENTER = 0x0300;
constexpr DWORD BS_MULTILINE = 0x2000;
// Static styles.
constexpr DWORD SS_LEFT = 0x0000;
// List view styles.
constexpr DWORD LVS_REPORT = 0x0001;
constexpr DWORD LVS_SINGLESEL = 0x0004;
constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;
// The list keeps no rows of its own: they come from an os::ListRows.
constexpr DWORD LVS_OWNERDATA = 0x1000;

constexpr int IDC_STATIC = -1;

enum class ControlKind { PushButton, GroupBox, Static, ListView };

struct DialogItem {
  int id;
  ControlKind kind;
  const char* text;
  DWORD style;
  DWORD exStyle;
  int x, y, cx, cy;  // dialog units
};

struct DialogTemplate {
  UINT id;
  DWORD style;
  DWORD exStyle;
  const char* caption;
  const char* fontFace;
  int pointSize;
  int cx, cy;  // dialog units
  UINT menu;   // 0: none
  std::span<const DialogItem> items;
};

// A menu item: a command, a separator (id 0 and no text), or a drop-down with items.
struct MenuItem {
  UINT id;
  const char* text;
  std::span<const MenuItem> popup;
};

struct MenuTemplate {
  UINT id;
  std::span<const MenuItem> items;
};

struct StringResource {
  UINT id;
  const char* text;
};

// An image in the program's resources: a bitmap or an icon, by number or name.
// `path` names the 1x picture; a picture for 2x screens, when there is one,
// has the same path with "@2x" before the extension.
struct ImageResource {
  UINT id;
  const char* name;  // nullptr: by number only
  const char* path;
};

struct ResourceModule {
  std::span<const DialogTemplate> dialogs;
  std::span<const MenuTemplate> menus;
  std::span<const StringResource> strings;
  std::span<const ImageResource> bitmaps;
  std::span<const ImageResource> icons;
};

void AfxSetResourceModule(const ResourceModule* module);
const ResourceModule* AfxGetResourceModule();

const DialogTemplate* FindDialogTemplate(UINT id);
const MenuTemplate* FindMenuTemplate(UINT id);
const ImageResource* FindBitmapResource(UINT id);
const ImageResource* FindBitmapResource(const char* name);
const ImageResource* FindIconResource(UINT id);
// The string resource's text; empty when there is none (as LoadString gives 0).
std::string LoadStringResource(UINT id);

}  // namespace os
