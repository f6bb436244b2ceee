// The texts of ports that come and go: the marks of an adapter row whose
// address went, and the sentence that says why a session ended.
#pragma once

// After the description of an adapter row whose port went away, or whose
// address did (its address and mask read 0.0.0.0 then).
inline constexpr const char* kPortRemovedMark = " (removed)";
inline constexpr const char* kPortUnaddressedMark = " (no address)";

// "The network port eth1 was removed, so the session with KX-100 has ended."
inline constexpr const char* kPortGoneStart = "The network port ";
inline constexpr const char* kPortRemoved = " was removed";
inline constexpr const char* kPortLostAddress = " lost its address ";
inline constexpr const char* kPortSessionEnded = ", so the session with ";
inline constexpr const char* kPortSessionEndedEnd = " has ended.";
