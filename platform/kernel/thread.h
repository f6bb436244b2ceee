// Worker threads in the shape the design names them, without ever killing one.
//
// CreateThread starts a std::thread that runs with its own stop token installed
// (os::CurrentStopToken() inside it). TerminateThread does not kill: it asks the
// thread to stop and waits, boundedly and without holding any lock, for it to
// return. Every wait a worker can be in (Sleep, a synchronous window message, a
// list call, a message box) also waits on that token, so a cancelled worker is
// released and ends within moments; the worker itself checks
// os::CurrentThreadCancelled() before it touches shared tables, sockets or lists.
// Only a worker stuck in a call that cannot be cancelled outlives the bound; it
// is then left to finish on its own and, being cancelled, does nothing more.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace os {

// Opaque; 0 names no thread. Values are never reused within a run, so a stale
// handle never names a newer thread.
using ThreadHandle = std::uintptr_t;
using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

// With this flag the thread waits, before it runs its routine, until ResumeThread.
// A caller that publishes the handle where the thread itself will clear it must
// publish first: a short-lived thread could otherwise end before the store and
// leave a stale handle behind.
constexpr DWORD CREATE_SUSPENDED = 0x00000004;

// Starts `start(parameter)` at once, or at ResumeThread with CREATE_SUSPENDED.
// `security` and `stackSize` are accepted for the call's shape; the stack is the
// platform default (a sanitized build needs far more than the few kilobytes the
// design asked for). Returns 0 when the thread cannot be created.
ThreadHandle CreateThread(void* security, std::size_t stackSize, LPTHREAD_START_ROUTINE start,
                          void* parameter, DWORD flags, DWORD* threadId);

// Lets a thread created suspended run. Returns the previous suspend count (1 or
// 0), or (DWORD)-1 for a handle that names no running thread.
DWORD ResumeThread(ThreadHandle thread);

// Cancels the thread and waits up to `waitMs` for it to return. TRUE when it has
// ended (or had already ended), FALSE when it is still running after the wait.
// Never call it from the thread itself.
BOOL TerminateThread(ThreadHandle thread, DWORD exitCode, DWORD waitMs = 2000);

// Cancels the thread without waiting.
void RequestThreadStop(ThreadHandle thread);

// WAIT_OBJECT_0 once the thread has returned, WAIT_TIMEOUT if it still runs after `ms`.
DWORD WaitForThread(ThreadHandle thread, DWORD ms);

// The handle of the calling thread, or 0 when it was not started by CreateThread.
ThreadHandle GetCurrentThreadHandle();

// Makes every following CreateThread fail (true) or work again (false).
void SetCreateThreadFailureForTesting(bool fail);

}  // namespace os
