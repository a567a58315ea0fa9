// ut_pex bodies as a peer may send them. The first byte says whether the
// sender is local.
#include <cstdlib>

#include "app/PeerAddress.h"
#include "extensions/ExtensionMessages.h"

using namespace TrelvanixExtension;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const lt::address sender = lt::make_address(data[0] & 1 ? "192.168.1.9" : "5.6.7.8");
    const lt::span<const char> body(reinterpret_cast<const char*>(data + 1), long(size - 1));
    const ut_pex_message m = decode_ut_pex_message(body, sender);
    std::size_t v4 = 0, v6 = 0;
    for (const auto& peer : m.peers) {
        (peer.endpoint.address().is_v4() ? v4 : v6) += 1;
        if (!IsDialablePeer(peer.endpoint.address(), peer.endpoint.port(), sender)) std::abort();
    }
    if (v4 > max_ut_pex_v4_peers || v6 > max_ut_pex_v6_peers) std::abort();
    // The raw choice on the same bytes, split in two halves.
    const std::string_view all(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t half = all.size() * 6 / 7;
    if (choose_ut_pex_v4_peers(all.substr(0, half), all.substr(half), sender).size() >
        max_ut_pex_v4_peers)
        std::abort();
    return 0;
}
