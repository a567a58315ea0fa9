// The wire messages of the program's peer-protocol extensions, as plain
// functions: decoders that never read beyond the body they are given and
// encoders that build complete frames (4-byte length, 20, extension id, body).
// The plugins call them on libtorrent's network thread; tests and fuzz
// targets call them directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <libtorrent/address.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/pex_flags.hpp>
#include <libtorrent/socket.hpp>
#include <libtorrent/span.hpp>

#include "app/ErrorCategory.h"

namespace TrelvanixExtension {

// Names and the ids under which this side receives each extension. The
// library handles incoming extended ids 3, 4, 7 and 8 itself, so chat and
// the program's peer exchange use 10 and 11.
inline constexpr char chat_extension_name[] = "LT_chat";
inline constexpr char tx_pex_extension_name[] = "TX_peer_exchange";
inline constexpr char ut_pex_extension_name[] = "ut_pex";
inline constexpr int chat_receive_id = 10;
inline constexpr int tx_pex_receive_id = 11;
inline constexpr int ut_pex_receive_id = 1;

// Limits of the message bodies (the part after the extended id).
inline constexpr int max_chat_body = 1024;
inline constexpr int max_tx_pex_body = 512000;
inline constexpr int max_ut_pex_body = 500 * 1024;

// At most this many peers are taken from one peer list.
inline constexpr std::size_t max_tx_pex_list_peers = 20;
inline constexpr std::size_t max_ut_pex_v4_peers = 10;
inline constexpr std::size_t max_ut_pex_v6_peers = 100;
// At most this many peers are written into one ut_pex message.
inline constexpr std::size_t max_ut_pex_added = 100;

// The extension-names text of a peer grows to this many bytes at most.
inline constexpr std::size_t max_extension_names_text = 1024;

using frame = std::vector<char>;

// ---- extension handshake -------------------------------------------------

// The id the peer assigned to `name` in the dictionary "m" of its extension
// handshake; -1 when the handshake is not a dictionary, has no dictionary
// "m", or the key is missing, not an integer or outside 0..255 (an id must
// fit the one id byte of the frame).
int find_extension_id(const lt::bdecode_node& handshake, std::string_view name);

// True when the dictionary "m" holds `name` with a value of any type.
bool has_extension_key(const lt::bdecode_node& handshake, std::string_view name);

// Appends the keys of the handshake's dictionary "m", in message order, to
// `names`, joined by "/". Control characters are removed from the keys; a
// key that would take the text beyond max_extension_names_text ends the
// walk. A handshake without a dictionary "m" leaves `names` as it is.
void append_extension_names(const lt::bdecode_node& handshake, std::string& names);

// ---- LT_chat ---------------------------------------------------------------

// The text of a complete chat body: the value "msg" of a bencoded
// dictionary, empty when the key is missing. No value for a body that is not
// valid bencoding, not a dictionary, or whose "msg" is not a string.
std::optional<std::string> decode_chat_message(lt::span<const char> body);

// The longest leading part of `text` that ends on a UTF-8 character boundary
// and whose chat body stays within max_chat_body bytes.
std::string_view fit_chat_text(std::string_view text);

// The frame of a chat message for the peer's id of "LT_chat".
frame encode_chat_message(int peer_id, std::string_view text);

// ---- TX_peer_exchange -------------------------------------------------------

enum class tx_pex_kind { request, peer_list, no_peers, invalid };

struct tx_pex_message {
    tx_pex_kind kind = tx_pex_kind::invalid;
    // request: the count asked for (never 0).
    std::uint32_t count = 0;
    // peer_list: the peers to add, in list order, from the first
    // max_tx_pex_list_peers entries; an entry whose port is 0 or above 65535
    // is left out, the entries around it stay.
    std::vector<lt::tcp::endpoint> peers;
    // peer_list: the list was no bencoded list and is ignored.
    bool ignored = false;
    // peer_list: an entry without an integer "port" or a string "ip" holding
    // an address ended the list; the entries before it are in `peers`.
    bool stopped_at_bad_entry = false;
    // invalid: the error that closes the connection.
    TrelvanixErrors::error_code_enum error = TrelvanixErrors::no_error;
};

// Decodes a complete body. An empty body or an unknown type byte is
// unknown_pex_message, a request that is not exactly 5 bytes with a non-zero
// count is invalid_pex_request.
tx_pex_message decode_tx_pex_message(lt::span<const char> body);

frame encode_tx_pex_request(int peer_id, std::uint32_t count);
frame encode_tx_pex_no_peers(int peer_id);
frame encode_tx_pex_list(int peer_id, const std::vector<lt::tcp::endpoint>& peers);

// ---- ut_pex -----------------------------------------------------------------

struct ut_pex_peer {
    lt::tcp::endpoint endpoint;
    lt::pex_flags_t flags;
    bool operator==(const ut_pex_peer&) const = default;
};

struct ut_pex_message {
    // false: not valid bencoding or not a dictionary (invalid_pex_message).
    bool valid = false;
    // The peers to add: the IPv4 choice first, then the IPv6 peers.
    std::vector<ut_pex_peer> peers;
};

// Decodes a complete body from the peer at `sender`. Of "added" at most
// max_ut_pex_v4_peers peers are taken, spread over the list; of "added6" at
// most max_ut_pex_v6_peers. Peers the sender may not make us dial
// (IsDialablePeer) are passed over.
ut_pex_message decode_ut_pex_message(lt::span<const char> body, const lt::address& sender);

// The IPv4 choice alone: n = size of `flags`, which must be the size of
// `added` / 6; min(n, 10) entries are visited with a stride that spreads
// them over the list (a passed-over entry skips nothing).
std::vector<ut_pex_peer> choose_ut_pex_v4_peers(std::string_view added, std::string_view flags,
                                                const lt::address& sender);

// Builds the bencoded ut_pex bodies. A full list leaves "dropped" and
// "dropped6" empty.
std::string encode_ut_pex_body(const std::vector<ut_pex_peer>& added,
                               const std::vector<lt::tcp::endpoint>& dropped);
frame encode_ut_pex_frame(int peer_id, std::string_view body);

// The full list sent first on a connection: the first max_ut_pex_added of
// the torrent's peers.
std::string build_ut_pex_full_body(const std::vector<ut_pex_peer>& current);

// The difference sent afterwards. `current` are the torrent's peers in
// connection order, `previous` the peers of the last difference (replaced by
// the peers sent so far that are still here). Added are the current peers not
// in `previous` (at most max_ut_pex_added; the others are added next time),
// dropped those of `previous` that are gone.
struct ut_pex_diff {
    std::string body;
    int peers_in_message = 0; // added + dropped; 0 means nothing to send
};
ut_pex_diff build_ut_pex_diff(const std::vector<ut_pex_peer>& current, std::set<lt::tcp::endpoint>& previous);

// ---- shared ------------------------------------------------------------------

// The body of a frame: everything after the length, 20 and the id byte.
lt::span<const char> frame_body(const frame& f);

} // namespace TrelvanixExtension
