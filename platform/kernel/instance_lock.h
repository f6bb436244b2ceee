// The named single-instance mutex, in the shape the start-up code uses:
// CreateMutexA, then GetLastError() == ERROR_ALREADY_EXISTS for a second copy.
//
// One copy per user and network namespace (the scope of the tables the
// utility changes), and a lock no other user can take: a file lock on
// <XDG_RUNTIME_DIR>/tivesta/instance-net<cookie>-<name>.lock, in a folder
// that must be the user's own and writable by nobody else. The kernel
// releases a file lock when its process dies, so a crash never leaves a
// stale lock behind. The file goes with the lock; one that a killed run left
// is removed by the next run that takes a lock there.
//
// Without such a runtime folder the lock is an abstract Unix socket named by
// the name and the user id. Abstract names belong to the network namespace,
// but anyone may bind one: a name held by a process of another user is not
// this user's lock, and the copy starts anyway.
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
