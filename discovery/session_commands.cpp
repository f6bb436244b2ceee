#include "discovery/session_commands.h"

// Placeholder until the session work lands: it replaces this file with the
// handling of accept, deny, address change, ARP refresh, close and notices.
// Until then no device command has any effect.
int HandleSessionCommand(const std::uint8_t*) {
  return 200;
}
