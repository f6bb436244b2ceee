// Adapters that come and go while discovery runs: a port that gained an
// address is searched at once without a new run (the products already listed
// stay), and a port that went away has its socket closed while the receiver
// may be reading it.
//
// The receiver reads a socket, and anyone sends on one, only under
// AdapterSocketsLock, and reads the socket from AdapterSockets under it each
// time; closing takes the socket out of the array under the lock and closes
// it after. So no thread ever reads or sends on the number of a closed
// descriptor, which the system soon gives to another one. All but the
// receiver's calls run on the GUI thread.
#pragma once

#include <mutex>

// Held around each read of a socket and each send (recursive: SendKXFind
// sends through SendDatagram).
std::recursive_mutex& AdapterSocketsLock();

// FindRequests on adapter `index` now and on each of the receiver's passes
// for a first-answer window. 1 when the running receiver does it and keeps
// what it has listed; 0 when no run has listed anything, and a new run
// (BeginKXFind) loses nothing and asks on every adapter.
int SearchKXFindAdapter(int index);

// The receiver, on each pass after its own first-answer window: the
// FindRequests of the adapter searches still running.
void RepeatAdapterSearches();

// Closes the socket of adapter `index` (its record and row stay). 1 when
// there was one.
int DropKXFindAdapter(int index);

// The record at `index` holds another address now: it gets a socket for it
// (a record after the last counted one is counted, as AddKXFindAdapter does).
// Before the first BeginKXFind there is nothing to do. 1 when the record is
// (or will be) used.
int ReopenKXFindAdapter(int index);
