// A session whose device's port goes away, or loses its address, while it runs.
#include <optional>
#include <string>

#include "core/session_state.h"
#include "session/port_texts.h"
#include "session/web_session.h"

std::optional<std::string> WebSession::EndOnLostPort(int adapterIndex, const std::string& port,
                                                     bool removed, const std::string& address) {
  if (SessionState.load() == SessionIdle) return std::nullopt;
  const std::optional<SessionDeviceRecord> device = SessionDevice.Get();
  if (!device || device->AdapterIndex != adapterIndex) return std::nullopt;
  std::string text = kPortGoneStart + port;
  text += removed ? std::string(kPortRemoved) : kPortLostAddress + address;
  text += kPortSessionEnded + DeviceName() + kPortSessionEndedEnd;
  StopTimers();
  // No word to the device: nothing leaves by that port any more. The browser
  // a pending acceptance would open has no way to the device either.
  BrowserPending = 0;
  EndSessionOnHost();
  return text;
}
