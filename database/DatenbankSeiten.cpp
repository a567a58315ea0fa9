/*
 * Builds the HTML fragments of the database dialogs from plain row, peer and metadata values, and
 * parses the links those fragments carry. Every outside text is passed through AppendHtmlText,
 * which turns markup characters into entities and control characters into U+FFFD. The search
 * result comes in two forms that share kSearchHead, AppendSearchRow and SearchTail.
 * BuildSearchResult writes one pre-sized string, while BuildSearchResultParts keeps each row apart
 * and Joined concatenates them into the same text. Torrent details decode the metadata with
 * libtorrent's load limits and add the metadata and peer rows only when decoding succeeds.
 */
#include "database/DatenbankSeiten.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/torrent_info.hpp>

#include "platform/TextCodec.h"

namespace TrelvanixDatenbank {

namespace {

// The entity of a character that would be read as markup; null for others.
const char* Entity(unsigned c) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\'':
        return "&#39;";
    default:
        return nullptr;
    }
}

// NUL, the C0 and C1 controls and DEL are shown as U+FFFD.
bool IsControl(unsigned c) {
    // Covers 0x00–0x1F and 0x7F–0x9F, so tab and newline are replaced as well.
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// HtmlText appended to `out`.
void AppendHtmlText(std::string& out, std::string_view text) {
    // Plain ASCII, the usual case, is escaped byte by byte; anything else
    // is decoded first.
    const bool ascii =
        std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    // Each byte below 0x80 is a whole character, so no decoding is needed. For example, "a<b"
    // becomes "a&lt;b".
    if (ascii) {
        for (char c : text) {
            if (const char* entity = Entity(unsigned(c)))
                out += entity;
            else if (IsControl(unsigned(c)))
                out += "\xEF\xBF\xBD";
            else
                out += c;
        }
        return;
    }
    // Decoding first lets the checks see whole characters. A multi-byte sequence is never split,
    // and C1 controls such as U+0085 are found as characters rather than as stray bytes.
    std::wstring wide = TextCodec::DecodeUtf8OrCp1252(text);
    std::wstring escaped;
    escaped.reserve(wide.size());
    for (wchar_t c : wide) {
        // Entities are pure ASCII, so each byte widens to one wide character.
        if (const char* entity = Entity(unsigned(c)))
            while (*entity) escaped += wchar_t(*entity++);
        else
            escaped += IsControl(unsigned(c)) ? wchar_t(0xFFFD) : c;
    }
    // Everything is encoded back to UTF-8, so input read as Windows-1252 leaves here as UTF-8.
    out += TextCodec::EncodeUtf8(escaped);
}

} // namespace

std::string HtmlText(std::string_view text) {
    std::string out;
    // The reservation covers only the unescaped length; entities and re-encoding can grow the
    // string past it.
    out.reserve(text.size());
    AppendHtmlText(out, text);
    return out;
}

// Literal '%' and '_' are escaped before the wildcards are mapped, so a typed "50%*" becomes
// "50\%%". Only '*' and '?' act as wildcards.
std::string LikePattern(std::string_view typed) {
    std::string out;
    for (char c : typed) {
        if (c == '%')
            out += "\\%";
        else if (c == '_')
            out += "\\_";
        else if (c == '*')
            out += '%';
        else if (c == '?')
            out += '_';
        else
            out += c;
    }
    return out;
}

namespace {

const char kCell[] = "<td style=\"font-family:Tahoma; font-size: 11\">";
const char kCentredCell[] = "<td align=\"center\" style=\"font-family:Tahoma; font-size: 11\">";

// The local date and time, "-" without one.
void AppendTime(std::string& html, const std::optional<std::time_t>& t) {
    std::tm local{};
    // localtime_r writes into the caller's struct, so concurrent callers do not share a static
    // buffer. A time it cannot convert shows "-".
    if (!t || !localtime_r(&*t, &local)) {
        html += '-';
        return;
    }
    char buf[128];
    // "%c" is the locale's date and time format, which may contain non-ASCII text, hence the
    // escaping. A result of 0 means it was empty or did not fit in 128 bytes.
    size_t n = std::strftime(buf, sizeof(buf), "%c", &local);
    if (n)
        AppendHtmlText(html, std::string_view(buf, n));
    else
        html += '-';
}

std::string Time(const std::optional<std::time_t>& t) {
    std::string text;
    AppendTime(text, t);
    return text;
}

std::string Printf(const char* format, auto... args) {
    char buf[256];
    int n = std::snprintf(buf, sizeof(buf), format, args...);
    // A negative n (format error) yields an empty string. A longer result is cut to the 255 bytes
    // snprintf actually wrote; for example, n = 300 keeps 255.
    return std::string(buf, size_t(std::max(0, std::min(n, int(sizeof(buf) - 1)))));
}

// The list ends with "..." after its 21st entry.
template <class List, class Text> void AppendList(std::string& html, const List& list, Text text) {
    // A list of exactly 21 entries also gets the "..." line, because the check runs right after
    // the 21st entry is written.
    size_t n = 0;
    for (const auto& item : list) {
        html += "<li>" + text(item) + "</li>";
        if (++n == 21) {
            html += "<li>...</li>";
            break;
        }
    }
}

} // namespace

