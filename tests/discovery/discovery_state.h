// Discovery's tables, session words and sockets are process-wide; every
// discovery test starts from them as they are at load and leaves them so.
#pragma once

#include "core/adapter_table.h"
#include "core/product_table.h"
#include "core/session_state.h"
#include "discovery/kx_find.h"

inline void ResetDiscoveryState() {
  ResetAdapterTable();
  ClearProductTable();
  ResetSessionState();
  ResetDiscoveryForTesting();
}

// Stops a receiver the test started, then forgets sockets and session words.
inline void StopDiscoveryAndReset() {
  EndKXFind();
  ResetDiscoveryForTesting();
  ResetSessionState();
}
