// "TX_peer_exchange" bodies as a peer may send them.
#include <cstdlib>

#include "extensions/ExtensionMessages.h"

using namespace TrelvanixExtension;

// Feeds arbitrary bytes to the TX_peer_exchange decoder as one message body, then aborts if the
// decoded message breaks the rule checked for its kind.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const lt::span<const char> body(reinterpret_cast<const char*>(data), long(size));
    const tx_pex_message m = decode_tx_pex_message(body);
    switch (m.kind) {
    case tx_pex_kind::request:
        // A request is accepted only from a body of exactly five bytes, and its count must not be
        // zero.
        if (size != 5 || m.count == 0) std::abort();
        break;
    case tx_pex_kind::peer_list: {
        if (m.peers.size() > max_tx_pex_list_peers) std::abort();
        // The peers survive a round trip through the sender's frame.
        const tx_pex_message again = decode_tx_pex_message(frame_body(encode_tx_pex_list(1, m.peers)));
        if (again.peers != m.peers) std::abort();
        break;
    }
    case tx_pex_kind::no_peers:
        break;
    case tx_pex_kind::invalid:
        // An invalid message must carry a real error code.
        if (m.error == TrelvanixErrors::no_error) std::abort();
        break;
    }
    return 0;
}
