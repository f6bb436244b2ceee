// The named single-instance mutex, in the shape the start-up code uses:
// CreateMutexA, then GetLastError() == ERROR_ALREADY_EXISTS for a second copy.
//
// The lock is an abstract Unix socket bound to the name. Abstract names belong
// to the network namespace, which is exactly the scope of the tables the
// utility changes: two copies in one namespace exclude each other, copies in
// different namespaces do not. The kernel releases the name when the socket is
// closed or the process dies, so a crash never leaves a stale lock behind.
#pragma once

#include "platform/types.h"

namespace os {

using HANDLE = void*;

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;

// Returns a handle also when another process holds the name (then GetLastError
// is ERROR_ALREADY_EXISTS and this handle owns nothing); nullptr on failure.
HANDLE CreateMutexA(void* securityAttributes, BOOL initialOwner, const char* name);
// The error of the calling thread's last CreateMutexA.
DWORD GetLastError();
// Releases the lock (when this handle owns it); closing nullptr does nothing.
BOOL CloseHandle(HANDLE handle);

}  // namespace os
