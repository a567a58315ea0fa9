/*
 * Turns the filter file's text into libtorrent ip_filter rules and writes such a filter back as
 * text. It also adds ban rules for single peers. Parsing strips blanks, cuts the text at the first
 * NUL and walks it line by line. Lines with a ':' before the '-' go to ReadIpv6Rule; the others
 * are read octet by octet through ReadAddress and ReadNumber. Formatting walks the IPv4 and then
 * the IPv6 ranges from export_filter.
 */
#include "host/IpFilterData.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "app/PeerAddress.h"

namespace lt = libtorrent;

namespace {

// A run of decimal digits as atoi reads it (no sign here); false when
// there is none or the value is above limit.
bool ReadNumber(const std::string& line, size_t& pos, unsigned long limit, unsigned long& value, bool& tooBig) {
    size_t start = pos;
    value = 0;
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
        // Past 1000000, further digits are consumed but ignored, so the value stays below about
        // 10^7 and cannot overflow. Such a run is still above 255.
        if (value <= 1000000) value = value * 10 + unsigned(line[pos] - '0');
        ++pos;
    }
    // tooBig is only ever set, never cleared, so one flag covers all eight octets of a line.
    if (value > limit) tooBig = true;
    return pos > start;
}

// "a.b.c.d" followed by the expected separator.
bool ReadAddress(const std::string& line, size_t& pos, char after, unsigned long& address, bool& tooBig) {
    address = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned long part = 0;
        ReadNumber(line, pos, 255, part, tooBig); // an empty number reads as 0, like atoi
        // Masking keeps an oversized octet from spilling into its neighbour; tooBig then skips the
        // line anyway.
        address = (address << 8) | (part & 0xFF);
        char sep = i < 3 ? '.' : after;
        if (pos >= line.size() || line[pos] != sep) return false;
        ++pos;
    }
    return true;
}

// "first-last,level..." of two IPv6 addresses (the blanks removed), its
// '-' at dash; false when it does not read as such.
bool ReadIpv6Rule(const std::string& line, size_t dash, lt::ip_filter& filter) {
    const size_t comma = line.find(',', dash);
    // find from npos returns npos, so a missing '-' also fails here before any substr.
    if (dash == std::string::npos || comma == std::string::npos) return false;
    lt::error_code e1, e2;
    const lt::address first = lt::make_address(line.substr(0, dash), e1);
    const lt::address last = lt::make_address(line.substr(dash + 1, comma - dash - 1), e2);
    if (e1 || e2 || !first.is_v6() || !last.is_v6() || last < first) return false;
    size_t p = comma + 1;
    unsigned long level = 0;
    bool tooBig = false;
    ReadNumber(line, p, ~0ul, level, tooBig);
    // The level is compared on its low 16 bits as on the IPv4 path: an empty level reads 0 and
    // blocks.
    filter.add_rule(first, last, (level & 0xFFFF) <= 127 ? lt::ip_filter::blocked : 0);
    return true;
}

std::string Dotted(unsigned long a) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%lu.%lu.%lu.%lu", (a >> 24) & 255, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return buf;
}

} // namespace

int ParseIpFilterData(const std::string& data, lt::ip_filter& filter, std::vector<CStringW>* problems) {
    std::string text;
    text.reserve(data.size());
    for (char c : data)
        if (c != ' ') text += c;
    size_t end = text.find('\0');
    if (end != std::string::npos) text.resize(end);

    int added = 0, lineNumber = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        ++lineNumber;
        // A last piece without a line feed is never parsed.
        if (lf == std::string::npos) {
            if (text[pos] != '#' && problems) {
                CStringW p;
                p.Format(L"line %d has no line end", lineNumber);
                problems->push_back(p);
            }
            break;
        }
        std::string line = text.substr(pos, lf - pos);
        pos = lf + 1;
        if (!line.empty() && line[0] == '#') continue;
        // With no ':' find gives npos, which is never below dash, so IPv4 lines fall through. A
        // ':' with no '-' takes the IPv6 path and fails as malformed.
        if (const size_t dash = line.find('-'); line.find(':') < dash) {
            if (!ReadIpv6Rule(line, dash, filter)) {
                if (problems) {
                    CStringW msg;
                    msg.Format(L"line %d is malformed; reading stops there", lineNumber);
                    problems->push_back(msg);
                }
                break;
            }
            ++added;
            continue;
        }
        size_t p = 0;
        unsigned long first = 0, last = 0, level = 0;
        bool tooBig = false;
        if (!ReadAddress(line, p, '-', first, tooBig) || !ReadAddress(line, p, ',', last, tooBig)) {
            if (problems) {
                CStringW msg;
                msg.Format(L"line %d is malformed; reading stops there", lineNumber);
                problems->push_back(msg);
            }
            break;
        }
        bool dummy = false;
        // The level gets its own flag, so a large level never makes the line count as too big.
        ReadNumber(line, p, ~0ul, level, dummy);
        // Unlike a malformed line, which stops reading, a too-big line is skipped and reading goes
        // on.
        if (tooBig) {
            if (problems) {
                CStringW msg;
                msg.Format(L"line %d has a number above 255 and is skipped", lineNumber);
                problems->push_back(msg);
            }
            continue;
        }
        if (first > last) {
            if (problems) {
                CStringW msg;
                msg.Format(L"line %d has its first address above its last and is skipped", lineNumber);
                problems->push_back(msg);
            }
            continue;
        }
        // 128 allows, while 65536 wraps to 0 and blocks.
        level &= 0xFFFF;
        filter.add_rule(lt::address_v4(std::uint32_t(first)), lt::address_v4(std::uint32_t(last)),
                        level <= 127 ? lt::ip_filter::blocked : 0);
        ++added;
    }
    return added;
}

