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
// Ours: the program file lacks the capability to change routes.
inline constexpr const char* kNoPrivilegeText =
    "Tivesta may not change this PC's routes and neighbour entries: it lacks the "
    "CAP_NET_ADMIN privilege.\r\n"
    "The lists show what can be read, but Open Web cannot reach a product in another "
    "subnet.\r\n"
    "To grant it once, run as root: scripts/grant-capabilities";
inline constexpr const char* kNoResponseText = "There is no response from ";
inline constexpr const char* kDeniedTextStart = "This Tivesta session is denied by ";
inline constexpr const char* kDeniedTextEnd =
    " . Please verify if another Tivesta session is activate.";
