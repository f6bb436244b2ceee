// The main window's fixed message texts; those it shares with the command
// line are the session's.
#pragma once

#include "session/session_texts.h"

inline constexpr const char* kProductsCaption = "Products List----Current Selected";
inline constexpr const char* kSelectionMarker = "##";
// Ours: a wired port that is connected but has no IPv4 address.
inline constexpr const char* kUnaddressedPortOne = "The network port ";
inline constexpr const char* kUnaddressedPortMany = "The network ports ";
inline constexpr const char* kUnaddressedQuestionOne =
    " is connected but has no IPv4 address, so no product on its cable can be found.\r\n\r\n"
    "Give it a link-local address (169.254.x.x) while Tivesta runs? Tivesta removes it when "
    "it ends.";
inline constexpr const char* kUnaddressedQuestionMany =
    " are connected but have no IPv4 address, so no product on their cables can be found."
    "\r\n\r\nGive them link-local addresses (169.254.x.x) while Tivesta runs? Tivesta removes "
    "them when it ends.";
inline constexpr const char* kLinkLocalFailedStart = "Tivesta could not give ";
inline constexpr const char* kLinkLocalFailedMiddle = " a link-local address.\r\n";
// Ours: the line that tells how a discovery run goes.
inline constexpr const char* kSearchingText = "Searching for devices... ";
inline constexpr const char* kSearchDoneText = "Search done: ";
inline constexpr const char* kNoDeviceAnswered = "no device answered";
inline constexpr const char* kOneDeviceAnswered = "1 device answered";
inline constexpr const char* kDevicesAnswered = " devices answered";
// Ours: the lists' copy menu.
inline constexpr const char* kCopyAddress = "Copy &Address";
inline constexpr const char* kCopyUrl = "Copy &URL";
inline constexpr const char* kCopyRow = "&Copy Row";
