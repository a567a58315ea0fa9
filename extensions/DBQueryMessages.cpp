/*
 * Builds and reads the bencoded bodies of the database query extension. decode_db_query_body sorts
 * a body into query, answer, no_keywords or invalid, capping answer texts with cut_utf8 and the
 * pair count. The encoders write the keys the decoder reads, and encode_db_query_frame wraps a
 * body for sending. The other helpers turn a query into a search pattern and its comment.
 */
#include "extensions/DBQueryMessages.h"

#include <algorithm>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>

namespace TrelvanixExtension {

// Wildcards and literal percent or underscore are mapped first, and every other byte is then
// checked. Example: "a*b?.txt" gives "a%b_.txt", while "a b" gives nothing.
std::optional<std::string> db_query_like_pattern(std::string_view name) {
    std::string out;
    for (char c : name) {
        switch (c) {
        case '%':
            out += "\\%";
            continue;
        case '_':
            out += "\\_";
            continue;
        case '*':
            out += '%';
            continue;
        case '?':
            out += '_';
            continue;
        default:
            break;
        }
        // As a signed char, every byte from 0x80 up is negative, so it fails the '0' test along
        // with the bytes below '0'; of those, only '.' is let through.
        signed char s = static_cast<signed char>(c);
        if ((s >= '0' && c != '`') || c == '.')
            out += c;
        else
            return std::nullopt;
    }
    return out;
}

std::string db_query_hash_problem(std::string_view infoHash) {
    if (infoHash.empty()) return {};
    // Any length other than 0 or 40 is refused before the digits are looked at; upper- and
    // lower-case hex digits both pass.
    if (infoHash.size() != 40) return "info hash length missmatch";
    for (char c : infoHash)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return "illegal character in info hash";
    return {};
}

std::string db_query_result_comment(std::size_t count) {
    if (count == 0) return "no matching torrent(s) found";
    // A count of max_db_query_torrents or more is reported as the limit rather than as a number,
    // since no more than that are taken.
    if (count >= max_db_query_torrents) return "result limited to 50 matching torrents";
    return std::to_string(count) + " matching torrent(s) found";
}

std::string cut_utf8(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // Example: "aé" is the bytes 61 C3 A9; with limit 2, text[2] is the continuation byte A9, so
    // end backs up to 1 and only "a" is kept.
    std::size_t end = limit;
    // Back up to the first byte of the character that the limit cuts.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end));
}

namespace {

// bdecode fails with an error on deeper nesting or on more than kTokenLimit tokens, which leaves
// the body invalid.
constexpr int kDepthLimit = 10;
constexpr int kTokenLimit = 10000;

} // namespace

db_query_message decode_db_query_body(lt::span<const char> body) {
    db_query_message m;
    lt::error_code ec;
    lt::bdecode_node root = lt::bdecode(body, ec, nullptr, kDepthLimit, kTokenLimit);
    if (ec || root.type() != lt::bdecode_node::dict_t) return m;
    lt::bdecode_node result = root.dict_find("result");
    if (result) {
        // An answer whose result or comment cannot be read is dropped whole
        // (kind invalid).
        if (result.type() != lt::bdecode_node::dict_t) return m;
        lt::bdecode_node comment = result.dict_find("comment");
        if (comment && comment.type() != lt::bdecode_node::string_t) return m;
        lt::bdecode_node hashes = result.dict_find("info hashs");
        lt::bdecode_node names = result.dict_find("names");
        auto text = [](const lt::bdecode_node& n) {
            const lt::string_view v = n.string_value();
            return cut_utf8(std::string_view(v.data(), v.size()), max_db_query_text);
        };
        m.kind = db_query_kind::answer;
        if (comment) m.comment = text(comment);
        // Without either list, the answer carries just its comment and no fault.
        if (!hashes || !names) return m;
        // A list entry of the wrong type ends the pairs there: those before
        // it are kept (the first max_db_query_torrents of them).
        if (hashes.type() != lt::bdecode_node::list_t) {
            m.fault = "the answer's info hashs are no list";
            return m;
        }
        if (names.type() != lt::bdecode_node::list_t) {
            m.fault = "the answer's names are no list";
            return m;
        }
        // Pairs are formed only while both lists have entries; the rest of the longer list is
        // ignored.
        const int n = std::min(hashes.list_size(), names.list_size());
        for (int i = 0; i < n; ++i) {
            lt::bdecode_node h = hashes.list_at(i), nm = names.list_at(i);
            if (h.type() != lt::bdecode_node::string_t || nm.type() != lt::bdecode_node::string_t) {
                m.fault = "the answer's " +
                          std::string(h.type() != lt::bdecode_node::string_t ? "info hash " : "name ") +
                          std::to_string(i + 1) + " is no text";
                return m;
            }
            // Entries past max_db_query_torrents are still type-checked but no longer stored.
            if (m.torrents.size() < max_db_query_torrents) m.torrents.emplace_back(text(h), text(nm));
        }
        return m;
    }
    lt::bdecode_node hash = root.dict_find("info hash");
    lt::bdecode_node name = root.dict_find("name");
    // A dictionary with neither query key nor result is its own kind, not invalid.
    if (!hash && !name) {
        m.kind = db_query_kind::no_keywords;
        return m;
    }
    if ((hash && hash.type() != lt::bdecode_node::string_t) ||
        (name && name.type() != lt::bdecode_node::string_t))
        return m; // invalid: ignored
    m.kind = db_query_kind::query;
    if (hash) m.info_hash = std::string(hash.string_value());
    if (name) m.name = std::string(name.string_value());
    return m;
}

std::string encode_db_query_body(std::string_view infoHash, std::string_view name) {
    lt::entry e(lt::entry::dictionary_t);
    e["info hash"] = std::string(infoHash);
    e["name"] = std::string(name);
    std::string out;
    lt::bencode(std::back_inserter(out), e);
    return out;
}

std::string encode_db_query_answer_body(std::string_view comment,
                                        const std::vector<db_query_torrent>& torrents) {
    lt::entry e(lt::entry::dictionary_t);
    lt::entry& result = e["result"];
    result = lt::entry(lt::entry::dictionary_t);
    result["comment"] = std::string(comment);
    // The lists are written only when something matched; the decoder reads their absence as an
    // answer without torrents.
    if (!torrents.empty()) {
        lt::entry::list_type hashes, names;
        for (const auto& t : torrents) {
            hashes.emplace_back(t.first);
            names.emplace_back(t.second);
        }
        result["info hashs"] = std::move(hashes);
        result["names"] = std::move(names);
    }
    std::string out;
    lt::bencode(std::back_inserter(out), e);
    return out;
}

frame encode_db_query_frame(int peer_id, std::string_view body) {
    frame f;
    // The length covers the two id bytes plus the body: a 10-byte body gives length 12 and a
    // 16-byte frame, written big-endian.
    const std::uint32_t length = std::uint32_t(2 + body.size());
    f.reserve(6 + body.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        f.push_back(char((length >> shift) & 0xFF));
    f.push_back(char(20));
    f.push_back(char(peer_id));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

} // namespace TrelvanixExtension
