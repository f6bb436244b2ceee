// Adapters that come and go while discovery runs: a port that went away has
// its socket closed while the receiver may be reading it, and one whose
// address changed gets a socket for its new one. (A port that gained an
// address is searched within the running run: SearchKXFindAdapter, kx_find.h.)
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

// Closes the socket of adapter `index` (its record and row stay). 1 when
// there was one.
int DropKXFindAdapter(int index);

// The record at `index` holds another address now: it gets a socket for it
// (a record after the last counted one is counted, as AddKXFindAdapter does).
// Before the first BeginKXFind there is nothing to do. 1 when the record is
// (or will be) used.
int ReopenKXFindAdapter(int index);
