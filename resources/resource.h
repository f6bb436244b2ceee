// Numbers of the program's resources, controls and commands, and the lookup
// table the window library reads them from.
#pragma once

#include "platform/ui/dialog_template.h"

// Dialogs.
constexpr os::UINT IDD_ABOUTBOX = 100;
constexpr os::UINT IDD_TIVESTA_DIALOG = 102;
constexpr os::UINT IDD_NETINFO = 131;
constexpr os::UINT IDD_PROCEED = 136;
constexpr os::UINT IDD_SUBNET_NOTICE = 148;

// Menu, strings, icons and bitmaps.
constexpr os::UINT IDR_MAINFRAME = 128;
constexpr os::UINT IDR_HELP_MENU = 130;
constexpr os::UINT IDS_ABOUTBOX = 101;
constexpr os::UINT IDI_EXIT = 150;
constexpr os::UINT IDI_OPEN_WEB = 151;
constexpr os::UINT IDI_REFRESH = 152;
constexpr os::UINT IDB_LAMP_NORMAL = 129;
constexpr os::UINT IDB_LAMP_PRESSED = 131;
constexpr os::UINT IDB_LAMP_HOVER = 145;
constexpr os::UINT IDB_LAMP_DISABLED = 146;

// Controls of the main dialog.
constexpr int IDC_EXIT = 1;     // the dialog's OK command
constexpr int IDC_REFRESH = 2;  // the dialog's cancel command
constexpr int IDC_ADAPTER_LIST = 1005;
constexpr int IDC_PRODUCT_LIST = 1006;
constexpr int IDC_ROUTE_LIST = 1007;
constexpr int IDC_ADAPTER_GROUP = 1011;
constexpr int IDC_PRODUCT_GROUP = 1012;
constexpr int IDC_OPEN_WEB = 1017;
constexpr int IDC_INDICATOR = 1020;
constexpr int IDC_ROUTE_GROUP = 1021;
// Ours: the line under the products that tells how a discovery run goes.
constexpr int IDC_SEARCH_STATUS = 1030;
// Controls of the secondary dialogs.
constexpr int IDC_NETINFO_TEXT = 1014;
constexpr int IDC_CREDITS = 1016;

// Commands.
constexpr os::UINT IDM_ABOUTBOX = 16;  // system menu
constexpr os::UINT ID_HELP_ABOUT = 32771;
constexpr os::UINT ID_HELP_NETWORK_INFORMATION = 32773;

// The About window's credit lines, separated by "|".
extern const char* const AboutCreditText;

// The table of every resource above.
const os::ResourceModule& TivestaResources();