std::string FormatIpFilterData(const lt::ip_filter& filter, const std::string& header) {
    std::string out = "# " + header + "\r\n";
    const auto exported = filter.export_filter();
    const auto& ranges = std::get<0>(exported);
    for (size_t i = 0; i < ranges.size(); ++i) {
        unsigned long first = ranges[i].first.to_uint();
        unsigned long last = 0xFFFFFFFEul;
        if (i + 1 < ranges.size()) {
            unsigned long next = ranges[i + 1].first.to_uint();
            last = (next & 0xFF) == 0 ? next : next - 1;
        }
        bool blocked = (ranges[i].flags & lt::ip_filter::blocked) != 0;
        out += Dotted(first) + " - " + Dotted(last) + (blocked ? ", 1," : ", 128,") + "\r\n";
    }
    // Without an IPv6 rule the IPv6 half is one allowed range: nothing to write.
    const auto& ranges6 = std::get<1>(exported);
    // More than one range, or one range with flags, means some IPv6 rule exists.
    if (ranges6.size() > 1 || (ranges6.size() == 1 && ranges6[0].flags != 0))
        for (const auto& range : ranges6) {
            const bool blocked = (range.flags & lt::ip_filter::blocked) != 0;
            out += range.first.to_string() + " - " + range.last.to_string() + (blocked ? ", 1," : ", 128,") +
                   "\r\n";
        }
    return out;
}

bool BlockAddress(lt::ip_filter& filter, const lt::address& peer) {
    const lt::address address = PlainAddress(peer);
    // An address already blocked returns false and adds no rule.
    if (filter.access(address) & lt::ip_filter::blocked) return false;
    lt::address first = address, last = address;
    if (address.is_v6()) {
        lt::address_v6::bytes_type low = address.to_v6().to_bytes(), high = low;
        const bool shared =
            std::all_of(low.begin(), low.begin() + 8, [](std::uint8_t b) { return b == 0; }) ||
            (low[0] == 0x00 && low[1] == 0x64 && low[2] == 0xFF && low[3] == 0x9B) ||
            (low[0] == 0xFE && (low[1] & 0xC0) == 0x80) ||                           // fe80::/10
            (low[0] == 0x20 && low[1] == 0x01 && low[2] == 0x00 && low[3] == 0x00); // 2001::/32
        if (!shared) {
            // For 2a00:1:2:3::5 this gives 2a00:1:2:3:: through 2a00:1:2:3:ffff:ffff:ffff:ffff.
            std::fill(low.begin() + 8, low.end(), std::uint8_t(0x00));
            std::fill(high.begin() + 8, high.end(), std::uint8_t(0xFF));
            first = lt::address_v6(low);
            last = lt::address_v6(high);
        }
    }
    filter.add_rule(first, last, lt::ip_filter::blocked);
    return true;
}

void BlockRange24(lt::ip_filter& filter, unsigned long h) {
    unsigned long first = (h & 0xFFFFFF00ul) | 1;
    unsigned long last = (h & 0xFFFFFF00ul) | 255;
    filter.add_rule(lt::address_v4(std::uint32_t(first)), lt::address_v4(std::uint32_t(last)), lt::ip_filter::blocked);
}
