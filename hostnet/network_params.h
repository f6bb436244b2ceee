// The network parameters report of the Network Information window.
#pragma once

#include "platform/ui/text_control.h"

// Reads the host's parameters into NetworkParamsBuffer and sets the report as
// the control's text: 1. After a message, 0 and the control keeps its text.
int DoGetNetworkParams(os::TextControl& control);

// Releases NetworkParamsBuffer (discovery's shut-down calls it).
void ReleaseNetworkParamsBuffer();
