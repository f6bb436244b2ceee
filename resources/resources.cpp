/*
 * Declares the program's resources as constant tables and bundles them into one ResourceModule for
 * AfxSetResourceModule. Each dialog item gives its id, control kind, text, style, extended style,
 * position and size; a menu nests a popup's items inside its bar item; bitmaps and icons name PNG
 * files in Qt's resource system. Dialogs, menus, strings, bitmaps and icons sit in separate
 * tables, so one number can serve in two of them, as 131 does for IDD_NETINFO and
 * IDB_LAMP_PRESSED.
 */
#include "resources/resource.h"

#include <array>

#include "platform/ui/message_box.h"
#include "resources/version.h"

using namespace os;

namespace {

// The others add WS_SYSMENU to this, and About also adds DS_SYSMODAL.
constexpr DWORD kPopupDialog = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT;
// Used by Exit, Open Web and Refresh, three 89 x 27 buttons at x 42, 147 and 252, each 16 apart
// (42 + 89 + 16 = 147); the lamp at x 33, 9 wide, ends where Open Web begins.
constexpr DWORD kOwnerDrawButton = BS_OWNERDRAW | WS_TABSTOP;
constexpr DWORD kSunken = WS_EX_CLIENTEDGE | WS_EX_STATICEDGE | WS_EX_DLGMODALFRAME;

// Template order is tab order.
constexpr std::array kMainItems = {
    DialogItem{IDC_EXIT, ControlKind::PushButton, "E&xit", kOwnerDrawButton, 0, 252, 237, 89, 27},
    DialogItem{IDC_ADAPTER_GROUP, ControlKind::GroupBox, "NIC Adaptor List", BS_GROUPBOX, 0, 7, 10,
               369, 56},
    DialogItem{IDC_PRODUCT_GROUP, ControlKind::GroupBox, "Products List", BS_GROUPBOX, 0, 7, 130,
               369, 90},
    DialogItem{IDC_ROUTE_GROUP, ControlKind::GroupBox, "Forward/Route List", BS_GROUPBOX, 0, 7, 68,
               369, 60},
    DialogItem{IDC_ADAPTER_LIST, ControlKind::ListView, "",
               LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 0, 18, 21,
               348, 41},
    DialogItem{IDC_PRODUCT_LIST, ControlKind::ListView, "",
               LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 0, 18, 146,
               348, 70},
    DialogItem{IDC_ROUTE_LIST, ControlKind::ListView, "",
               LVS_REPORT | LVS_OWNERDATA | WS_BORDER | WS_TABSTOP, 0, 18, 77, 348, 45},
    DialogItem{IDC_OPEN_WEB, ControlKind::PushButton, "&Open Web", kOwnerDrawButton, 0, 42, 237, 89,
               27},
    // The lamp only shows a state: no tab stop, so the keyboard never lands on
    // a button that does nothing.
    DialogItem{IDC_INDICATOR, ControlKind::PushButton, "", BS_OWNERDRAW, 0, 33, 241, 9, 14},
    DialogItem{IDC_REFRESH, ControlKind::PushButton, "&Refresh", kOwnerDrawButton, 0, 147, 237, 89,
               27},
    DialogItem{IDC_SEARCH_STATUS, ControlKind::Static, "", SS_LEFT, 0, 18, 222, 348, 10},
};

// The credit box spans the dialog's width less 7 on each side: 7 + 250 + 7 = 264.
constexpr std::array kAboutItems = {
    DialogItem{IDC_CREDITS, ControlKind::GroupBox, "Static", BS_GROUPBOX, kSunken, 7, 7, 250, 156},
    DialogItem{IDOK, ControlKind::PushButton, "&Exit", BS_PUSHBUTTON | WS_TABSTOP, 0, 101, 172, 50,
               14},
};

constexpr std::array kNetInfoItems = {
    DialogItem{IDOK, ControlKind::PushButton, "&Exit", BS_DEFPUSHBUTTON | BS_CENTER | WS_TABSTOP, 0,
               89, 98, 50, 14},
    DialogItem{IDC_NETINFO_TEXT, ControlKind::Static, "Static", SS_LEFT | WS_GROUP, 0, 23, 7, 146,
               87},
};

// Yes is IDOK and the default, No is IDCANCEL; the question text separates its lines with \r, and
// \r\r leaves an empty line before the question.
constexpr std::array kProceedItems = {
    DialogItem{IDOK, ControlKind::PushButton, "&Yes", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 61, 79, 50,
               14},
    DialogItem{IDCANCEL, ControlKind::PushButton, "&No", BS_PUSHBUTTON | WS_TABSTOP | BS_MULTILINE,
               0, 123, 79, 50, 14},
    DialogItem{IDC_STATIC, ControlKind::Static,
               "This Tivesta utility should be run only in one-to-one\r"
               "connection with a Tivesta compatible device.\r"
               "If your PC is connected to other IP devices in the network,\r"
               "Tivesta may not work properly. \r\r"
               "Do you want to proceed?",
               SS_LEFT | WS_GROUP, kSunken, 7, 7, 216, 65},
};

// Three statics stacked at y 20, 54 and 86, each 25 high, above one OK button at y 135.
constexpr std::array kSubnetNoticeItems = {
    DialogItem{IDOK, ControlKind::PushButton, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 101, 135, 50,
               14},
    DialogItem{IDC_STATIC, ControlKind::Static,
               "The selected product is on different subnet, Tivesta will change the system "
               "settings to enable access to the product's Web Interface.",
               SS_LEFT | WS_GROUP, 0, 19, 20, 215, 25},
    DialogItem{IDC_STATIC, ControlKind::Static,
               "Do not close Tivesta while accessing the product's Web Interface, doing so will "
               "break the connection.",
               SS_LEFT | WS_GROUP, 0, 19, 54, 215, 25},
    DialogItem{IDC_STATIC, ControlKind::Static,
               "After finishing the product configuration, press the <ExitTivesta> link on the "
               "product's Web Interface, Tivesta will then close automatically.",
               SS_LEFT | WS_GROUP, 0, 19, 86, 215, 25},
};

const std::array kDialogs = {
    DialogTemplate{IDD_ABOUTBOX, kPopupDialog | WS_SYSMENU | DS_SYSMODAL, 0, "About Tivesta",
                   "MS Sans Serif", 8, 264, 202, 0, kAboutItems},
    // No system menu: the main window has no close or minimise box.
    DialogTemplate{IDD_TIVESTA_DIALOG, kPopupDialog, WS_EX_APPWINDOW, "Tivesta", "MS Sans Serif", 8,
                   383, 271, IDR_HELP_MENU, kMainItems},
    DialogTemplate{IDD_NETINFO, kPopupDialog | WS_SYSMENU, 0, "Main Network Information",
                   "MS Sans Serif", 8, 227, 119, 0, kNetInfoItems},
    DialogTemplate{IDD_PROCEED, kPopupDialog | WS_SYSMENU, 0, "Tivesta", "System", 10, 234, 101, 0,
                   kProceedItems},
    DialogTemplate{IDD_SUBNET_NOTICE, kPopupDialog | WS_SYSMENU, 0, "Warning", "System", 8, 254,
                   166, 0, kSubnetNoticeItems},
};

constexpr std::array kHelpItems = {
    MenuItem{ID_HELP_NETWORK_INFORMATION, "&Network Information", {}},
    MenuItem{ID_HELP_ABOUT, "&About Tivesta", {}},
};
constexpr std::array kMenuBar = {MenuItem{0, "&Help", kHelpItems}};
// The only menu, found by IDR_HELP_MENU, the number the main dialog's template names.
const std::array kMenus = {MenuTemplate{IDR_HELP_MENU, kMenuBar}};

// LoadStringResource(IDS_ABOUTBOX) returns this text; any other number gives an empty string.
constexpr std::array kStrings = {StringResource{IDS_ABOUTBOX, "&About Tivesta..."}};

// Every name here is null, so the by-name FindBitmapResource finds none of these and only their
// numbers reach them.
constexpr std::array kBitmaps = {
    ImageResource{IDB_LAMP_NORMAL, nullptr, ":/tivesta/images/bitmap129.png"},
    ImageResource{IDB_LAMP_PRESSED, nullptr, ":/tivesta/images/bitmap131.png"},
    ImageResource{IDB_LAMP_HOVER, nullptr, ":/tivesta/images/bitmap145.png"},
    ImageResource{IDB_LAMP_DISABLED, nullptr, ":/tivesta/images/bitmap146.png"},
};

constexpr std::array kIcons = {
    ImageResource{IDR_MAINFRAME, nullptr, ":/tivesta/images/icon128.png"},
    ImageResource{IDI_EXIT, nullptr, ":/tivesta/images/icon150.png"},
    ImageResource{IDI_OPEN_WEB, nullptr, ":/tivesta/images/icon151.png"},
    ImageResource{IDI_REFRESH, nullptr, ":/tivesta/images/icon152.png"},
};

// A namespace-scope object, so the reference returned below stays valid for the whole run.
const ResourceModule kModule{kDialogs, kMenus, kStrings, kBitmaps, kIcons};

}  // namespace

// TIVESTA_VERSION must expand to a string literal, since it is joined with the neighbouring
// literals at compile time; five separators come before the version line, which ends in a tab.
const char* const AboutCreditText = "|||||Tivesta Version " TIVESTA_VERSION
                                    "\t||"
                                    "Copyright (c) The Tivesta makers. All rights reserved.|"
                                    "Opens the web page of a device on your own network link.||";

const ResourceModule& TivestaResources() {
  return kModule;
}
