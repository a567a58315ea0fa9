// The HTML shown by the two database search dialogs, built from plain
// values. Every text that comes from the database, a torrent file or a
// peer goes through HtmlText, so no stored or remote text can become markup.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TrelvanixDatenbank {

// Text as HTML: & < > " ' as entities, NUL and control characters as
// U+FFFD; bytes that are not UTF-8 read as Windows-1252.
std::string HtmlText(std::string_view text);

// The LIKE pattern of a typed search text: '%' and '_' escaped, then '*'
// to '%' and '?' to '_'.
std::string LikePattern(std::string_view typed);

// One torrent row as the local search shows it.
struct SSeitenZeile {
    std::uint32_t id = 0;
    std::string name;        // UTF-8
    std::string destination; // UTF-8
    std::string infoHash;
    std::optional<std::time_t> start, end;
    bool finished = false;
    std::uint64_t uploaded = 0, downloaded = 0;
};

// The result table of a search ("Query returned ..." below it).
std::string BuildSearchResult(const std::vector<SSeitenZeile>& rows);

// The same page in parts, so that a long list can be shown a screenful at
// a time: `head` opens the table and holds its header row, `rows` holds one
// table row per match, `tail` closes the table and says how many matched.
struct SSuchErgebnisSeite {
    std::string head;
    std::vector<std::string> rows;
    std::string tail;
    // head, every row and tail: BuildSearchResult's page.
    std::string Joined() const;
};
SSuchErgebnisSeite BuildSearchResultParts(const std::vector<SSeitenZeile>& rows);

// The details of one torrent: its row, what its metadata says (when the
// bytes decode within the add path's limits), and its stored peers.
std::string BuildTorrentDetails(const SSeitenZeile& row, std::string_view metadata,
                                const std::vector<std::pair<std::string, std::uint32_t>>& peers);

// "Adding torrent with database id N".
std::string BuildAddingText(std::uint32_t id);

// A followed link of the local page: "?infoid=N" or "?loadid=N" with N a
// decimal number that fits 32 bits and ends the address.
enum class ELinkKind { none, info, load };
std::pair<ELinkKind, std::uint32_t> ParseLink(std::string_view address);

// ---- peer database query

struct SSeitenPeer {
    std::uint64_t id;   // names the peer's check box
    std::string client; // UTF-8
    std::string address;
};

// The peer list with one ticked check box each ("PID" + 16 hex digits).
std::string BuildPeerList(const std::vector<SSeitenPeer>& peers);
std::string CheckBoxId(std::uint64_t id);

// The start of a search, walking the listed peers in order: a peer whose
// box is ticked (`ticked`, by list position) is asked through `ask`, which
// returns false when that peer has left since the list was made; only a
// peer that was asked is named and counts. Once three were asked, a further
// entry in the list ends the walk with the limit text.
inline constexpr std::size_t kMostQueriedPeers = 3;
std::string BuildSearchStart(const std::vector<SSeitenPeer>& peers,
                             const std::function<bool(std::size_t)>& ticked,
                             const std::function<bool(const SSeitenPeer&)>& ask);

// One peer's answer, appended to what is shown. With a fault (a list entry
// of the answer that could not be read) the torrents before it are shown,
// then the fault on a line of its own in place of the comment.
std::string BuildPeerAnswer(std::string_view client, std::string_view address, std::string_view comment,
                            const std::vector<std::pair<std::string, std::string>>& torrents,
                            std::string_view fault = {});

} // namespace TrelvanixDatenbank
