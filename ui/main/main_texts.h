// The main window's fixed message texts.
#pragma once

inline constexpr const char* kWsaStartupFailedText = "WSAStartup failed with error ";
inline constexpr const char* kNoAdapterText =
    "No Network Adaptor found\r\n Tivesta cannot be executed.\r\n Please verify your network "
    "connections.";
inline constexpr const char* kZeroAddressText =
    "IP address was set to zero or\r\n error in IP configuration or IP conflict\r\n Tivesta "
    "cannot be executed.\r\n Please verify your network connections.";
inline constexpr const char* kProductsCaption = "Products List----Current Selected";
inline constexpr const char* kNotFoundText = "Not Found!";
inline constexpr const char* kSelectionMarker = "##";
// Ours: no helper, or a helper without its privilege; the helper's own text
// (or the fallback below) says how to enable it.
inline constexpr const char* kNoPrivilegeText =
    "Tivesta cannot change this PC's routes and neighbour entries, so Open Web cannot reach a "
    "product in another subnet.\r\n";
inline constexpr const char* kNoPrivilegeHowTo =
    "To enable it for the group tivesta, run in the source tree:\r\n"
    "  sudo groupadd --system tivesta; sudo adduser $USER tivesta\r\n"
    "  scripts/grant-capabilities build --group tivesta\r\n"
    "(the first line once; log out and in again after it).";
// Ours: Open Web for a product whose address no session may route to.
inline constexpr const char* kUnusableAddressStart = "The product's address ";
inline constexpr const char* kUnusableAddressMiddle = " is ";
inline constexpr const char* kUnusableAddressEnd =
    ".\r\nTivesta makes no route to it, so that no other traffic of this PC is sent to the "
    "product.\r\nPlease give the product another address.";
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
inline constexpr const char* kNoResponseText = "There is no response from ";
inline constexpr const char* kDeniedTextStart = "This Tivesta session is denied by ";
inline constexpr const char* kDeniedTextEnd =
    " . Please verify if another Tivesta session is activate.";
// Ours: the browser could not be started for a product's address.
inline constexpr const char* kBrowserFailedStart = "Tivesta could not start a web browser (";
inline constexpr const char* kBrowserFailedEnd =
    ").\r\nOpen this address in a browser yourself:\r\n";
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
// Ours: a route of the session that something else removed while it ran.
inline constexpr const char* kRouteLostStart = "The route to ";
inline constexpr const char* kRoutePutBackEnd =
    " was removed from this PC's tables (a link went down, or a network manager removed "
    "it).\r\nTivesta has put it back, so the session goes on.";
inline constexpr const char* kRouteNotPutBackMiddle =
    " was removed from this PC's tables (a link went down, or a network manager removed "
    "it), and Tivesta could not put it back:\r\n";
inline constexpr const char* kRouteNotPutBackEnd =
    "\r\nThe product's page cannot be reached until the route is back; Exit and start "
    "Tivesta again to open a new session.";
// Ours: the helper ended by itself.
inline constexpr const char* kHelperEndedStart = "Tivesta's helper program ended unexpectedly (";
inline constexpr const char* kHelperEndedSession = "). The session with ";
inline constexpr const char* kHelperEndedSessionEnd = " has ended.";
inline constexpr const char* kHelperEndedIdle = ").";
inline constexpr const char* kHelperRestarted =
    "\r\nA new helper has started; Open Web can start a new session.";
inline constexpr const char* kHelperNotRestarted = "\r\nNo new helper could be started: ";
