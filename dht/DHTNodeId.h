// The node's own id, kept in the settings as "DHT ID" (section "DHT").
#pragma once

#include "dht/DHTTypes.h"

namespace TrelvanixDHT {

// The stored id when it is exactly 20 bytes; otherwise 20 bytes from the
// secure random source, stored for the next run.
NodeId LoadOrCreateNodeId();

} // namespace TrelvanixDHT
