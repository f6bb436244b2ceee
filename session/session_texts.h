// The fixed texts of discovery and the session, which the window shows in its
// boxes and the command line on standard error.
#pragma once

inline constexpr const char* kWsaStartupFailedText = "WSAStartup failed with error ";
inline constexpr const char* kNoAdapterText =
    "No Network Adaptor found\r\n Tivesta cannot be executed.\r\n Please verify your network "
    "connections.";
inline constexpr const char* kZeroAddressText =
    "IP address was set to zero or\r\n error in IP configuration or IP conflict\r\n Tivesta "
    "cannot be executed.\r\n Please verify your network connections.";
inline constexpr const char* kNotFoundText = "Not Found!";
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
inline constexpr const char* kNoResponseText = "There is no response from ";
inline constexpr const char* kDeniedTextStart = "This Tivesta session is denied by ";
inline constexpr const char* kDeniedTextEnd =
    " . Please verify if another Tivesta session is activate.";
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
    "\r\nA new helper has started; press Refresh so that it hears the products, then Open Web "
    "can start a new session.";
inline constexpr const char* kHelperNotRestarted = "\r\nNo new helper could be started: ";
// Ours: the browser could not be started for a product's address.
inline constexpr const char* kBrowserFailedStart = "Tivesta could not start a web browser (";
inline constexpr const char* kBrowserFailedEnd =
    ").\r\nOpen this address in a browser yourself:\r\n";
// Ours: the highlighted row no longer lists the device (its MAC, address and
// port) that Open Web was pressed for, once the different-subnet notice closes.
inline constexpr const char* kPickChangedText =
    "The products list changed while the notice was open and no longer shows the device you "
    "picked in the highlighted row, so Tivesta changed nothing: pick it again and press Open "
    "Web.";
