/*
 * Builds and parses the wire bodies of three extension messages, LT_chat, TX_peer_exchange and
 * ut_pex, and reads the peer's extension handshake. Every outgoing frame starts with frame_header:
 * a four-byte big-endian length, the extended-message id and the peer's id for the extension, then
 * the body; frame_body strips those six bytes again. Decoders bound their work: bdecode depth is
 * limited and peer lists stop at fixed maxima. ut_pex peers are judged by IsDialablePeer before
 * they are returned. The ut_pex diff keeps the set of endpoints already sent, so later messages
 * carry only additions and drops.
 */
#include "extensions/ExtensionMessages.h"

#include <algorithm>
#include <array>

#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>

#include "app/PeerAddress.h"

namespace TrelvanixExtension {

namespace {

// The extension-protocol message id. The byte after it selects the extension by the id the peer
// chose in its handshake.
constexpr char extended_message = 20;

// Dictionaries and lists of the extension messages are shallow; the limit
// keeps a hostile body from making the decoder work hard.
constexpr int bdecode_depth_limit = 20;

bool decode(lt::span<const char> body, lt::bdecode_node& out) {
    lt::error_code ec;
    // A body that decodes may still be any bencoded value, so callers check the root's type
    // themselves.
    out = lt::bdecode(body, ec, nullptr, bdecode_depth_limit);
    return !ec;
}

// Big-endian. Example: 0x00000105 is written as the bytes 00 00 01 05.
void put_uint32(frame& f, std::uint32_t value) {
    f.push_back(char((value >> 24) & 0xFF));
    f.push_back(char((value >> 16) & 0xFF));
    f.push_back(char((value >> 8) & 0xFF));
    f.push_back(char(value & 0xFF));
}

std::uint32_t get_uint32(const char* p) {
    // Reading through unsigned char keeps bytes of 0x80 and above from sign-extending. p must have
    // four readable bytes.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t(u[0]) << 24) | (std::uint32_t(u[1]) << 16) | (std::uint32_t(u[2]) << 8) |
           std::uint32_t(u[3]);
}

// The frame header for a body of `body_size` bytes.
frame frame_header(int peer_id, std::size_t body_size) {
    frame f;
    // Six header bytes: the length, the message id and the extension id.
    f.reserve(6 + body_size);
    // The length counts the two id bytes plus the body. Example: a 5-byte body gives length 7 and
    // an 11-byte frame.
    put_uint32(f, std::uint32_t(2 + body_size));
    f.push_back(extended_message);
    f.push_back(char(peer_id & 0xFF));
    return f;
}

lt::tcp::endpoint read_v4_endpoint(const char* p) {
    // p must hold six readable bytes: four of address, then a big-endian port.
    lt::address_v4::bytes_type bytes;
    std::copy(p, p + 4, bytes.begin());
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return {lt::address_v4(bytes), std::uint16_t((u[4] << 8) | u[5])};
}

lt::tcp::endpoint read_v6_endpoint(const char* p) {
    // p must hold eighteen readable bytes: sixteen of address, then a big-endian port.
    lt::address_v6::bytes_type bytes;
    std::copy(p, p + 16, bytes.begin());
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return {lt::address_v6(bytes), std::uint16_t((u[16] << 8) | u[17])};
}

// Writes 6 or 18 bytes in the same layout that read_v4_endpoint and read_v6_endpoint read.
void write_endpoint(const lt::tcp::endpoint& endpoint, std::string& out) {
    const lt::address a = endpoint.address();
    if (a.is_v4()) {
        const auto bytes = a.to_v4().to_bytes();
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } else {
        const auto bytes = a.to_v6().to_bytes();
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    out.push_back(char(endpoint.port() >> 8));
    out.push_back(char(endpoint.port() & 0xFF));
}

bool is_control(unsigned char c) {
    // Bytes below space, and DEL.
    return c < 0x20 || c == 0x7F;
}

// libtorrent's string_view is Boost's.
std::string_view std_view(lt::string_view s) {
    return {s.data(), s.size()};
}
// The view borrows the bytes and is valid only while the source string lives.
lt::string_view lt_view(std::string_view s) {
    return {s.data(), s.size()};
}

} // namespace

// ---- extension handshake ---------------------------------------------------

int find_extension_id(const lt::bdecode_node& handshake, std::string_view name) {
    // Returns -1 when the handshake is not a dict, has no "m" dict, lacks the name as an integer,
    // or gives an id outside 0 to 255. An id of 0 is returned as it stands.
    if (handshake.type() != lt::bdecode_node::dict_t) return -1;
    const lt::bdecode_node messages = handshake.dict_find_dict("m");
    if (!messages) return -1;
    const lt::bdecode_node id = messages.dict_find_int(lt_view(name));
    if (!id) return -1;
    const std::int64_t value = id.int_value();
    if (value < 0 || value > 255) return -1;
    return int(value);
}

bool has_extension_key(const lt::bdecode_node& handshake, std::string_view name) {
    if (handshake.type() != lt::bdecode_node::dict_t) return false;
    const lt::bdecode_node messages = handshake.dict_find_dict("m");
    // True for any value type under the key, unlike find_extension_id, which needs an integer.
    return messages && messages.dict_find(lt_view(name));
}

void append_extension_names(const lt::bdecode_node& handshake, std::string& names) {
    if (handshake.type() != lt::bdecode_node::dict_t) return;
    const lt::bdecode_node messages = handshake.dict_find_dict("m");
    if (!messages) return;
    // Keys are joined with '/' after their control bytes are removed. Example: "ut_pex" plus
    // "LT_chat" grows the text to 6+1+7=14 bytes.
    for (int i = 0; i < messages.dict_size(); ++i) {
        std::string key;
        for (char c : messages.dict_at(i).first)
            if (!is_control(static_cast<unsigned char>(c))) key.push_back(c);
        const std::size_t grown = names.size() + (names.empty() ? 0 : 1) + key.size();
        // The first key that would pass the limit ends the loop, so later keys are left out even
        // if they are shorter.
        if (grown > max_extension_names_text) return;
        if (!names.empty()) names.push_back('/');
        names += key;
    }
}

// ---- LT_chat -----------------------------------------------------------------

std::optional<std::string> decode_chat_message(lt::span<const char> body) {
    lt::bdecode_node root;
    // Input that does not decode, or is not a dictionary, yields none.
    if (!decode(body, root) || root.type() != lt::bdecode_node::dict_t) return std::nullopt;
    const lt::bdecode_node msg = root.dict_find("msg");
    // A dictionary without "msg" counts as a message with empty text.
    if (!msg) return std::string();
    if (msg.type() != lt::bdecode_node::string_t) return std::nullopt;
    return std::string(msg.string_value());
}

std::string_view fit_chat_text(std::string_view text) {
    // The body is "d3:msg" <length> ":" <text> "e".
    auto body_size = [](std::size_t n) { return 6 + std::to_string(n).size() + 1 + n + 1; };
    std::size_t n = std::min(text.size(), std::size_t(max_chat_body));
    while (n > 0 && body_size(n) > std::size_t(max_chat_body))
        --n;
    // Do not cut a UTF-8 sequence: step back over continuation bytes.
    if (n < text.size()) {
        // text[n] is the first byte cut off. If it is a continuation byte, the cut falls inside a
        // sequence, so n steps back onto that sequence's lead byte and leaves it out too.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    return text.substr(0, n);
}

frame encode_chat_message(int peer_id, std::string_view text) {
    lt::entry e(lt::entry::dictionary_t);
    // Bencoding gives "d3:msg<len>:<text>e", the layout that fit_chat_text measures. The text is
    // encoded whole here; fit_chat_text is what bounds it.
    e["msg"] = std::string(text);
    std::string body;
    lt::bencode(std::back_inserter(body), e);
    frame f = frame_header(peer_id, body.size());
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// ---- TX_peer_exchange ----------------------------------------------------------

tx_pex_message decode_tx_pex_message(lt::span<const char> body) {
    // The first byte picks the kind: 0 is a request, 1 a peer list, 2 no peers.
    tx_pex_message m;
    if (body.empty()) {
        m.error = TrelvanixErrors::unknown_pex_message;
        return m;
    }
    switch (static_cast<unsigned char>(body[0])) {
    case 0:
        // A request is exactly the kind byte plus a four-byte big-endian count, and a count of
        // zero is refused.
        if (body.size() != 5) {
            m.error = TrelvanixErrors::invalid_pex_request;
            return m;
        }
        m.count = get_uint32(body.data() + 1);
        if (m.count == 0) {
            m.error = TrelvanixErrors::invalid_pex_request;
            return m;
        }
        m.kind = tx_pex_kind::request;
        return m;
    case 1: {
        m.kind = tx_pex_kind::peer_list;
        lt::bdecode_node list;
        // A list that does not decode is marked ignored, not treated as a protocol error.
        if (!decode(body.subspan(1), list) || list.type() != lt::bdecode_node::list_t) {
            m.ignored = true;
            return m;
        }
        // At most max_tx_pex_list_peers entries are looked at; the rest are never read.
        const int n = std::min(list.list_size(), int(max_tx_pex_list_peers));
        for (int i = 0; i < n; ++i) {
            const lt::bdecode_node entry = list.list_at(i);
            lt::bdecode_node port, ip;
            if (entry.type() == lt::bdecode_node::dict_t) {
                port = entry.dict_find_int("port");
                ip = entry.dict_find_string("ip");
            }
            lt::error_code ec;
            lt::address address;
            if (port && ip) address = lt::make_address(std::string(ip.string_value()), ec);
            // The first malformed entry ends the list. Peers read before it are kept, and
            // stopped_at_bad_entry tells the caller.
            if (!port || !ip || ec) {
                m.stopped_at_bad_entry = true;
                break;
            }
            // A port no connection can use is never masked into one that it can.
            const std::int64_t number = port.int_value();
            // An out-of-range port skips only that entry; it does not end the list.
            if (number < 1 || number > 65535) continue;
            m.peers.emplace_back(address, std::uint16_t(number));
        }
        return m;
    }
    case 2:
        // Any bytes after the kind byte are not looked at.
        m.kind = tx_pex_kind::no_peers;
        return m;
    default:
        m.error = TrelvanixErrors::unknown_pex_message;
        return m;
    }
}

frame encode_tx_pex_request(int peer_id, std::uint32_t count) {
    // Body of 5 bytes: kind 0 and the count, the exact size decode_tx_pex_message accepts.
    frame f = frame_header(peer_id, 5);
    f.push_back(0);
    put_uint32(f, count);
    return f;
}

frame encode_tx_pex_no_peers(int peer_id) {
    frame f = frame_header(peer_id, 1);
    f.push_back(2);
    return f;
}

frame encode_tx_pex_list(int peer_id, const std::vector<lt::tcp::endpoint>& peers) {
    // Each peer is a dictionary of "ip" text and an integer "port", the form decode_tx_pex_message
    // reads back.
    lt::entry list(lt::entry::list_t);
    for (const auto& peer : peers) {
        lt::entry e(lt::entry::dictionary_t);
        e["ip"] = peer.address().to_string();
        e["port"] = lt::entry::integer_type(peer.port());
        list.list().push_back(std::move(e));
    }
    std::string encoded;
    lt::bencode(std::back_inserter(encoded), list);
    frame f = frame_header(peer_id, 1 + encoded.size());
    f.push_back(1);
    f.insert(f.end(), encoded.begin(), encoded.end());
    return f;
}

// ---- ut_pex ------------------------------------------------------------------

std::vector<ut_pex_peer> choose_ut_pex_v4_peers(std::string_view added, std::string_view flags,
                                                const lt::address& sender) {
    std::vector<ut_pex_peer> chosen;
    const std::size_t n = flags.size();
    // Needs one flag byte for each whole 6-byte record. Leftover bytes after the last record are
    // allowed, but a count mismatch yields nothing.
    if (n != added.size() / 6) return chosen;
    const std::size_t visits = std::min(n, max_ut_pex_v4_peers);
    // Example: n=100 gives stride 9. Entry 0 is read, and if it is accepted next moves to 10, so
    // accepted peers come from 0, 10, 20 and so on. A rejected entry advances next by one only.
    // Below n=20 the stride is 0 and entries are read in turn.
    const std::size_t stride = n / 10 != 0 ? n / 10 - 1 : 0;
    std::size_t next = 0;
    // visits counts every entry read, rejected ones included, so rejected entries use up the cap
    // too.
    for (std::size_t i = 0; i < visits && next < n; ++i) {
        const lt::tcp::endpoint endpoint = read_v4_endpoint(added.data() + 6 * next);
        const auto flag = static_cast<std::uint8_t>(flags[next]);
        ++next;
        if (!IsDialablePeer(endpoint.address(), endpoint.port(), sender)) continue;
        chosen.push_back({endpoint, lt::pex_flags_t(flag)});
        next += stride;
    }
    return chosen;
}

ut_pex_message decode_ut_pex_message(lt::span<const char> body, const lt::address& sender) {
    ut_pex_message m;
    lt::bdecode_node root;
    if (!decode(body, root) || root.type() != lt::bdecode_node::dict_t) return m;
    // valid is set for any dictionary root, even one with no peer keys.
    m.valid = true;

    const lt::bdecode_node added = root.dict_find_string("added");
    const lt::bdecode_node added_f = root.dict_find_string("added.f");
    if (added && added_f)
        m.peers = choose_ut_pex_v4_peers(std_view(added.string_value()), std_view(added_f.string_value()),
                                         sender);

    const lt::bdecode_node added6 = root.dict_find_string("added6");
    const lt::bdecode_node added6_f = root.dict_find_string("added6.f");
    if (added6 && added6_f) {
        const std::string_view a = std_view(added6.string_value());
        const std::string_view f = std_view(added6_f.string_value());
        // IPv6 entries are taken in order without sampling, up to max_ut_pex_v6_peers entries
        // read. They are judged by the same rule as IPv4.
        if (f.size() == a.size() / 18) {
            const std::size_t n = std::min(f.size(), max_ut_pex_v6_peers);
            for (std::size_t i = 0; i < n; ++i) {
                const lt::tcp::endpoint endpoint = read_v6_endpoint(a.data() + 18 * i);
                if (!IsDialablePeer(endpoint.address(), endpoint.port(), sender)) continue;
                m.peers.push_back({endpoint, lt::pex_flags_t(static_cast<std::uint8_t>(f[i]))});
            }
        }
    }
    return m;
}

std::string encode_ut_pex_body(const std::vector<ut_pex_peer>& added,
                               const std::vector<lt::tcp::endpoint>& dropped) {
    lt::entry e(lt::entry::dictionary_t);
    // Each of the six keys is always present, possibly as an empty string. Each address family
    // goes to its own key, with flag bytes kept parallel to the endpoints.
    std::string& a4 = e["added"].string();
    std::string& f4 = e["added.f"].string();
    std::string& a6 = e["added6"].string();
    std::string& f6 = e["added6.f"].string();
    std::string& d4 = e["dropped"].string();
    std::string& d6 = e["dropped6"].string();
    for (const auto& peer : added) {
        const bool v4 = peer.endpoint.address().is_v4();
        write_endpoint(peer.endpoint, v4 ? a4 : a6);
        (v4 ? f4 : f6).push_back(char(static_cast<std::uint8_t>(peer.flags)));
    }
    for (const auto& endpoint : dropped)
        write_endpoint(endpoint, endpoint.address().is_v4() ? d4 : d6);
    std::string body;
    lt::bencode(std::back_inserter(body), e);
    return body;
}

frame encode_ut_pex_frame(int peer_id, std::string_view body) {
    // The body is carried as given; the frame length covers it.
    frame f = frame_header(peer_id, body.size());
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

std::string build_ut_pex_full_body(const std::vector<ut_pex_peer>& current) {
    // Only the first max_ut_pex_added peers are sent, in the order given.
    const std::size_t n = std::min(current.size(), max_ut_pex_added);
    return encode_ut_pex_body(std::vector<ut_pex_peer>(current.begin(), current.begin() + long(n)), {});
}

ut_pex_diff build_ut_pex_diff(const std::vector<ut_pex_peer>& current,
                              std::set<lt::tcp::endpoint>& previous) {
    std::set<lt::tcp::endpoint> dropped;
    // Swapping moves the previous set into `dropped`. Each current endpoint found there is still
    // present and is moved back, so what remains in `dropped` was sent before and is gone now.
    dropped.swap(previous);
    std::vector<ut_pex_peer> added;
    for (const auto& peer : current) {
        if (dropped.erase(peer.endpoint) != 0) { // sent before and still here
            previous.insert(peer.endpoint);
            continue;
        }
        // Peers past the cap are not put into previous, so the next diff sees them as new.
        if (added.size() >= max_ut_pex_added) continue; // added next time
        previous.insert(peer.endpoint);
        added.push_back(peer);
    }
    ut_pex_diff diff;
    // Example: previous {A,B} and current {B,C} give added C, dropped A, previous {B,C}, and a
    // count of 2.
    diff.peers_in_message = int(added.size() + dropped.size());
    diff.body = encode_ut_pex_body(added, std::vector<lt::tcp::endpoint>(dropped.begin(), dropped.end()));
    return diff;
}

// ---- shared --------------------------------------------------------------------

lt::span<const char> frame_body(const frame& f) {
    // A frame shorter than its six-byte header gives an empty span. Otherwise the result is
    // everything after the length, message id and extension id.
    if (f.size() < 6) return {};
    return lt::span<const char>(f.data() + 6, long(f.size() - 6));
}

} // namespace TrelvanixExtension
