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
    "To enable it once, run as root: scripts/grant-capabilities";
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
