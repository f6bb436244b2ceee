// Starting, restarting and stopping discovery, and the list views it writes.
// All of these run on the GUI thread.
#pragma once

#include "platform/ui/list_view.h"

// The lists registered by AttachLists: products (the only one discovery
// writes), routes (kept for the host-network side) and adapters
// (AdapterListView in core/adapter_table.h; its row count is the number of
// adapters discovery uses).
extern os::ListView* ProductsListView;
extern os::ListView* RouteListView;

void AttachLists(os::ListView* products, os::ListView* routes, os::ListView* adapters);

// Opens the sockets on the first call, replaces a running receiver by a new one
// and broadcasts a FindRequest on every adapter. 1 when a receiver was
// started, 0 (after telling the user) when the thread could not be created.
int BeginKXFind();

// A record added to the Adapter table after the sockets were opened (a port
// that got its address later) gets its socket and is counted; the next run
// broadcasts on it. Before the first BeginKXFind there is nothing to do: that
// opens every listed adapter's socket. 1 when the record is (or will be) used.
int AddKXFindAdapter(int index);

// Asks on the adapter at `index` (taken in by AddKXFindAdapter) within the
// running run: a FindRequest now, and one on every pass for a first-answer
// window of its own. The products listed stay. 0 when no run is searching
// (it ended, unanswered): a new run asks on every adapter, this one included.
int SearchKXFindAdapter(int index);

// Stops the receiver for good and closes the sockets. Returns at once, leaving
// the sockets open, when no receiver runs.
void EndKXFind();

// Back to the state before the first BeginKXFind; for tests.
void ResetDiscoveryForTesting();
