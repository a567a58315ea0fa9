// The wire messages of the database query extension "tx_db_query" and the
// rules of answering a query, as plain functions.
//
// Frames: 4-byte length, 20, the receiver's id, then a bencoded dictionary:
// a query holds "info hash" (empty or 40 hexadecimal digits) and "name" (a
// pattern with '*' and '?'); an answer holds "result", a dictionary of
// "comment" and, when torrents matched, the lists "info hashs" and "names".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <libtorrent/span.hpp>

#include "extensions/ExtensionMessages.h"

namespace TrelvanixExtension {

inline constexpr char db_query_extension_name[] = "tx_db_query";
inline constexpr int db_query_receive_id = 9;
inline constexpr int max_db_query_body = 1048576;
// At most this many torrents go into one answer, and are taken from one.
inline constexpr std::size_t max_db_query_torrents = 50;
// Texts of an answer (comment, hashes, names) are cut to this many bytes.
inline constexpr std::size_t max_db_query_text = 1024;

// One torrent of an answer: info hash text and name (UTF-8).
using db_query_torrent = std::pair<std::string, std::string>;

// The MySQL LIKE pattern of a query's name: '%' and '_' are escaped, '*'
// becomes '%' and '?' becomes '_'; nothing when the name holds a character
// a name pattern may not hold (anything below '0' but '.', the grave
// accent, every byte from 0x80 up).
std::optional<std::string> db_query_like_pattern(std::string_view name);

// The comment refusing a query's info hash, or empty when it is fine
// (empty, or 40 hexadecimal digits).
std::string db_query_hash_problem(std::string_view infoHash);

// The comment of a search that found `count` torrents (count is at most
// max_db_query_torrents).
std::string db_query_result_comment(std::size_t count);

// The longest leading part of `text` of at most `limit` bytes that ends on
// a UTF-8 character boundary.
std::string cut_utf8(std::string_view text, std::size_t limit);

enum class db_query_kind { query, answer, no_keywords, invalid };

struct db_query_message {
    db_query_kind kind = db_query_kind::invalid;
    // query: both texts (a missing key is empty)
    std::string info_hash;
    std::string name;
    // answer: the comment (empty when missing) and the torrents, a pair
    // from "info hashs" and "names" while both lists have entries (at most
    // max_db_query_torrents, texts cut to max_db_query_text bytes). An
    // answer whose "result" is no dictionary, or whose comment is no text,
    // is invalid.
    std::string comment;
    std::vector<db_query_torrent> torrents;
    // answer: when an info hash or name is no text (or "info hashs" or
    // "names" no list), what is wrong; `torrents` then holds the pairs
    // before it. Empty when the lists read.
    std::string fault;
};

// Decodes a complete body. A body holding "result" is an answer, even when
// it also holds query keys.
db_query_message decode_db_query_body(lt::span<const char> body);

std::string encode_db_query_body(std::string_view infoHash, std::string_view name);
std::string encode_db_query_answer_body(std::string_view comment,
                                        const std::vector<db_query_torrent>& torrents);
frame encode_db_query_frame(int peer_id, std::string_view body);

} // namespace TrelvanixExtension
