// The texts the DHT status dialogs show: node and peer addresses, list
// numbers, hashes, the status line and the "Check DB" answers.
#pragma once

#include <cstddef>

#include "dht/DHTTypes.h"
#include "platform/CStringW.h"
#include "platform/Time.h"

namespace TrelvanixDHT {

// "a.b.c.d:port", the port in host order.
CStringW DhtEndpointText(const sockaddr_in& address);
// The list index as three digits ("007").
CStringW DhtListText(int list);
// 40 upper-case hexadecimal digits.
CStringW DhtHashText(const NodeId& hash);
// The list box entry of the node's own table.
inline const wchar_t* const kMasterTableText = L"Master Table";
// "DHT tracks N info hashs".
CStringW DhtTrackedText(std::size_t records);
// The peers item of the status dialog: "N Peers received after: Ss".
CStringW DhtPeersAfterText(std::size_t peers, DWORD firstPeerDelayMs);
// The torrent status dialog's items: "Peers: N" and "Peers received after: Ss".
CStringW DhtPeerCountText(std::size_t peers);
CStringW DhtReceivedAfterText(DWORD firstPeerDelayMs);
// The status line: the local time (" %c  ") followed by the message.
CStringW DhtStatusLine(const CTime& when, const CStringW& message);

// What "Check DB" found for an entry.
CStringW DhtCheckDbFound(const CStringW& entry, const CStringW& name);
CStringW DhtCheckDbNoRow(DWORD id);
CStringW DhtCheckDbNotFound(const CStringW& entry);

} // namespace TrelvanixDHT
