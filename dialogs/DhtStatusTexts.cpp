/*
 * Formats the strings the DHT dialogs show; each function builds its text afresh and keeps no
 * state.
 */
#include "dialogs/DhtStatusTexts.h"

namespace TrelvanixDHT {

CStringW DhtEndpointText(const sockaddr_in& address) {
    const DWORD ip = GetSockAddrIp(address);
    CStringW text;
    text.Format(L"%u.%u.%u.%u:%u", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF,
                unsigned(GetSockAddrPort(address)));
    return text;
}

CStringW DhtListText(int list) {
    CStringW text;
    // Zero-padded to three digits so sorted list items follow number order; 1234 would still print
    // as four digits.
    text.Format(L"%03u", unsigned(list));
    return text;
}

CStringW DhtHashText(const NodeId& hash) {
    static const wchar_t digits[] = L"0123456789ABCDEF";
    CStringW text;
    // Each of the kIdSize bytes gives two digits, high nibble first: byte 0x3C gives "3C".
    for (size_t i = 0; i < kIdSize; ++i) {
        const unsigned byte = static_cast<unsigned char>(hash[int(i)]);
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

CStringW DhtTrackedText(std::size_t records) {
    CStringW text;
    text.Format(L"DHT tracks %u info hashs", unsigned(records));
    return text;
}

CStringW DhtPeersAfterText(std::size_t peers, DWORD firstPeerDelayMs) {
    CStringW text;
    // Milliseconds are cut down to whole seconds: 2999 shows as "2s".
    text.Format(L"%u Peers received after: %us", unsigned(peers), unsigned(firstPeerDelayMs / 1000));
    return text;
}

CStringW DhtPeerCountText(std::size_t peers) {
    CStringW text;
    text.Format(L"Peers: %u", unsigned(peers));
    return text;
}

CStringW DhtReceivedAfterText(DWORD firstPeerDelayMs) {
    CStringW text;
    text.Format(L"Peers received after: %us", unsigned(firstPeerDelayMs / 1000));
    return text;
}

CStringW DhtStatusLine(const CTime& when, const CStringW& message) {
    // %c is the locale's date and time form.
    return when.Format(L" %c  ") + message;
}

CStringW DhtCheckDbFound(const CStringW& entry, const CStringW& name) {
    return L"DB: '" + entry + L"' = '" + name + L"'";
}

CStringW DhtCheckDbNoRow(DWORD id) {
    CStringW text;
    text.Format(L"DB: Failed to retrieve data for ID %u", unsigned(id));
    return text;
}

CStringW DhtCheckDbNotFound(const CStringW& entry) {
    return L"DB: info hash '" + entry + L"' not found";
}

} // namespace TrelvanixDHT
