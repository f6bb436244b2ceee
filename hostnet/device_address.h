// Whether an address may be a session's device, judged over the host's own
// address and route tables as they stand now.
#pragma once

#include "platform/iphlp/address_policy.h"

// `address` in network order. A route table that cannot be read counts as
// empty; an address table that cannot be read is replaced by the Adapter table
// taken at start-up, so the PC's own addresses and subnets are still known.
os::DeviceAddressKind JudgeDeviceAddress(os::DWORD address);