namespace {

const char kSearchHead[] =
    "<table border=\"0\" style=\"width:100%\">"
    "<tr><td align=\"center\"><b>Name</b></td><td align=\"center\"><b>Time</b></td>"
    "<td align=\"center\"><b>Destination</b></td><td align=\"center\"><b>Complete</b></td></tr>";

// Row number i of the result table.
void AppendSearchRow(std::string& html, const SSeitenZeile& r, size_t i) {
    // Even rows are white and odd rows grey. The index decides the colour, so both page forms
    // colour their rows alike.
    html += i % 2 ? "<tr style=\"background-color:#e0e0e0\">" : "<tr style=\"background-color:#ffffff\">";
    html += kCell;
    char id[32];
    // The longest text, 17 bytes of prefix, 10 digits and the closing 2 bytes, is 29 bytes and
    // fits the 32-byte buffer. This "?infoid=N" link is what ParseLink reads as ELinkKind::info.
    const int idLength = std::snprintf(id, sizeof(id), "<a href=\"?infoid=%u\">", r.id);
    html.append(id, size_t(idLength));
    AppendHtmlText(html, r.name);
    html += "</a></td>";
    html += kCentredCell;
    AppendTime(html, r.start);
    html += "</td>";
    html += kCell;
    AppendHtmlText(html, r.destination);
    html += "</td>";
    html += kCentredCell;
    html += r.finished ? "Yes" : "No";
    html += "</td></tr>";
}

size_t SearchRowSize(const SSeitenZeile& r) {
    // This is an estimate only: 400 bytes for the fixed markup, id and time, and double the text
    // for entities. A name of 20 bytes and a destination of 30 bytes reserve 500 bytes. A longer
    // row simply grows the string.
    return 400 + (r.name.size() + r.destination.size()) * 2;
}

std::string SearchTail(size_t rows) {
    return "</table><br />" + (rows == 0 ? std::string("Query returned no matching torrents")
                                         : Printf("Query returned %u matching torrents", unsigned(rows)));
}

} // namespace

SSuchErgebnisSeite BuildSearchResultParts(const std::vector<SSeitenZeile>& rows) {
    SSuchErgebnisSeite page;
    page.head = kSearchHead;
    page.rows.reserve(rows.size());
    // Each row gets its own string and reservation, and the index i keeps the colours identical to
    // BuildSearchResult.
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string& html = page.rows.emplace_back();
        html.reserve(SearchRowSize(rows[i]));
        AppendSearchRow(html, rows[i], i);
    }
    page.tail = SearchTail(rows.size());
    return page;
}

std::string SSuchErgebnisSeite::Joined() const {
    // The sizes are summed first so the joined page needs a single allocation.
    size_t size = head.size() + tail.size();
    for (const std::string& r : rows) size += r.size();
    std::string html;
    html.reserve(size);
    html += head;
    for (const std::string& r : rows) html += r;
    html += tail;
    return html;
}

std::string BuildSearchResult(const std::vector<SSeitenZeile>& rows) {
    // Built in place: a list of every stored torrent is megabytes long.
    std::string html = kSearchHead;
    // The extra 100 bytes cover the tail text.
    size_t size = html.size() + 100;
    for (const auto& r : rows) size += SearchRowSize(r);
    html.reserve(size);
    for (size_t i = 0; i < rows.size(); ++i) AppendSearchRow(html, rows[i], i);
    html += SearchTail(rows.size());
    return html;
}

