// The IP filter file "IpAddress.FilterData": reading and writing the text
// form of the program's libtorrent IP filter. IPv6 rules (bans of IPv6
// peers) follow the IPv4 ones, so a reader that knows only IPv4 lines still
// reads every IPv4 rule before it stops.
#pragma once

#include <string>
#include <vector>

#include <libtorrent/ip_filter.hpp>

#include "platform/CStringW.h"

// Adds the rules of the file's text to the filter. Blanks are ignored,
// lines starting with '#' skipped; a line is "a.b.c.d-e.f.g.h,level..." (or
// the same with two IPv6 addresses) and a level up to 127 blocks, from 128
// on allows. Reading ends at the first line that lacks a '.', '-' or ','
// (an IPv6 line: a '-' or ',', or an address that does not read) or has no
// final line feed. A line with a number above 255, or whose first address
// is above its last, is skipped; each skipped line is described in
// problems. Returns the number of rules added.
int ParseIpFilterData(const std::string& data, libtorrent::ip_filter& filter, std::vector<CStringW>* problems);

// The file's text for the filter: the header line ("# " + header, CR LF)
// and one line per IPv4 range "first - last, 1," (blocked) or
// "first - last, 128," (allowed). A range's written last address is the
// next range's first address minus one, or the first address itself when it
// ends in .0; the final range ends at 255.255.255.254. Then, when the
// filter has any IPv6 rule, one line per IPv6 range in the same form, with
// each range's own last address.
std::string FormatIpFilterData(const libtorrent::ip_filter& filter, const std::string& header);

// Bans a peer. An IPv4 address (also in its IPv4-mapped IPv6 form) is
// blocked alone. An IPv6 address blocks its /64, the network one host or
// site gets and takes new addresses from at will; only where a /64 is shared
// by design (::/64 with the loopback, IPv4-compatible and IPv4-mapped
// addresses; 64:ff9b::/32, where NAT64 puts the IPv4 internet; the
// link-local fe80::/10, whose one /64 holds every neighbour on every link;
// Teredo's 2001::/32, where a /64 is a whole relay) is the address blocked
// alone. False when the address was blocked already (the
// filter is unchanged).
bool BlockAddress(libtorrent::ip_filter& filter, const libtorrent::address& address);
// Blocks x.y.z.1 to x.y.z.255 around an IPv4 address in host order.
void BlockRange24(libtorrent::ip_filter& filter, unsigned long hostOrderAddress);