std::string BuildTorrentDetails(const SSeitenZeile& r, std::string_view metadata,
                                const std::vector<std::pair<std::string, std::uint32_t>>& peers) {
    std::string html = "<table border=\"0\" style=\"width:100%\">";
    html += "<tr style=\"background-color:#e0e0ff\"><td>Name</td><td>" +
            Printf("<a href=\"?loadid=%u\"><b>", r.id) + HtmlText(r.name) + "</b></a></td></tr>";
    html +=
        "<tr style=\"background-color:#ffffff\"><td>Info Hash</td><td>" + HtmlText(r.infoHash) + "</td></tr>";
    html += Printf("<tr style=\"background-color:#e0e0e0\"><td>DB ID</td><td>%u</td></tr>", r.id);
    html += "<tr style=\"background-color:#ffffff\"><td>Destination</td><td>" + HtmlText(r.destination) +
            "</td></tr>";
    html += "<tr style=\"background-color:#e0e0e0\"><td>Complete</td><td>" +
            std::string(r.finished ? "Yes" : "No") + "</td></tr>";
    html += Printf("<tr style=\"background-color:#ffffff\"><td>Uploaded</td><td>%" PRIu64 " Bytes</td></tr>",
                   r.uploaded);
    html +=
        Printf("<tr style=\"background-color:#e0e0e0\"><td>Downloaded</td><td>%" PRIu64 " Bytes</td></tr>",
               r.downloaded);
    html += "<tr style=\"background-color:#ffffff\"><td>Time</td><td>" + Time(r.start) + " - " + Time(r.end);
    // A missing end or an end before the start prints no duration.
    if (r.start && r.end && *r.end >= *r.start) {
        // Worked example: 5430 seconds is 90.5 minutes, which rounds to 91. That gives
        // floor(91/60) = 1 and fmod(91, 60) = 31, printed as " (1:31h)".
        double minutes = std::round(double(*r.end - *r.start) / 60.0);
        html += Printf(" (%.0f:%02.0fh)", std::floor(minutes / 60.0), std::fmod(minutes, 60.0));
    }
    html += "</td></tr>";

    // The metadata, read with the limits of the add path; a file that does
    // not decode cuts the table short.
    lt::error_code ec;
    lt::load_torrent_limits limits;
    // Empty metadata or more bytes than max_buffer_size skips decoding entirely.
    if (!metadata.empty() && std::int64_t(metadata.size()) <= limits.max_buffer_size) {
        // The depth and token limits bound the work that a deeply nested or oversized bencoded
        // file can cause.
        lt::bdecode_node root = lt::bdecode({metadata.data(), std::ptrdiff_t(metadata.size())}, ec, nullptr,
                                            limits.max_decode_depth, limits.max_decode_tokens);
        if (!ec) {
            lt::torrent_info info(root, ec);
            if (!ec) {
                html += "<tr style=\"background-color:#e0e0e0\"><td>Comment</td><td>" +
                        HtmlText(info.comment()) + "</td></tr>";
                html += "<tr style=\"background-color:#ffffff\"><td>Created by</td><td>" +
                        HtmlText(info.creator()) + "</td></tr>";
                html += "<tr style=\"background-color:#e0e0e0\"><td>Trackers</td><td><dir>";
                AppendList(html, info.trackers(),
                           [](const lt::announce_entry& a) { return HtmlText(a.url); });
                html += "</dir></td></tr>";
                html += "<tr style=\"background-color:#ffffff\"><td>Files</td><td><dir>";
                const lt::file_storage& fs = info.files();
                std::vector<std::string> paths;
                // At most 21 non-pad paths are collected. When 21 or more exist, AppendList
                // receives exactly 21 and adds "...". Pad files never appear.
                for (lt::file_index_t f : fs.file_range()) {
                    if (paths.size() == 21) break;
                    if (!fs.pad_file_at(f)) paths.push_back(fs.file_path(f));
                }
                AppendList(html, paths, [](const std::string& p) { return HtmlText(p); });
                html += "</dir></td></tr>";
                // Peers sit inside the metadata branch, so they are shown only when the metadata
                // decoded.
                if (!peers.empty()) {
                    html += "<tr style=\"background-color:#e0e0e0\"><td>Peers</td><td><dir>";
                    AppendList(html, peers, [](const std::pair<std::string, std::uint32_t>& p) {
                        return HtmlText(p.first) + Printf(":%u", p.second);
                    });
                    html += "</dir></td></tr>";
                }
            }
        }
    }
    html += "</table>";
    return html;
}

std::string BuildAddingText(std::uint32_t id) {
    return Printf("<b>Adding torrent with database id %u</b>", id);
}

std::pair<ELinkKind, std::uint32_t> ParseLink(std::string_view address) {
    size_t q = address.find('?');
    // An address without '?' is not a link.
    if (q == std::string_view::npos) return {ELinkKind::none, 0};
    std::string_view query = address.substr(q + 1);
    // "infoid=" is tried first. When it is present but malformed, the function returns none
    // without trying "loadid=".
    for (auto [key, kind] : {std::pair{std::string_view("infoid="), ELinkKind::info},
                             std::pair{std::string_view("loadid="), ELinkKind::load}}) {
        size_t at = query.find(key);
        if (at == std::string_view::npos) continue;
        std::string_view digits = query.substr(at + key.size());
        std::uint32_t id = 0;
        // Non-digits, a sign, or a value above 4294967295 fail here. For example,
        // "x?infoid=4294967296" gives none, while "x?infoid=42" gives (info, 42).
        auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
        // Our links end with the id: anything after it is not one of them.
        if (err != std::errc() || end == digits.data() || end != digits.data() + digits.size())
            return {ELinkKind::none, 0};
        return {kind, id};
    }
    return {ELinkKind::none, 0};
}

std::string CheckBoxId(std::uint64_t id) {
    // The id is zero-padded uppercase hex, so 255 becomes "PID00000000000000FF".
    return Printf("PID%016" PRIX64, id);
}

std::string BuildPeerList(const std::vector<SSeitenPeer>& peers) {
    std::string html = "<table border=\"0\" style=\"width:100%\">";
    // An empty list still yields a valid table with a single message row.
    if (peers.empty()) html += "<tr><td>No peers available for remote database queries.</td></tr>";
    for (size_t i = 0; i < peers.size(); ++i) {
        // Unlike the search table, even rows here are grey and odd rows white.
        html += i % 2 ? "<tr style=\"background-color:#ffffff; width: 100%\">"
                      : "<tr style=\"background-color:#e0e0e0; width: 100%\">";
        html += "<td><input type=\"checkbox\" checked id=\"" + CheckBoxId(peers[i].id) + "\" />" +
                HtmlText(peers[i].client) + " : " + HtmlText(peers[i].address) + "</td></tr>";
    }
    return html + "</table>";
}

std::string BuildSearchStart(const std::vector<SSeitenPeer>& peers,
                             const std::function<bool(std::size_t)>& ticked,
                             const std::function<bool(const SSeitenPeer&)>& ask) {
    std::string html;
    std::size_t asked = 0;
    for (std::size_t i = 0; i < peers.size(); ++i) {
        // The limit is checked at the top of the loop, so the text appears only when a further
        // entry follows the third asked peer. With exactly three peers, all asked, no limit text
        // is shown.
        if (asked == kMostQueriedPeers) {
            html += "<br /><b>Peer queries are limited to 3 at the same time</b>";
            break;
        }
        // ask is called only for a ticked entry.
        if (!ticked(i) || !ask(peers[i])) continue;
        html += "Sending query to " + HtmlText(peers[i].address) + "<br />";
        ++asked;
    }
    return html + "<br />";
}

std::string BuildPeerAnswer(std::string_view client, std::string_view address, std::string_view comment,
                            const std::vector<std::pair<std::string, std::string>>& torrents,
                            std::string_view fault) {
    std::string html =
        "<table border=\"0\" style=\"width:100%\"><tr style=\"width:100%;background-color:#e0e0ff\">"
        "<td style=\"font-family:Tahoma;font-size:10pt\">Query results from <b>" +
        HtmlText(client) + "</b> : " + HtmlText(address) + "</td></tr></table>";
    if (!torrents.empty()) {
        html += "<table border=\"0\" style=\"width:100%\">";
        for (size_t i = 0; i < torrents.size(); ++i) {
            html += i % 2 ? "<tr style=\"width:100%;background-color:#ffffff\">"
                          : "<tr style=\"width:100%;background-color:#e0e0e0\">";
            html += "<td style=\"font-family:Tahoma;font-size:10pt\">" + HtmlText(torrents[i].first) +
                    "</td><td style=\"font-family:Tahoma;font-size:10pt\">" + HtmlText(torrents[i].second) +
                    "</td></tr>";
        }
        // With a fault, the line break comes from the fault line instead, so no second break is
        // added.
        html += fault.empty() ? "</table><br />" : "</table>";
    }
    // The comment is dropped whenever a fault is reported.
    if (!fault.empty()) return html + "<br />" + HtmlText(fault) + "<br />";
    return html + HtmlText(comment);
}

} // namespace TrelvanixDatenbank
